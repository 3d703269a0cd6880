// SPDX-License-Identifier: Apache-2.0
#include "WinNTCrypt.h"

#include "CryptCertificateChain.h"
#include "CryptCertificateLookup.h"
#include "CryptCertificateText.h"
#include "CryptChunkArrays.h"
#include "CryptHandles.h"
#include "CryptPasswordBytes.h"
#include "CryptSignerAttribute.h"
#include "CryptTimeStamp.h"
#include "CryptVerdict.h"
#include "RxObjectImpl.h"

#include <cstring>
#include <type_traits>

// Encrypts and decrypts buffers with a key derived from a password, and signs and verifies
// detached PKCS #7 messages, through CryptoAPI. initialize makes the key that encryptData and
// decryptData use, and turns on signature mode when the signing certificate passes its chain test.
// The data to sign or verify is gathered in a chunk list, which signData and verifyDataSignature
// both read and leave as they found it. clear frees the handles and empties that list, and
// initialize begins with it, so chunks must be appended after initialize. createObject needs the
// class registered by rxInit.
static_assert(std::is_same<std::uintptr_t, HCRYPTPROV>::value &&
                  std::is_same<std::uintptr_t, HCRYPTHASH>::value &&
                  std::is_same<std::uintptr_t, HCRYPTKEY>::value,
              "the handle fields hold CryptoAPI handles unchanged");

namespace {
const DWORD kMessageEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Record sizes that every CryptoAPI accepts; headers at hand may declare longer records.
const DWORD kSignMessageParaSize = 120;
const DWORD kVerifyMessageParaSize = 32;

const char kSourceName[] = "src/WinNTCrypt";
const int kRegistrationLine = 34;

// Puts one more chunk at the end of the list for the length of a scope and takes it off again
// on every way out, so that the list is as it was once the scope ends.
class TemporaryChunk {
 public:
  TemporaryChunk(OdLinkedArray<OdBinaryData>& list, const OdBinaryData& chunk) : m_list(list) {
    // An empty chunk is not appended and m_bAppended stays false; otherwise the destructor would
    // take off the last chunk that the list's owner had put there.
    if (chunk.isEmpty()) return;
    m_list.append(chunk);
    m_bAppended = true;
  }
  ~TemporaryChunk() {
    if (m_bAppended) m_list.removeLast();
  }
  // A copy would remove a second chunk when it ended, so copying is ruled out.
  TemporaryChunk(const TemporaryChunk&) = delete;
  TemporaryChunk& operator=(const TemporaryChunk&) = delete;

 private:
  OdLinkedArray<OdBinaryData>& m_list;
  bool m_bAppended = false;
};

// The verification's chain test: the personal store must open (it is only a precondition) and
// a signer must have come back.
bool signerChainStatus(PCCERT_CONTEXT pSigner, DWORD& status) {
  CryptChainEngineHandle engine;
  if (!CryptCertificateChain::createEngine(engine)) return false;
  CryptStoreHandle store(CryptCertificateLookup::openPersonalStore(), 0);
  if (!store || pSigner == nullptr) return false;
  return CryptCertificateChain::errorStatus(engine.get(), pSigner, status);
}

void describeSigner(PCCERT_CONTEXT pSigner, const OdString& timeStampText,
                    const OdString& trailingText, OdSignatureDescriptionData* pDescription) {
  const OdString subject = CryptCertificateText::name(pSigner, 0);
  const OdString issuer = CryptCertificateText::name(pSigner, CERT_NAME_ISSUER_FLAG);
  const OdString serial = CryptCertificateText::serial(pSigner);
  OdString validFrom, validTo;
  // Without the certificate's info record both dates stay empty, and they are still stored below.
  if (pSigner->pCertInfo != nullptr) {
    validFrom = CryptCertificateText::longDate(pSigner->pCertInfo->NotBefore);
    validTo = CryptCertificateText::longDate(pSigner->pCertInfo->NotAfter);
  }
  if (pDescription == nullptr) return;
  pDescription->sCertSubject = subject;
  pDescription->sCertIssuer = issuer;
  pDescription->sCertSerialNum = serial;
  pDescription->sCertValidFrom = validFrom;
  pDescription->sCertValidTo = validTo;
  // The five certificate fields are replaced on each call, but the comments and the time stamp
  // only when the signature carried such text; otherwise the caller's values stay.
  if (!trailingText.isEmpty()) pDescription->sComments = trailingText;
  if (!timeStampText.isEmpty())
    CryptTimeStamp::parse(timeStampText, pDescription->sTimeStamp, pDescription->sTimeStampSource);
}
}  // namespace

// Null while the class is not registered. rxInit sets it and rxUninit clears it; createObject,
// cast and queryX depend on which of the two ran last.
OdRxClass* OdWinNTCrypt::g_pDesc = nullptr;

// ---------------------------------------------------------------------------------------------
// Runtime class

void OdWinNTCrypt::rxInit() {
  rxInit(nullptr);
}

void OdWinNTCrypt::rxInit(AppNameChangeFuncPtr pAppNameChangeCallback) {
  // A second registration is refused, as it would overwrite the pointer to the first class record
  // and leave rxUninit unable to delete it.
  if (g_pDesc != nullptr) {
    OdAssert("(\"Class [\"\"OdWinNTCrypt\"\"] is already initialized.\",0)", kSourceName,
             kRegistrationLine);
    throw OdError(eAlreadyInitialized);
  }
  g_pDesc = newOdRxClass(OD_T("OdWinNTCrypt"), OdCrypt::desc(), pseudoConstructor, 0, 0, 0,
                         OdString::kEmpty, OdString::kEmpty, pAppNameChangeCallback, 0);
}

void OdWinNTCrypt::rxUninit() {
  if (g_pDesc == nullptr) {
    OdAssert("(\"Class [\"\"OdWinNTCrypt\"\"] is not initialized yet.\",0)", kSourceName,
             kRegistrationLine);
    throw OdError(eNotInitializedYet);
  }
  deleteOdRxClass(g_pDesc);
  // Back to null, so that nothing uses the deleted record and rxInit can register the class again.
  g_pDesc = nullptr;
}

OdRxClass* OdWinNTCrypt::desc() {
  return g_pDesc;
}

OdRxClass* OdWinNTCrypt::isA() const {
  return g_pDesc;
}

OdRxObjectPtr OdWinNTCrypt::pseudoConstructor() {
  // RxObjectImpl allocates from the platform and raises "bad allocation" when it gets nothing.
  return OdRxObjectPtr(static_cast<OdRxObject*>(new RxObjectImpl<OdWinNTCrypt>()), kOdRxObjAttach);
}

OdSmartPtr<OdWinNTCrypt> OdWinNTCrypt::createObject() {
  if (g_pDesc == nullptr) throw OdError(eNotInitializedYet);
  OdRxObjectPtr pObject = g_pDesc->create();
  OdRxObject* pCrypt = pObject ? pObject->queryX(g_pDesc) : nullptr;
  if (pCrypt == nullptr)
    throw OdError_NotThatKindOfClass(pObject ? pObject->isA() : nullptr, g_pDesc);
  // The pointer is attached without adding a reference: it takes over the one that came with
  // queryX, while pObject gives up its own on return.
  return OdSmartPtr<OdWinNTCrypt>(static_cast<OdWinNTCrypt*>(pCrypt), kOdRxObjAttach);
}

// Unlike createObject, this raises no error of its own for an object of another class: a null
// answer from queryX becomes a null pointer.
OdSmartPtr<OdWinNTCrypt> OdWinNTCrypt::cast(const OdRxObject* pObj) {
  if (pObj == nullptr) return OdSmartPtr<OdWinNTCrypt>();
  // Unregistered, the class asked for is null: the object reports that and answers for itself.
  return OdSmartPtr<OdWinNTCrypt>(static_cast<OdWinNTCrypt*>(pObj->queryX(g_pDesc)),
                                  kOdRxObjAttach);
}

OdRxObject* OdWinNTCrypt::queryX(const OdRxClass* pClass) const {
  if (g_pDesc == nullptr) {
    // An object may outlive the registration. A null class is then this class itself, which
    // the shared form reports and answers with the object; any other class is asked of OdCrypt.
    if (pClass == nullptr) return odQueryXImpl<OdWinNTCrypt, OdCrypt>(this, pClass);
    return OdCrypt::queryX(pClass);
  }
  if (pClass == nullptr) {
    // Registered, a null class names no class of ours: after the report it is not handed to the
    // protocol-extension lookup, and OdCrypt answers for it.
    OdAssert("pClass!=0", "PrivateInterfaces/RxObject", 1078);
    return OdCrypt::queryX(pClass);
  }
  return odQueryXImpl<OdWinNTCrypt, OdCrypt>(this, pClass);
}

// ---------------------------------------------------------------------------------------------
// Life and the chunk list

OdWinNTCrypt::OdWinNTCrypt() = default;

OdWinNTCrypt::~OdWinNTCrypt() {
  clear();
  m_signatureData.clear();
}

// The hash and the key belong to the provider, so they are destroyed before it is released; their
// handles are not valid afterwards. Each handle is set to 0 once freed, which lets the method run
// again, as it does when initialize is followed by the destructor, without freeing anything twice.
void OdWinNTCrypt::clear() {
  if (m_hHash != 0) CryptDestroyHash(m_hHash);
  m_hHash = 0;
  if (m_hKey != 0) CryptDestroyKey(m_hKey);
  m_hKey = 0;
  if (m_hProvider != 0) CryptReleaseContext(m_hProvider, 0);
  m_hProvider = 0;
  m_bSignatureMode = false;
  m_signatureData.clear();
}

bool OdWinNTCrypt::digitalSignatureModeLaunched() {
  return m_bSignatureMode;
}

// Order matters, as the signature covers the chunks as one run of bytes; where they are split does
// not. "ab" and "c" sign the same as "a" and "bc", but not the same as "c" and "ab".
void OdWinNTCrypt::appendDataToProcessSignature(const OdBinaryData& chunk) {
  m_signatureData.append(chunk);
}

// ---------------------------------------------------------------------------------------------
// Password key and encryption

bool OdWinNTCrypt::initialize(const OdSecurityParams& params) {
  // Drops the key of an earlier call first, so a failure below cannot leave the old password's key
  // in use. Handles that a failed call has already opened stay in the members until the next
  // clear.
  clear();
  const OdUInt32 kKeyFlags = OdSecurityParams::kEncryptData | OdSecurityParams::kEncryptProps;
  // Either flag is enough to ask for a key. With neither, or with an empty password, no provider,
  // hash or key is made and the method goes on to the signing test.
  if ((params.nFlags & kKeyFlags) != 0 && !params.password.isEmpty()) {
    // CRYPT_VERIFYCONTEXT asks for a provider without a stored key container, which is why the
    // container name is null; the key is derived afresh and needs no storage.
    if (!CryptAcquireContextW(&m_hProvider, nullptr, params.provName.c_str(), params.nProvType,
                              CRYPT_VERIFYCONTEXT))
      return false;
    if (!CryptCreateHash(m_hProvider, CALG_MD5, 0, 0, &m_hHash)) return false;
    {
      // The block limits the life of the password bytes to the hashing; the key is derived from
      // the hash alone.
      CryptPasswordBytes password(params.password);
      if (!CryptHashData(m_hHash, password.data(), password.size(), 0)) return false;
    }
    // CryptDeriveKey takes the key length in bits in the upper 16 bits and the flags in the lower
    // ones. A length of 40 gives 0x00280000, and with CRYPT_NO_SALT 0x00280010.
    const DWORD deriveFlags = DWORD(params.nKeyLength << 16) | CRYPT_NO_SALT;
    if (!CryptDeriveKey(m_hProvider, params.nAlgId, m_hHash, deriveFlags, &m_hKey)) return false;
  }
  // A certificate that is not found or whose chain has errors does not make initialize fail; it
  // only leaves signature mode off.
  if ((params.nFlags & OdSecurityParams::kSignData) != 0) {
    OdUInt32 status = 0;
    if (testSigningCertificate(params.sCertSubject, params.sCertIssuer, params.sCertSerialNum,
                               status) &&
        status == 0)
      m_bSignatureMode = true;
  }
  return true;
}

// The buffer size passed is the data length itself, so the result has no room to grow. A stream
// cipher keeps the length and fits; a block cipher that adds padding makes the call fail.
bool OdWinNTCrypt::encryptData(OdUInt8* buffer, OdUInt32 length) {
  DWORD dataLength = length;
  return CryptEncrypt(m_hKey, 0, TRUE, 0, buffer, &dataLength, length) != FALSE;
}

bool OdWinNTCrypt::decryptData(OdUInt8* buffer, OdUInt32 length) {
  DWORD dataLength = length;
  return CryptDecrypt(m_hKey, 0, TRUE, 0, buffer, &dataLength) != FALSE;
}

// ---------------------------------------------------------------------------------------------
// Signing

bool OdWinNTCrypt::testSigningCertificate(const OdString& subject, const OdString& issuer,
                                          const OdString& serial, OdUInt32& errorStatus) {
  CryptChainEngineHandle engine;
  if (!CryptCertificateChain::createEngine(engine)) return false;
  // The forced close frees the store's contexts even if some are still in use. The certificate
  // handle is declared after the store, so it is released before that happens.
  CryptStoreHandle store(CryptCertificateLookup::openPersonalStore(), CERT_CLOSE_STORE_FORCE_FLAG);
  if (!store) return false;
  CryptCertificateHandle cert(
      CryptCertificateLookup::findSigningCertificate(store.get(), subject, issuer, serial));
  if (!cert) return false;
  // The return value says whether the test could be made, and errorStatus what it found. A chain
  // with errors still returns true with a status other than 0, and on false errorStatus is left
  // untouched.
  DWORD status = 0;
  if (!CryptCertificateChain::errorStatus(engine.get(), cert.get(), status)) return false;
  errorStatus = status;
  return true;
}

bool OdWinNTCrypt::signData(const OdSecurityParams& params, OdBinaryData& signature) {
  CryptStoreHandle store(CryptCertificateLookup::openPersonalStore(), 0);
  if (!store) return false;
  CryptCertificateHandle cert(CryptCertificateLookup::findSigningCertificate(
      store.get(), params.sCertSubject, params.sCertIssuer, params.sCertSerialNum));
  // The info record supplies the hash algorithm below, so a certificate without one cannot be used
  // for signing.
  if (!cert || cert.get()->pCertInfo == nullptr) return false;

  static_assert(sizeof(CRYPT_SIGN_MESSAGE_PARA) >= kSignMessageParaSize,
                "the record holds the members that its size names");
  // The signer's certificate travels inside the message. verifyDataSignature names no certificate
  // source of its own, so CryptoAPI looks for the signer's certificate there.
  PCCERT_CONTEXT included[1] = {cert.get()};
  CRYPT_SIGN_MESSAGE_PARA para;
  // The members not set below must be zero: no revocation lists, no extra attributes and no flags.
  std::memset(&para, 0, sizeof(para));
  para.cbSize = kSignMessageParaSize;
  para.dwMsgEncodingType = kMessageEncoding;
  para.pSigningCert = cert.get();
  para.HashAlgorithm = cert.get()->pCertInfo->SignatureAlgorithm;
  para.cMsgCert = 1;
  para.rgpMsgCert = included;

  const CryptChunkArrays chunks(m_signatureData);
  // Signing takes two calls: with a null buffer the first only reports the size needed, and the
  // second fills the array. The caller's array is not touched until the first has succeeded. TRUE
  // makes the signature detached, so the chunks themselves are not stored in it.
  DWORD size = 0;
  if (!CryptSignMessage(&para, TRUE, chunks.count(), chunks.addresses(), chunks.lengths(), nullptr,
                        &size))
    return false;
  signature.clear();
  signature.resize(size);
  BYTE* pOut = size == 0 ? nullptr : signature.asArrayPtr();
  if (!CryptSignMessage(&para, TRUE, chunks.count(), chunks.addresses(), chunks.lengths(), pOut,
                        &size))
    return false;
  // The second call may need fewer bytes than the first one asked for.
  if (size < signature.size()) signature.resize(size);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Verification

void OdWinNTCrypt::verifyDataSignature(const OdBinaryData& signature, OdString& verdict,
                                       OdSignatureDescriptionData* pDescription) {
  OdString timeStampText, trailingText;
  OdBinaryData attributeBytes;
  CryptSignerAttribute::read(signature, timeStampText, trailingText, attributeBytes);

  // The attribute bytes are signed after the chunks; they take part in this verification only.
  const TemporaryChunk attribute(m_signatureData, attributeBytes);
  CryptCertificateHandle signer;
  BOOL verified = FALSE;
  DWORD error = 0;
  {
    // Built after the attribute bytes were appended, so that they are counted: two chunks and a
    // non-empty attribute give three entries.
    const CryptChunkArrays chunks(m_signatureData);
    CRYPT_VERIFY_MESSAGE_PARA para;
    std::memset(&para, 0, sizeof(para));
    para.cbSize = kVerifyMessageParaSize;
    para.dwMsgAndCertEncodingType = kMessageEncoding;
    PCCERT_CONTEXT pSigner = nullptr;
    // Index 0 checks the message's first signer.
    verified = CryptVerifyDetachedMessageSignature(&para, 0, signature.getPtr(), signature.size(),
                                                   chunks.count(), chunks.addresses(),
                                                   chunks.lengths(), &pSigner);
    // Read at once: the calls that describe the signer may set another error.
    if (!verified) error = GetLastError();
    // The handle takes over the context that CryptoAPI returned and frees it at the end of the
    // method, after the description and the chain test have used it.
    signer.reset(pSigner);
  }
  // This does not depend on the result: a signer that came back is described even if verification
  // failed, so a filled description says nothing about validity; only the verdict does.
  if (signer) describeSigner(signer.get(), timeStampText, trailingText, pDescription);

  if (verified) {
    // A matching signature only shows that the data is unchanged; the verdict then depends on the
    // signer's chain. If the chain could not be tested, built is false, and ofChain is told so
    // along with the status.
    DWORD status = 0;
    const bool built = signerChainStatus(signer.get(), status);
    verdict = CryptVerdict::ofChain(built, status);
  } else {
    verdict = CryptVerdict::ofError(error);
  }
}
