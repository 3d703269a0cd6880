// PKCS #12 import: the certificates in a memory store, each key kept with
// the certificate it belongs to.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <openssl/crypto.h>

#include "CertInternals.h"
#include "Utf.h"

using namespace telkoda::winapi;

namespace {

Ossl<PKCS12> decodePfx(const CRYPT_DATA_BLOB* blob) {
  if (blob == nullptr || blob->pbData == nullptr || blob->cbData == 0 ||
      blob->cbData > 0x7FFFFFFF) {
    return nullptr;
  }
  const unsigned char* p = blob->pbData;
  return Ossl<PKCS12>(d2i_PKCS12(nullptr, &p, static_cast<long>(blob->cbData)));
}

}  // namespace

BOOL WINAPI PFXIsPFXBlob(CRYPT_DATA_BLOB* pPFX) {
  return decodePfx(pPFX) ? TRUE : FALSE;
}

HCERTSTORE WINAPI PFXImportCertStore(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD /*dwFlags*/) {
  Ossl<PKCS12> p12 = decodePfx(pPFX);
  if (!p12) {
    SetLastError(static_cast<DWORD>(CRYPT_E_BAD_ENCODE));
    return nullptr;
  }
  std::string password =
      szPassword ? utf16ToUtf8(szPassword, utf16Length(szPassword)) : std::string();
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  const int ok = PKCS12_parse(p12.get(), password.c_str(), &key, &cert, &ca);
  OPENSSL_cleanse(password.data(), password.size());
  Ossl<X509> certOwner(cert);
  Ossl<STACK_OF(X509)> caOwner(ca);
  std::shared_ptr<EVP_PKEY> keyOwner(key, EVP_PKEY_free);
  if (ok != 1) {
    SetLastError(86);  // ERROR_INVALID_PASSWORD
    return nullptr;
  }
  std::vector<X509*> all;
  if (cert != nullptr) all.push_back(cert);
  for (int i = 0; ca != nullptr && i < sk_X509_num(ca); ++i) all.push_back(sk_X509_value(ca, i));
  HCERTSTORE store = memoryStoreOf(all);
  if (key != nullptr) {
    std::lock_guard<std::recursive_mutex> lock(certLock());
    for (CertContextImpl* c : liveStore(store)->certs) {
      if (X509_check_private_key(c->x509.get(), key) == 1) c->privateKey = keyOwner;
    }
  }
  return store;
}
