// Certificate contexts: a CERT_CONTEXT with its CERT_INFO filled from the DER,
// reference counted, with the properties the library asks for.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <openssl/pem.h>

#include <cstring>
#include <ctime>
#include <unordered_set>

#include "CertInternals.h"
#include "CivilTime.h"
#include "CryptObjects.h"
#include "DerCheck.h"
#include "StoreError.h"
#include "StoreFileCache.h"
#include "StoreFolder.h"
#include "SystemStore.h"
#include "Utf.h"

namespace telkoda::winapi {

std::recursive_mutex& certLock() {
  static auto& lock = *new std::recursive_mutex;  // never destroyed
  return lock;
}

namespace {

std::unordered_set<const void*>& liveContexts() {
  static auto& set = *new std::unordered_set<const void*>;  // never destroyed
  return set;
}

std::unordered_set<const void*>& liveStores() {
  static auto& set = *new std::unordered_set<const void*>;  // never destroyed
  return set;
}

FILETIME fileTimeOf(const ASN1_TIME* time) {
  std::tm tm{};
  ASN1_TIME_to_tm(time, &tm);
  const std::int64_t days = daysFrom1601(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  const std::uint64_t seconds =
      static_cast<std::uint64_t>(days) * 86400ULL + static_cast<std::uint64_t>(tm.tm_hour) * 3600 +
      static_cast<std::uint64_t>(tm.tm_min) * 60 + static_cast<std::uint64_t>(tm.tm_sec);
  return fileTimeFromTicks(seconds * kTicksPerSecond);
}

CRYPT_DATA_BLOB blobOf(std::vector<BYTE>& bytes) {
  return CRYPT_DATA_BLOB{static_cast<DWORD>(bytes.size()), bytes.empty() ? nullptr : bytes.data()};
}

// The content octets of the DER INTEGER, least significant byte first.
std::vector<BYTE> serialOf(const X509* x509) {
  std::vector<unsigned char> der = toDer(X509_get0_serialNumber(x509), i2d_ASN1_INTEGER);
  HRESULT ignored;
  if (outerTlvLength(der.data(), der.size(), 0x02, ignored) != der.size()) return {};
  const std::size_t header = der[1] < 0x80 ? 2 : 2 + (der[1] & 0x7F);
  return std::vector<BYTE>(der.rbegin(), der.rend() - static_cast<std::ptrdiff_t>(header));
}

std::vector<BYTE> parameterDer(const ASN1_TYPE* parameter) {
  if (parameter == nullptr) return {};
  return toDer(parameter, i2d_ASN1_TYPE);
}

void fillExtensions(CertContextImpl& c) {
  const int count = X509_get_ext_count(c.x509.get());
  for (int i = 0; i < count; ++i) {
    X509_EXTENSION* ext = X509_get_ext(c.x509.get(), i);
    c.extensionOids.push_back(oidText(X509_EXTENSION_get_object(ext)));
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
    const BYTE* data = ASN1_STRING_get0_data(value);
    c.extensionValues.emplace_back(data, data + ASN1_STRING_length(value));
    CERT_EXTENSION e{};
    e.fCritical = X509_EXTENSION_get_critical(ext) ? TRUE : FALSE;
    c.extensions.push_back(e);
  }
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
  c.pub.hCertStore = nullptr;
}

void fillInfo(CertContextImpl& c) {
  X509* x = c.x509.get();
  CERT_INFO& info = c.info;
  info.dwVersion = static_cast<DWORD>(X509_get_version(x));
  c.serial = serialOf(x);
  const X509_ALGOR* sigAlg = X509_get0_tbs_sigalg(x);
  const ASN1_OBJECT* sigObj = nullptr;
  const void* sigParam = nullptr;
  int sigParamType = 0;
  X509_ALGOR_get0(&sigObj, &sigParamType, &sigParam, sigAlg);
  c.sigOid = oidText(sigObj);
  if (sigParamType != V_ASN1_UNDEF) {
    Ossl<ASN1_TYPE> t(ASN1_TYPE_new());
    ASN1_TYPE_set1(t.get(), sigParamType, sigParam);
    c.sigParams = parameterDer(t.get());
  }
  c.issuer = toDer(X509_get_issuer_name(x), i2d_X509_NAME);
  c.subject = toDer(X509_get_subject_name(x), i2d_X509_NAME);
  info.NotBefore = fileTimeOf(X509_get0_notBefore(x));
  info.NotAfter = fileTimeOf(X509_get0_notAfter(x));
  ASN1_OBJECT* keyObj = nullptr;
  const unsigned char* keyBytes = nullptr;
  int keyLength = 0;
  X509_ALGOR* keyAlg = nullptr;
  if (X509_PUBKEY_get0_param(&keyObj, &keyBytes, &keyLength, &keyAlg, X509_get_X509_PUBKEY(x))) {
    c.keyOid = oidText(keyObj);
    const void* param = nullptr;
    int paramType = 0;
    X509_ALGOR_get0(nullptr, &paramType, &param, keyAlg);
    if (paramType != V_ASN1_UNDEF) {
      Ossl<ASN1_TYPE> t(ASN1_TYPE_new());
      ASN1_TYPE_set1(t.get(), paramType, param);
      c.keyParams = parameterDer(t.get());
    }
    c.publicKey.assign(keyBytes, keyBytes + keyLength);
  }
  fillExtensions(c);
  linkInfo(c);
}

}  // namespace

std::unique_ptr<CertContextImpl> makeContext(const BYTE* der, std::size_t size) {
  HRESULT error = S_OK;
  const std::size_t length = outerTlvLength(der, size, 0x30, error);
  if (length == 0) {
    SetLastError(static_cast<DWORD>(error));
    return nullptr;
  }
  const unsigned char* p = der;
  Ossl<X509> x509(d2i_X509(nullptr, &p, static_cast<long>(length)));
  if (!x509 || p != der + length) {
    SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT));
    return nullptr;
  }
  auto c = std::make_unique<CertContextImpl>();
  c->x509 = std::move(x509);
  c->der.assign(der, der + length);
  fillInfo(*c);
  Ossl<EVP_MD> sha1 = fetchDigest("SHA1");
  unsigned int n = 0;
  EVP_Digest(c->der.data(), c->der.size(), c->sha1.data(), &n, sha1.get(), nullptr);
  return c;
}

std::unique_ptr<CertContextImpl> copyContext(const CertContextImpl& from) {
  auto c = std::make_unique<CertContextImpl>();
  X509_up_ref(from.x509.get());  // never changed once parsed, so one object serves both
  c->x509.reset(from.x509.get());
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
  linkInfo(*c);
  return c;
}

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

void releaseContextLocked(CertContextImpl* context) {
  if (--context->refs > 0) {
    if (context->store != nullptr && context->refs == 1) maybeDestroyStoreLocked(context->store);
    return;
  }
  liveContexts().erase(&context->pub);
  delete context;
}

void maybeDestroyStoreLocked(CertStoreImpl* store) {
  if (store->openHandles > 0) return;
  for (const CertContextImpl* c : store->certs) {
    if (c->refs > 1) return;  // someone still holds a certificate of this store
  }
  liveStores().erase(store);
  std::vector<CertContextImpl*> certs;
  certs.swap(store->certs);
  for (CertContextImpl* c : certs) {
    c->store = nullptr;
    releaseContextLocked(c);
  }
  delete store;
}

std::shared_ptr<EVP_PKEY> certificateKey(CertContextImpl* context) {
  if (context->privateKey || context->keyFile.empty()) return context->privateKey;
  const std::string file = context->keyFile.string();
  StoreFileCache& cache = StoreFileCache::instance();
  struct stat now {};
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
  Ossl<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* key =
      bio ? PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, nullptr, nullptr, libCtx(), nullptr)
          : nullptr;
  bio.reset();
  OPENSSL_cleanse(pem.data(), pem.size());
  if (key == nullptr) {
    storeError(static_cast<DWORD>(NTE_BAD_KEYSET),
               file + ": not an unencrypted private key (damaged or cut short)");
    return nullptr;
  }
  // A key file that belongs to another certificate is no key of this one.
  if (X509_check_private_key(context->x509.get(), key) != 1) {
    EVP_PKEY_free(key);
    storeError(static_cast<DWORD>(NTE_BAD_KEYSET),
               file + ": the key does not belong to its certificate");
    return nullptr;
  }
  context->privateKey.reset(key, EVP_PKEY_free);
  cache.keepKey(file, read, context->sha1, context->privateKey);
  return context->privateKey;
}

Ossl<X509> copyX509(PCCERT_CONTEXT context) {
  const unsigned char* p = context->pbCertEncoded;
  return Ossl<X509>(d2i_X509(nullptr, &p, static_cast<long>(context->cbCertEncoded)));
}

std::string lowerHex(const BYTE* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

}  // namespace telkoda::winapi

using namespace telkoda::winapi;

namespace {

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
  if ((dwCertEncodingType & X509_ASN_ENCODING) == 0) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  std::unique_ptr<CertContextImpl> c = makeContext(pbCertEncoded, cbCertEncoded);
  if (!c) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CertContextImpl* raw = c.release();
  registerContext(raw);
  return &raw->pub;
}

PCCERT_CONTEXT WINAPI CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CertContextImpl* c = liveContext(pCertContext);
  if (c == nullptr) return nullptr;
  ++c->refs;
  return pCertContext;
}

BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
  if (pCertContext == nullptr) return TRUE;
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CertContextImpl* c = liveContext(pCertContext);
  if (c == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  releaseContextLocked(c);
  return TRUE;
}

BOOL WINAPI CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId,
                                              void* pvData, DWORD* pcbData) {
  std::lock_guard<std::recursive_mutex> lock(certLock());
  CertContextImpl* c = liveContext(pCertContext);
  if (c == nullptr || pcbData == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  if (dwPropId == CERT_SHA1_HASH_PROP_ID) {
    return giveProperty(c->sha1.data(), 20, pvData, pcbData);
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

BOOL WINAPI CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId,
                                              DWORD /*dwFlags*/, const void* pvData) {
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
    return TRUE;
  }
  const auto* info = static_cast<const CRYPT_KEY_PROV_INFO*>(pvData);
  const std::string name =
      info->pwszContainerName == nullptr
          ? std::string("default")
          : utf16ToUtf8(info->pwszContainerName, utf16Length(info->pwszContainerName));
  std::shared_ptr<KeyContainer> container = keyContainer(name, false, false);
  std::shared_ptr<EVP_PKEY> key;
  if (container) {
    std::lock_guard<std::mutex> containerLock(container->mutex);
    key = info->dwKeySpec == AT_KEYEXCHANGE ? container->exchangeKey : container->signatureKey;
  }
  if (!key || X509_check_private_key(c->x509.get(), key.get()) != 1) {
    SetLastError(static_cast<DWORD>(NTE_BAD_KEYSET));
    return FALSE;
  }
  if (stored) return storeKeyLocked(c, std::move(key)) ? TRUE : FALSE;
  c->privateKey = std::move(key);
  return TRUE;
}
