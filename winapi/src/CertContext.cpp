// SPDX-License-Identifier: Apache-2.0
// Certificate contexts: a CERT_CONTEXT with its CERT_INFO filled from the DER,
// reference counted, with the properties the library asks for.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <openssl/pem.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <unordered_set>

#include "CertInternals.h"
#include "CertificateDer.h"
#include "CrlInternals.h"
#include "CivilTime.h"
#include "CryptObjects.h"
#include "DerCheck.h"
#include "PrivateKeyInfo.h"
#include "StoreError.h"
#include "StoreFileCache.h"
#include "StoreFolder.h"
#include "SystemStore.h"
#include "TokenKey.h"
#include "Utf.h"

namespace telkoda::winapi {

// One lock guards the sets of live handles, the reference counts, the shared parses and the fields
// a context fills on first use. It is recursive because public functions that hold it call helpers
// such as x509Of and nameOf, which take it again.
std::recursive_mutex& certLock() {
  static auto& lock = *new std::recursive_mutex;  // never destroyed
  return lock;
}

// The conversion's result is not tested here, so the time must already be known to be valid;
// timeOf checks it before calling.
FILETIME fileTimeOf(const ASN1_TIME* time) {
  std::tm tm{};
  ASN1_TIME_to_tm(time, &tm);
  // std::tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 is passed on as
  // 2024 and 1.
  const std::int64_t days = daysFrom1601(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  const std::uint64_t seconds =
      static_cast<std::uint64_t>(days) * 86400ULL + static_cast<std::uint64_t>(tm.tm_hour) * 3600 +
      static_cast<std::uint64_t>(tm.tm_min) * 60 + static_cast<std::uint64_t>(tm.tm_sec);
  return fileTimeFromTicks(seconds * kTicksPerSecond);
}

namespace {

// Holds the address of each registered context's public part, so that liveContext can test a
// caller's pointer by its value alone, before anything is read through it.
std::unordered_set<const void*>& liveContexts() {
  static auto& set = *new std::unordered_set<const void*>;  // never destroyed
  return set;
}

std::unordered_set<const void*>& liveStores() {
  static auto& set = *new std::unordered_set<const void*>;  // never destroyed
  return set;
}


// The blob borrows the vector's storage: it holds only until the vector is resized, reassigned or
// destroyed. An empty vector gives size 0 and a null pointer.
CRYPT_DATA_BLOB blobOf(std::vector<BYTE>& bytes) {
  return CRYPT_DATA_BLOB{static_cast<DWORD>(bytes.size()), bytes.empty() ? nullptr : bytes.data()};
}

std::vector<BYTE> bytesOf(const DerSpan& span) {
  return std::vector<BYTE>(span.data, span.data + span.size);
}

// The dotted text of an OBJECT IDENTIFIER's TLV; "" when it does not decode.
std::string oidOf(const DerSpan& tlv) {
  const unsigned char* p = tlv.data;
  Ossl<ASN1_OBJECT> object(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(tlv.size)));
  return object ? oidText(object.get()) : std::string();
}

// Writes `out` only when the value both decodes and passes the check, so a false return leaves it
// as it was.
bool timeOf(const DerSpan& tlv, FILETIME& out) {
  const unsigned char* p = tlv.data;
  Ossl<ASN1_STRING> time(d2i_ASN1_TIME(nullptr, &p, static_cast<long>(tlv.size)));
  if (!time || ASN1_TIME_check(time.get()) != 1) return false;
  out = fileTimeOf(time.get());
  return true;
}

// Fills the context's own copies of the certificate's fields from its DER.
bool fillInfo(CertContextImpl& c) {
  CertificateFields f;
  if (!readCertificateDer(c.der.data(), c.der.size(), f)) return false;
  CERT_INFO& info = c.info;
  info.dwVersion = f.version;
  // DER stores an INTEGER most significant byte first, while CERT_INFO wants the opposite: 01 A2
  // 3C ends up as 3C A2 01.
  c.serial.assign(f.serial.data, f.serial.data + f.serial.size);
  std::reverse(c.serial.begin(), c.serial.end());  // least significant byte first
  c.sigOid = oidOf(f.signatureOid);
  c.sigParams = bytesOf(f.signatureParams);
  c.issuer = bytesOf(f.issuer);
  c.subject = bytesOf(f.subject);
  if (!timeOf(f.notBefore, info.NotBefore) || !timeOf(f.notAfter, info.NotAfter)) return false;
  c.keyOid = oidOf(f.keyOid);
  c.keyParams = bytesOf(f.keyParams);
  c.publicKey = bytesOf(f.publicKey);
  // Three vectors grow in step, and index i means the same extension in each. The record's
  // pointers stay null for now, because a later push_back may move the strings they would point
  // at; linkInfo sets them once the vectors are complete.
  for (const CertificateFields::Extension& e : f.extensions) {
    c.extensionOids.push_back(oidOf(e.oid));
    c.extensionValues.push_back(bytesOf(e.value));
    CERT_EXTENSION ext{};
    ext.fCritical = e.critical ? TRUE : FALSE;
    c.extensions.push_back(ext);
  }
  // oidOf reports a failure as an empty string, so one test here turns any identifier that did not
  // decode into a refusal of the whole certificate.
  if (c.sigOid.empty() || c.keyOid.empty()) return false;
  for (const std::string& oid : c.extensionOids)
    if (oid.empty()) return false;
  return true;
}

// Points the public records at the context's own copies of their bytes: after filling them, and
// after a copy of a context.
void linkInfo(CertContextImpl& c) {
  CERT_INFO& info = c.info;
  info.SerialNumber = blobOf(c.serial);
  info.SignatureAlgorithm.pszObjId = c.sigOid.data();
  info.SignatureAlgorithm.Parameters = blobOf(c.sigParams);
  info.Issuer = blobOf(c.issuer);
  info.Subject = blobOf(c.subject);
  info.SubjectPublicKeyInfo.Algorithm.pszObjId = c.keyOid.data();
  info.SubjectPublicKeyInfo.Algorithm.Parameters = blobOf(c.keyParams);
  info.SubjectPublicKeyInfo.PublicKey.cbData = static_cast<DWORD>(c.publicKey.size());
  info.SubjectPublicKeyInfo.PublicKey.pbData = c.publicKey.empty() ? nullptr : c.publicKey.data();
  // Runs only when the vectors have their final size. A short std::string keeps its characters
  // inside the object itself, so even moving the string would leave pszObjId dangling.
  for (std::size_t i = 0; i < c.extensions.size(); ++i) {
    c.extensions[i].pszObjId = c.extensionOids[i].data();
    c.extensions[i].Value = blobOf(c.extensionValues[i]);
  }
  info.cExtension = static_cast<DWORD>(c.extensions.size());
  info.rgExtension = c.extensions.empty() ? nullptr : c.extensions.data();
  c.pub.dwCertEncodingType = X509_ASN_ENCODING;
  c.pub.pbCertEncoded = c.der.data();
  c.pub.cbCertEncoded = static_cast<DWORD>(c.der.size());
  c.pub.pCertInfo = &c.info;
  // A new context belongs to no store, and neither does a copy, even when its source was in one.
  c.pub.hCertStore = nullptr;
}

}  // namespace

// The result is not registered yet: liveContext refuses it until registerContext has been called.
// On failure the result is null and the reason is in the last error.
std::unique_ptr<CertContextImpl> makeContext(const BYTE* der, std::size_t size) {
  HRESULT error = S_OK;
  // 0x30 is the DER tag of a SEQUENCE, the outer type of a certificate. A length of 0 means
  // failure. Otherwise only that many bytes are copied, and the parse, the hash and cbCertEncoded
  // all work from that copy.
  const std::size_t length = outerTlvLength(der, size, 0x30, error);
  if (length == 0) {
    SetLastError(static_cast<DWORD>(error));
    return nullptr;
  }
  auto c = std::make_unique<CertContextImpl>();
  c->der.assign(der, der + length);
  if (!fillInfo(*c)) {
    SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT));
    return nullptr;
  }
  // The pointers set here lead into the heap object, so handing the unique_ptr on does not disturb
  // them.
  linkInfo(*c);
  static const EVP_MD* const sha1 = fetchDigest("SHA1").release();  // kept for the process
  unsigned int n = 0;
  // The hash covers the whole encoding, signature included. It is computed at once because it
  // serves both as a property and as part of the key file cache's lookup.
  EVP_Digest(c->der.data(), c->der.size(), c->sha1.data(), &n, sha1, nullptr);
  return c;
}

namespace {

// OpenSSL's parse of each certificate's bytes, made once in the process: the same certificate
// often stands in a signature and in one or more stores, and its contexts are made apart. Keyed
// by the whole encoding, so that only the same bytes share a parse. `made`, when given, is a
// parse of these bytes made already (a certificate that a decoded message carries), kept when
// there is none yet, and made in the stand-in's context as every parse here is. Kept for the
// life of the process (never freed, so that no parse outlives OpenSSL's own clean-up at exit).
Ossl<X509> parsedOnce(const std::vector<BYTE>& der, X509* made = nullptr) {
  // The map has no lock of its own; takeParse and x509Of both hold certLock when they come here.
  static auto* parsed = new std::map<std::vector<BYTE>, X509*>();
  auto found = parsed->find(der);
  if (found == parsed->end()) {
    Ossl<X509> x509;
    // Takes a reference of its own, so the caller still owns, and still has to free, the one it
    // passed in.
    if (made != nullptr && X509_up_ref(made) == 1) {
      x509.reset(made);
    } else {
      const unsigned char* p = der.data();
      x509 = decodeX509(&p, static_cast<long>(der.size()));
      // Bytes left over after the certificate count as a failure. Nothing is stored in that case,
      // so a later call tries the parse again.
      if (!x509 || p != der.data() + der.size()) return nullptr;
    }
    found = parsed->emplace(der, x509.release()).first;
  }
  // The map keeps one reference for good and each caller gets another, so freeing the result never
  // drops the shared parse.
  if (X509_up_ref(found->second) != 1) return nullptr;
  return Ossl<X509>(found->second);
}

}  // namespace

// Spares a later parse when the caller already has one. It does nothing if this context has been
// parsed, and x509 remains the caller's.
void takeParse(CertContextImpl* c, X509* x509) {
  std::lock_guard<std::recursive_mutex> lock(certLock());
  if (!*c->x509) *c->x509 = parsedOnce(c->der, x509);
}

// The pointer is borrowed from the context. A caller that needs it after releasing the lock must
// take a reference first, as copyX509 and signingKeyOf do.
X509* x509Of(CertContextImpl* c) {
  std::lock_guard<std::recursive_mutex> lock(certLock());
  // This slot is shared with the copies made by copyContext, so a parse made through one of them
  // is there for the others.
  Ossl<X509>& x509 = *c->x509;
  if (!x509) {
    x509 = parsedOnce(c->der);
    if (!x509) SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT));
  }
  return x509.get();
}

namespace {

// Decodes on first use and keeps the result in `name`, which goes on owning it. A name that does
// not decode gives null, sets no last error and is tried again next time.
const X509_NAME* nameOf(Ossl<X509_NAME>& name, const std::vector<BYTE>& der) {
  std::lock_guard<std::recursive_mutex> lock(certLock());
  if (!name) {
    const unsigned char* p = der.data();
    name.reset(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
  }
  return name.get();
}

}  // namespace

const X509_NAME* subjectNameOf(CertContextImpl* c) {
  return nameOf(c->subjectName, c->subject);
}

const X509_NAME* issuerNameOf(CertContextImpl* c) {
  return nameOf(c->issuerName, c->issuer);
}

// Copies what comes from the certificate itself. The key links, the store, the decoded names and
// the reference count are not carried over, so the copy starts with no private key.
std::unique_ptr<CertContextImpl> copyContext(const CertContextImpl& from) {
  auto c = std::make_unique<CertContextImpl>();
  c->x509 = from.x509;  // never changed once parsed, so one parse serves every copy
  c->der = from.der;
  c->info = from.info;
  c->serial = from.serial;
  c->sigParams = from.sigParams;
  c->issuer = from.issuer;
  c->subject = from.subject;
  c->keyParams = from.keyParams;
  c->publicKey = from.publicKey;
  c->sigOid = from.sigOid;
  c->keyOid = from.keyOid;
  c->extensions = from.extensions;
  c->extensionOids = from.extensionOids;
  c->extensionValues = from.extensionValues;
  c->sha1 = from.sha1;
  // Until this call the copied records still point at the bytes of `from`, and would dangle once
  // that context is freed.
  linkInfo(*c);
  return c;
}

// Call with certLock held and keep it while using the result, or another thread may free the
// context. The cast relies on `pub` standing at the very start of CertContextImpl, as its address
// is what gets registered.
CertContextImpl* liveContext(PCCERT_CONTEXT context) {
  if (context == nullptr || liveContexts().count(context) == 0) return nullptr;
  return reinterpret_cast<CertContextImpl*>(const_cast<CERT_CONTEXT*>(context));
}

CertStoreImpl* liveStore(HCERTSTORE store) {
  if (store == nullptr || liveStores().count(store) == 0) return nullptr;
  return static_cast<CertStoreImpl*>(store);
}

void registerContext(CertContextImpl* context) {
  liveContexts().insert(&context->pub);
}
void registerStore(CertStoreImpl* store) {
  liveStores().insert(store);
}

// A store holds one reference to each of its certificates. When a count falls from 2 to 1, the
// store's own is what remains, so a closed store may now be ready to go. That call can delete this
// context too, so it must not be touched afterwards.
void releaseContextLocked(CertContextImpl* context) {
  if (--context->refs > 0) {
    if (context->store != nullptr && context->refs == 1) maybeDestroyStoreLocked(context->store);
    return;
  }
  liveContexts().erase(&context->pub);
  delete context;
}

// A closed store lives on while anyone outside holds one of its certificates or CRLs, since those
// still point back to it. It goes when no handle is open and each count is down to the store's own
// reference.
void maybeDestroyStoreLocked(CertStoreImpl* store) {
  if (store->openHandles > 0) return;
  for (const CertContextImpl* c : store->certs) {
    if (c->refs > 1) return;  // someone still holds a certificate of this store
  }
  for (const CrlContextImpl* c : store->crls) {
    if (c->refs > 1) return;  // or one of its CRLs
  }
  liveStores().erase(store);
  // The list is emptied and each back pointer cleared before the release, so that
  // releaseContextLocked frees the certificate without coming back to a store that is being taken
  // down.
  std::vector<CertContextImpl*> certs;
  certs.swap(store->certs);
  for (CertContextImpl* c : certs) {
    c->store = nullptr;
    releaseContextLocked(c);
  }
  std::vector<CrlContextImpl*> crls;
  crls.swap(store->crls);
  for (CrlContextImpl* c : crls) {
    c->store = nullptr;
    c->pub.hCertStore = nullptr;
    releaseCrlLocked(c);
  }
  delete store;
}

namespace {

// The key of an unencrypted PKCS #8 PEM ("PRIVATE KEY"), decoded straight from its DER: OpenSSL's
// general reading would try every decoder, encrypted forms included, first.
EVP_PKEY* unencryptedKeyOf(const std::string& pem) {
  // The BIO reads the caller's string in place, so no second copy of the PEM text is made. Only
  // the first PEM block is looked at.
  Ossl<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long length = 0;
  EVP_PKEY* key = nullptr;
  if (bio && PEM_read_bio(bio.get(), &name, &header, &der, &length) == 1 &&
      std::strcmp(name, PEM_STRING_PKCS8INF) == 0) {
    const unsigned char* p = der;
    Ossl<PKCS8_PRIV_KEY_INFO> info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, length));
    // The structure must use up the whole block; with bytes left over the result stays null.
    if (info && p == der + length) key = keyOfPrivateKeyInfo(info.get());
  }
  // These run on every path, including a failed read, where the pointers are still null. The DER
  // holds the private key, so it is wiped as it is freed.
  OPENSSL_free(name);
  OPENSSL_free(header);
  if (der != nullptr) OPENSSL_clear_free(der, static_cast<std::size_t>(length));
  return key;
}

}  // namespace

// Call with certLock held, since it fills context->privateKey. It tries the key already in memory,
// then the process-wide cache, then the file. A context with no key file gives null without
// setting an error, and signingKeyOf supplies one.
std::shared_ptr<EVP_PKEY> certificateKey(CertContextImpl* context) {
  if (!context->keyUri.empty()) return nullptr;  // on a token: signingKeyOf logs in for it
  if (context->privateKey || context->keyFile.empty()) return context->privateKey;
  const std::string file = context->keyFile.string();
  StoreFileCache& cache = StoreFileCache::instance();
  struct stat now {};
  // A file that cannot be examined, or that has a problem, skips the cache and goes on to
  // readStoreFile, which gives the reason if it refuses it.
  if (statStoreName(context->keyFile, now) && storeFileProblem(now).empty()) {
    if (std::shared_ptr<EVP_PKEY> known = cache.key(file, now, context->sha1)) {
      context->privateKey = std::move(known);
      return context->privateKey;
    }
  }
  std::string pem, reason;
  struct stat read {};
  if (!readStoreFile(context->keyFile, pem, reason, &read)) {
    storeError(static_cast<DWORD>(NTE_BAD_KEYSET), file + ": " + reason);
    return nullptr;
  }
  EVP_PKEY* key = unencryptedKeyOf(pem);
  // The text is wiped as soon as it has been decoded, before either outcome returns.
  OPENSSL_cleanse(pem.data(), pem.size());
  if (key == nullptr) {
    storeError(static_cast<DWORD>(NTE_BAD_KEYSET),
               file + ": not an unencrypted private key (damaged or cut short)");
    return nullptr;
  }
  // A key file that belongs to another certificate is no key of this one.
  X509* x509 = x509Of(context);
  if (x509 == nullptr || X509_check_private_key(x509, key) != 1) {
    EVP_PKEY_free(key);
    storeError(static_cast<DWORD>(NTE_BAD_KEYSET),
               file + ": the key does not belong to its certificate");
    return nullptr;
  }
  context->privateKey.reset(key, EVP_PKEY_free);
  // Reached only after the key has matched the certificate. The entry carries the file details
  // taken by the read itself, not the earlier look, so it describes the very file the bytes came
  // from.
  cache.keepKey(file, read, context->sha1, context->privateKey);
  return context->privateKey;
}

// Works in two steps: under the lock it settles where the key comes from, and for a token it then
// logs in with the lock released. tokenLabel, when given, is emptied for a key that is not on a
// token.
std::shared_ptr<EVP_PKEY> signingKeyOf(PCCERT_CONTEXT context, bool silent,
                                       std::string* tokenLabel) {
  std::string uri;
  Ossl<X509> x509;
  {
    std::lock_guard<std::recursive_mutex> lock(certLock());
    clearStoreError();  // what a key that cannot be used says is this call's own
    CertContextImpl* c = liveContext(context);
    if (c == nullptr) {
      SetLastError(static_cast<DWORD>(E_INVALIDARG));
      return nullptr;
    }
    // A problem with the key reference is reported only when there is no other source: no URI, no
    // key file and no key in memory.
    if (c->keyUri.empty() && !c->keyRefProblem.empty() && c->keyFile.empty() && !c->privateKey) {
      storeError(static_cast<DWORD>(NTE_BAD_KEYSET), c->keyRefProblem);
      if (tokenLabel != nullptr) tokenLabel->clear();
      return nullptr;
    }
    if (c->keyUri.empty()) {
      std::shared_ptr<EVP_PKEY> key = certificateKey(c);
      // Tells a certificate that has no key at all from one whose key file could not be used.
      if (!key)
        SetLastError(static_cast<DWORD>(c->keyFile.empty() ? CRYPT_E_NO_KEY_PROPERTY
                                                           : NTE_BAD_KEYSET));
      if (tokenLabel != nullptr) tokenLabel->clear();
      return key;
    }
    // A token key obtained earlier is returned as it is, which spares the user another login.
    if (c->tokenKey) {
      if (tokenLabel != nullptr) *tokenLabel = c->tokenLabel;
      return c->tokenKey;
    }
    // The URI is copied and a reference to the parse taken because another thread may free the
    // context once the lock is released.
    uri = c->keyUri;
    X509* parsed = x509Of(c);
    if (parsed == nullptr || X509_up_ref(parsed) != 1) return nullptr;
    x509.reset(parsed);
  }
  // Never under the lock: the login may wait for the user to type a PIN.
  std::string label;
  std::shared_ptr<EVP_PKEY> key = tokenPrivateKey(uri, x509.get(), silent, label);
  if (tokenLabel != nullptr) *tokenLabel = label;
  if (!key) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CertContextImpl* c = liveContext(context);
  // The context is looked up afresh, since it may have been freed or linked to another key during
  // the login. If so, or if another thread has stored a key first, this key still goes to the
  // caller but is not kept.
  if (c != nullptr && c->keyUri == uri && !c->tokenKey) {
    c->tokenKey = key;
    c->tokenLabel = label;
  }
  return key;
}

// The result has its own reference, so it stays usable after the lock is released and after the
// context is freed.
Ossl<X509> copyX509(PCCERT_CONTEXT context) {
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CertContextImpl* c = liveContext(context);
  X509* x509 = c != nullptr ? x509Of(c) : nullptr;
  if (x509 == nullptr || X509_up_ref(x509) != 1) return nullptr;
  return Ossl<X509>(x509);
}

std::string lowerHex(const BYTE* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  // The high half of each byte comes first: 0xA7 gives index 10, 'a', then index 7, '7'.
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

}  // namespace telkoda::winapi

using namespace telkoda::winapi;

namespace {

// Follows the usual two-call pattern. For a 20-byte hash, a null pvData sets *pcbData to 20 and
// succeeds; a 16-byte buffer also gets 20, but fails with ERROR_MORE_DATA and nothing is copied.
// pcbData must not be null.
BOOL giveProperty(const void* data, DWORD size, void* pvData, DWORD* pcbData) {
  if (pvData == nullptr) {
    *pcbData = size;
    return TRUE;
  }
  if (*pcbData < size) {
    *pcbData = size;
    SetLastError(static_cast<DWORD>(ERROR_MORE_DATA));
    return FALSE;
  }
  std::memcpy(pvData, data, size);
  *pcbData = size;
  return TRUE;
}

}  // namespace

PCCERT_CONTEXT WINAPI CertCreateCertificateContext(DWORD dwCertEncodingType,
                                                   const BYTE* pbCertEncoded, DWORD cbCertEncoded) {
  const ErrorQueueMark errors;
  // A bit test, so other encoding flags may be set alongside this one.
  if ((dwCertEncodingType & X509_ASN_ENCODING) == 0) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  std::unique_ptr<CertContextImpl> c = makeContext(pbCertEncoded, cbCertEncoded);
  if (!c) return nullptr;
  // The context is built without the lock, as no other thread can know of it yet. Only registering
  // it needs the lock.
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CertContextImpl* raw = c.release();
  registerContext(raw);
  return &raw->pub;
}

// Returns the same pointer with one more reference, so each duplicate needs its own
// CertFreeCertificateContext. A null or unknown context gives null.
PCCERT_CONTEXT WINAPI CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
  const ErrorQueueMark errors;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CertContextImpl* c = liveContext(pCertContext);
  if (c == nullptr) return nullptr;
  ++c->refs;
  return pCertContext;
}

BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
  const ErrorQueueMark errors;
  if (pCertContext == nullptr) return TRUE;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CertContextImpl* c = liveContext(pCertContext);
  if (c == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  // May free more than this context: the last outside reference to a certificate of a closed store
  // can take the store with it.
  releaseContextLocked(c);
  return TRUE;
}

BOOL WINAPI CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId,
                                              void* pvData, DWORD* pcbData) {
  const ErrorQueueMark errors;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CertContextImpl* c = liveContext(pCertContext);
  if (c == nullptr || pcbData == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  if (dwPropId == CERT_SHA1_HASH_PROP_ID) {
    return giveProperty(c->sha1.data(), 20, pvData, pcbData);
  }
  // Only a key on a token is described this way. With any other key the request runs on to
  // CRYPT_E_NOT_FOUND at the end.
  if (dwPropId == CERT_KEY_PROV_INFO_PROP_ID && !c->keyUri.empty()) {
    // As Windows gives it: the record, then its strings, in one buffer.
    const std::u16string container = utf8ToUtf16(c->keyUri);
    const std::u16string provider = TELKODA_PKCS11_PROV_W;
    const std::size_t head = sizeof(CRYPT_KEY_PROV_INFO);
    // Both strings are counted with their terminators: 10 and 5 characters take (10 + 1 + 5 + 1) *
    // 2 = 34 bytes after the record.
    const std::size_t size = head + (container.size() + 1 + provider.size() + 1) * sizeof(char16_t);
    std::vector<BYTE> buffer(size, 0);
    auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data());
    auto* text = reinterpret_cast<char16_t*>(buffer.data() + head);
    std::memcpy(text, container.c_str(), (container.size() + 1) * sizeof(char16_t));
    char16_t* name = text + container.size() + 1;
    std::memcpy(name, provider.c_str(), (provider.size() + 1) * sizeof(char16_t));
    // The size is settled before the pointers are, because they are computed from pvData and need
    // a real buffer that is large enough.
    if (pvData == nullptr || *pcbData < size) {
      *pcbData = static_cast<DWORD>(size);
      if (pvData == nullptr) return TRUE;
      SetLastError(static_cast<DWORD>(ERROR_MORE_DATA));
      return FALSE;
    }
    // The pointers point into the caller's buffer.
    info->pwszContainerName = reinterpret_cast<LPWSTR>(static_cast<BYTE*>(pvData) + head);
    info->pwszProvName = info->pwszContainerName + container.size() + 1;
    info->dwProvType = 0;
    info->dwKeySpec = AT_SIGNATURE;
    return giveProperty(buffer.data(), static_cast<DWORD>(size), pvData, pcbData);
  }
  if (dwPropId == CERT_MD5_HASH_PROP_ID) {
    BYTE md5[16];
    unsigned int n = 0;
    Ossl<EVP_MD> md = fetchDigest("MD5");
    EVP_Digest(c->der.data(), c->der.size(), md5, &n, md.get(), nullptr);
    return giveProperty(md5, 16, pvData, pcbData);
  }
  SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
  return FALSE;
}

namespace {

// Null data gives false, so a request to remove the key link stays on the ordinary path.
bool namesTokenProvider(const void* pvData) {
  const auto* info = static_cast<const CRYPT_KEY_PROV_INFO*>(pvData);
  if (info == nullptr || info->pwszProvName == nullptr) return false;
  const std::u16string ours = TELKODA_PKCS11_PROV_W;
  return std::u16string(info->pwszProvName, utf16Length(info->pwszProvName)) == ours;
}

// A key on a token named for a certificate: the URI is checked, and the token's public key
// against the certificate's, without a login and outside the lock (the module may be slow).
BOOL linkTokenKey(PCCERT_CONTEXT pCertContext, const CRYPT_KEY_PROV_INFO& info) {
  clearStoreError();
  if (info.pwszContainerName == nullptr) {
    storeError(static_cast<DWORD>(NTE_BAD_KEYSET_PARAM), "no pkcs11: URI names the key");
    return FALSE;
  }
  const std::string uri =
      utf16ToUtf8(info.pwszContainerName, utf16Length(info.pwszContainerName));
  if (!checkTokenUri(uri)) return FALSE;
  // Holds its own reference to the certificate, so the comparison with the token can run while the
  // context is free to change or go away.
  Ossl<X509> x509 = copyX509(pCertContext);
  if (!x509) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  if (!tokenKeyMatches(uri, x509.get())) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  // The context has to be looked up again, as it may have been freed while the token was being
  // asked.
  CertContextImpl* c = liveContext(pCertContext);
  if (c == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  // In a system store the link is handed to the store code. The assignments further down serve
  // contexts outside one and change memory only.
  if (c->store != nullptr && c->store->system) {
    if (c->store->readOnly) {
      SetLastError(static_cast<DWORD>(E_ACCESSDENIED));
      return FALSE;
    }
    return storeKeyReferenceLocked(c, uri) ? TRUE : FALSE;
  }
  // The new URI replaces any other key source. A token key kept from an earlier URI must go too,
  // or signingKeyOf would return it without looking at the new one.
  c->privateKey.reset();
  c->keyFile.clear();
  c->keyUri = uri;
  c->keyRefProblem.clear();
  c->tokenKey.reset();
  return TRUE;
}

}  // namespace

BOOL WINAPI CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId,
                                              DWORD /*dwFlags*/, const void* pvData) {
  const ErrorQueueMark errors;
  // Decided before the lock is taken: the mutex is recursive, so a hold taken here would last
  // through linkTokenKey's talk with the token and block other threads.
  if (dwPropId == CERT_KEY_PROV_INFO_PROP_ID && namesTokenProvider(pvData))
    return linkTokenKey(pCertContext, *static_cast<const CRYPT_KEY_PROV_INFO*>(pvData));
  std::lock_guard<std::recursive_mutex> lock(certLock());
  clearStoreError();
  CertContextImpl* c = liveContext(pCertContext);
  if (c == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  if (dwPropId != CERT_KEY_PROV_INFO_PROP_ID) {
    SetLastError(static_cast<DWORD>(E_NOTIMPL));
    return FALSE;
  }
  const bool stored = c->store != nullptr && c->store->system;
  if (stored && c->store->readOnly) {
    SetLastError(static_cast<DWORD>(E_ACCESSDENIED));
    return FALSE;
  }
  if (pvData == nullptr) {  // removes the link to the key, which a system store keeps as its file
    if (stored) return forgetStoredKeyLocked(c) ? TRUE : FALSE;
    c->privateKey.reset();
    c->keyUri.clear();
    c->keyRefProblem.clear();
    c->tokenKey.reset();
    return TRUE;
  }
  const auto* info = static_cast<const CRYPT_KEY_PROV_INFO*>(pvData);
  // A null container name stands for the container called "default".
  const std::string name =
      info->pwszContainerName == nullptr
          ? std::string("default")
          : utf16ToUtf8(info->pwszContainerName, utf16Length(info->pwszContainerName));
  std::shared_ptr<KeyContainer> container = keyContainer(name, false, false);
  std::shared_ptr<EVP_PKEY> key;
  if (container) {
    // The container's own mutex is taken inside certLock; code that needs both must keep that
    // order to avoid a deadlock. The copied shared_ptr keeps the key alive after the container is
    // unlocked.
    std::lock_guard<std::mutex> containerLock(container->mutex);
    // Any dwKeySpec other than AT_KEYEXCHANGE, 0 included, selects the signature key.
    key = info->dwKeySpec == AT_KEYEXCHANGE ? container->exchangeKey : container->signatureKey;
  }
  X509* x509 = x509Of(c);
  // A missing container, an empty key slot and a key of another certificate all end here with the
  // same error, before anything in the context has changed.
  if (!key || x509 == nullptr || X509_check_private_key(x509, key.get()) != 1) {
    SetLastError(static_cast<DWORD>(NTE_BAD_KEYSET));
    return FALSE;
  }
  if (stored) return storeKeyLocked(c, std::move(key)) ? TRUE : FALSE;
  c->privateKey = std::move(key);
  // The token link is dropped because signingKeyOf looks at keyUri before it would use the key
  // just set.
  c->keyUri.clear();
  c->keyRefProblem.clear();
  c->tokenKey.reset();
  return TRUE;
}
