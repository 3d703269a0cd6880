// SPDX-License-Identifier: Apache-2.0
#include "SignatureContents.h"

#include <cstring>
#include <vector>

#include "CertDer.h"
#include "CertText.h"

namespace certcli {
namespace {

// Decodes a detached signature once, in the constructor, and keeps what later questions need: the
// signer attribute's bytes, each signer's identity, the digest identifier, and a memory store with
// the certificates and CRLs carried. The message handle lives only as long as the constructor, so
// param copies each piece out of it. signerCertificate looks an identity up in the store, and
// signerName falls back to the identity's own text when nothing is found. verificationError does
// not use the decoded message: it hands the raw signature to the CryptoAPI again, with the chunks
// and then the attribute's bytes.
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Closes the message on every way out of the constructor, the early return after a failed update
// included. Copying is deleted because two owners would close one handle twice.
class MessageRef {
 public:
  explicit MessageRef(HCRYPTMSG m) : m_(m) {}
  ~MessageRef() {
    if (m_ != nullptr) CryptMsgClose(m_);
  }
  MessageRef(const MessageRef&) = delete;
  MessageRef& operator=(const MessageRef&) = delete;
  HCRYPTMSG get() const { return m_; }

 private:
  HCRYPTMSG m_;
};

// A parameter of the message in a buffer of its own size; empty when the message has none.
std::vector<BYTE> param(HCRYPTMSG msg, DWORD type, DWORD index) {
  DWORD size = 0;
  // The call with a null buffer only asks for the size; the second call fills the buffer.
  if (!CryptMsgGetParam(msg, type, index, nullptr, &size) || size == 0) return {};
  std::vector<BYTE> bytes(size);
  if (!CryptMsgGetParam(msg, type, index, bytes.data(), &size)) return {};
  // The second call may report fewer bytes than the first. Shrinking a vector does not move its
  // storage, so pointers that the CryptoAPI wrote into the buffer, leading to other places in it,
  // stay valid.
  bytes.resize(size);
  return bytes;
}

// The bytes of the first value of the first signer's first unauthenticated attribute, decoded
// as an octet string, as the library reads them; empty when there are none.
std::vector<BYTE> attributeBytesOf(HCRYPTMSG msg) {
  const std::vector<BYTE> list = param(msg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0);
  if (list.size() < sizeof(CRYPT_ATTRIBUTES)) return {};
  const auto* attributes = reinterpret_cast<const CRYPT_ATTRIBUTES*>(list.data());
  if (attributes->cAttr == 0 || attributes->rgAttr == nullptr) return {};
  const CRYPT_ATTRIBUTE& first = attributes->rgAttr[0];
  if (first.cValue == 0 || first.rgValue == nullptr) return {};
  const CRYPT_ATTR_BLOB& value = first.rgValue[0];
  DWORD size = 0;
  // The subject key identifier's decoder serves here because that extension is a bare OCTET
  // STRING. It yields a CRYPT_DATA_BLOB followed by its bytes; a value of another type fails to
  // decode and counts as no attribute.
  if (!CryptDecodeObject(kEncoding, szOID_SUBJECT_KEY_IDENTIFIER, value.pbData, value.cbData, 0,
                         nullptr, &size) ||
      size < sizeof(CRYPT_DATA_BLOB))
    return {};
  std::vector<BYTE> decoded(size);
  if (!CryptDecodeObject(kEncoding, szOID_SUBJECT_KEY_IDENTIFIER, value.pbData, value.cbData, 0,
                         decoded.data(), &size))
    return {};
  const auto* blob = reinterpret_cast<const CRYPT_DATA_BLOB*>(decoded.data());
  if (blob->pbData == nullptr) return {};
  // The blob points into `decoded`, which ends with this function, so the bytes are copied out.
  return std::vector<BYTE>(blob->pbData, blob->pbData + blob->cbData);
}

DWORD dwordParam(HCRYPTMSG msg, DWORD type) {
  const std::vector<BYTE> bytes = param(msg, type, 0);
  DWORD value = 0;
  // A failed read or an unexpected size leaves 0, so the loops that use these counts simply do not
  // run.
  if (bytes.size() == sizeof value) std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// The first signer's digest algorithm. Wine answers CMSG_SIGNER_HASH_ALGORITHM_PARAM with an
// error; Windows' CMSG_SIGNER_INFO_PARAM carries it too.
std::string digestOidOf(HCRYPTMSG msg) {
  const std::vector<BYTE> algorithm = param(msg, CMSG_SIGNER_HASH_ALGORITHM_PARAM, 0);
  if (algorithm.size() >= sizeof(CRYPT_ALGORITHM_IDENTIFIER)) {
    const auto* id = reinterpret_cast<const CRYPT_ALGORITHM_IDENTIFIER*>(algorithm.data());
    // The identifier points into the local buffer; the conversion to std::string copies it before
    // the buffer goes.
    if (id->pszObjId != nullptr) return id->pszObjId;
  }
#ifdef _WIN32
  const std::vector<BYTE> info = param(msg, CMSG_SIGNER_INFO_PARAM, 0);
  if (info.size() >= sizeof(CMSG_SIGNER_INFO)) {
    const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(info.data());
    if (signer->HashAlgorithm.pszObjId != nullptr) return signer->HashAlgorithm.pszObjId;
  }
#endif
  return std::string();
}

}  // namespace

SignatureContents::SignatureContents(const OdBinaryData& signature)
    : signature_(signature),
      certificates_(CertOpenStore(CERT_STORE_PROV_MEMORY, kEncoding, 0, 0, nullptr)) {
  // Measured before decoding, so it is set even for bytes that do not decode. With 1000 bytes and
  // an outermost element of 990, it is 10; an element size of 0 leaves it at 0.
  if (const std::size_t whole = encodedElementSize(signature.getPtr(), signature.size()))
    trailingBytes_ = signature.size() - whole;
  // Message type 0 leaves the type to be read from the encoding itself. The detached flag says
  // that the content is not inside.
  MessageRef msg(CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr));
  // TRUE marks this as the last piece, since the whole signature goes in at once. On failure the
  // other members keep their defaults and the store stays empty.
  if (msg.get() == nullptr || signature.isEmpty() ||
      !CryptMsgUpdate(msg.get(), signature.getPtr(), signature.size(), TRUE))
    return;
  decoded_ = true;
  attribute_ = attributeBytesOf(msg.get());
  attributeBytes_ = static_cast<DWORD>(attribute_.size());
  signerCount_ = dwordParam(msg.get(), CMSG_SIGNER_COUNT_PARAM);
  // At most 16 signers' identities are kept, while signerCount_ keeps the full number. With 20
  // signers, signerName(17) finds no identity and answers "signer 18".
  for (DWORD i = 0; i < signerCount_ && i < 16; ++i) {
    // An empty result is pushed too, so that an index means the same signer in both lists. The
    // buffers are moved, not copied, which matters because the structures in them point into their
    // own buffer.
    signerCertIds_.push_back(param(msg.get(), CMSG_SIGNER_CERT_ID_PARAM, i));
    signerCertInfos_.push_back(param(msg.get(), CMSG_SIGNER_CERT_INFO_PARAM, i));
  }
  digestOid_ = digestOidOf(msg.get());
  const DWORD n = dwordParam(msg.get(), CMSG_CERT_COUNT_PARAM);
  for (DWORD i = 0; i < n && certificates_ != nullptr; ++i) {
    // The store makes its own copy of the encoding, so this buffer may end with each round. Adding
    // always keeps duplicates as well.
    const std::vector<BYTE> der = param(msg.get(), CMSG_CERT_PARAM, i);
    if (!der.empty())
      CertAddEncodedCertificateToStore(certificates_, X509_ASN_ENCODING, der.data(),
                                       static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS,
                                       nullptr);
  }
  // The CRLs it carries, for the revocation check; one that does not parse is left out.
  const DWORD crls = dwordParam(msg.get(), CMSG_CRL_COUNT_PARAM);
  for (DWORD i = 0; i < crls && certificates_ != nullptr; ++i) {
    const std::vector<BYTE> der = param(msg.get(), CMSG_CRL_PARAM, i);
    if (!der.empty())
      CertAddEncodedCRLToStore(certificates_, X509_ASN_ENCODING, der.data(),
                               static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, nullptr);
  }
}

SignatureContents::~SignatureContents() {
  // With flags 0, certificates still held from this store stay usable until they are freed.
  if (certificates_ != nullptr) CertCloseStore(certificates_, 0);
}

std::string SignatureContents::signerName(DWORD index) const {
  if (const CertRef c = signerCertificate(index))
    return nameText(c.get(), 0) + ", serial " + serialText(c.get());
  if (index < signerCertIds_.size() && signerCertIds_[index].size() >= sizeof(CERT_ID)) {
    const auto* id = reinterpret_cast<const CERT_ID*>(signerCertIds_[index].data());
    // Only the key identifier is worded here; an identity by issuer and serial goes on to the
    // CERT_INFO below.
    if (id->dwIdChoice == CERT_ID_KEY_IDENTIFIER)
      return "a certificate with key identifier " + hexOf(id->KeyId.pbData, id->KeyId.cbData, false) +
             ", which the signature does not carry";
  }
  if (index >= signerCertInfos_.size() || signerCertInfos_[index].size() < sizeof(CERT_INFO))
    return "signer " + std::to_string(index + 1);
  const auto* info = reinterpret_cast<const CERT_INFO*>(signerCertInfos_[index].data());
  // The CryptoAPI stores a serial number with its least significant byte first, but a key
  // identifier in its encoded order; hence the different last argument in the two hexOf calls.
  const std::string serial = hexOf(info->SerialNumber.pbData, info->SerialNumber.cbData, true);
  CERT_NAME_BLOB issuer = info->Issuer;
  // A longer name is cut to 511 characters and its terminator.
  WCHAR text[512] = {};
  CertNameToStrW(X509_ASN_ENCODING, &issuer, CERT_X500_NAME_STR, text, 512);
  return "a certificate of issuer " + narrow(text) + " with serial " + serial +
         ", which the signature does not carry";
}

DWORD SignatureContents::verificationError(const std::vector<OdBinaryData>& chunks) const {
  std::vector<const BYTE*> pointers;
  std::vector<DWORD> sizes;
  for (const OdBinaryData& c : chunks) {
    // An empty file keeps its place with size 0, so both arrays stay in step. Files of 10 and 0
    // bytes with a 20-byte attribute give the sizes 10, 0, 20.
    pointers.push_back(c.isEmpty() ? nullptr : c.getPtr());
    sizes.push_back(c.size());
  }
  if (!attribute_.empty()) {
    pointers.push_back(attribute_.data());
    sizes.push_back(static_cast<DWORD>(attribute_.size()));
  }
  // With the callback left null, the CryptoAPI looks for the signer's certificate in the signature
  // itself.
  CRYPT_VERIFY_MESSAGE_PARA para{};
  para.cbSize = 32;  // the size every CryptoAPI takes, as the crypt service passes it
  para.dwMsgAndCertEncodingType = kEncoding;
  PCCERT_CONTEXT signer = nullptr;
  const BOOL ok = CryptVerifyDetachedMessageSignature(
      &para, 0, signature_.getPtr(), signature_.size(), static_cast<DWORD>(pointers.size()),
      pointers.data(), sizes.data(), &signer);
  // The error is read before the certificate is freed, as that call could replace it.
  const DWORD code = ok ? 0 : GetLastError();
  if (signer != nullptr) CertFreeCertificateContext(signer);
  return code;
}

// A usable CERT_ID settles the answer: when it matches nothing in the store, the CERT_INFO is not
// tried.
CertRef SignatureContents::signerCertificate(DWORD index) const {
  if (certificates_ == nullptr) return CertRef();
  // The signer's CERT_ID names it by issuer and serial or by key identifier alike; where the
  // CryptoAPI gives no CERT_ID, the CERT_INFO's issuer and serial name it.
  if (index < signerCertIds_.size() && signerCertIds_[index].size() >= sizeof(CERT_ID))
    return CertRef(CertFindCertificateInStore(certificates_, kEncoding, 0, CERT_FIND_CERT_ID,
                                              signerCertIds_[index].data(), nullptr));
  if (index < signerCertInfos_.size() && signerCertInfos_[index].size() >= sizeof(CERT_INFO)) {
    // The call takes a non-const CERT_INFO; it only reads it.
    CERT_INFO info = *reinterpret_cast<const CERT_INFO*>(signerCertInfos_[index].data());
    return CertRef(CertGetSubjectCertificateFromStore(certificates_, kEncoding, &info));
  }
  return CertRef();
}

}  // namespace certcli
