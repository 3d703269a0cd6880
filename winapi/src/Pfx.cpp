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

// What a PKCS #12 file holds, read with the stand-in's own library context so
// that legacy encryption (RC2, as older Windows exports use) decrypts too.
struct PfxContents {
  std::vector<Ossl<X509>> certs;
  std::vector<std::shared_ptr<EVP_PKEY>> keys;
};

class PfxReader {
 public:
  PfxReader(const char* password, int length) : password_(password), length_(length) {}

  bool read(PKCS12* p12, PfxContents& out) {
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    if (safes == nullptr) return false;
    bool ok = true;
    for (int i = 0; ok && i < sk_PKCS7_num(safes); ++i)
      ok = readSafe(sk_PKCS7_value(safes, i), out);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    return ok;
  }

 private:
  bool readSafe(PKCS7* p7, PfxContents& out) {
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    const int nid = OBJ_obj2nid(p7->type);
    if (nid == NID_pkcs7_data) {
      bags = PKCS12_unpack_p7data(p7);
    } else if (nid == NID_pkcs7_encrypted && p7->d.encrypted != nullptr &&
               p7->d.encrypted->enc_data != nullptr) {
      bags = static_cast<STACK_OF(PKCS12_SAFEBAG)*>(PKCS12_item_decrypt_d2i_ex(
          p7->d.encrypted->enc_data->algorithm, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), password_, length_,
          p7->d.encrypted->enc_data->enc_data, 1, libCtx(), nullptr));
    } else {
      return true;  // enveloped safes are not offered; skipped
    }
    if (bags == nullptr) return false;
    const bool ok = readBags(bags, out, 0);
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    return ok;
  }

  bool readBags(const STACK_OF(PKCS12_SAFEBAG) * bags, PfxContents& out, int depth) {
    if (depth > 4) return false;  // nested safe contents: bounded
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
      if (!readBag(sk_PKCS12_SAFEBAG_value(bags, i), out, depth)) return false;
    }
    return true;
  }

  bool readBag(const PKCS12_SAFEBAG* bag, PfxContents& out, int depth) {
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_keyBag:
        return addKey(PKCS12_SAFEBAG_get0_p8inf(bag), out);
      case NID_pkcs8ShroudedKeyBag: {
        Ossl<PKCS8_PRIV_KEY_INFO> p8(
            PKCS12_decrypt_skey_ex(bag, password_, length_, libCtx(), nullptr));
        return p8 && addKey(p8.get(), out);
      }
      case NID_certBag: {
        if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) return true;
        Ossl<X509> x509(PKCS12_SAFEBAG_get1_cert(bag));
        if (!x509) return false;
        out.certs.push_back(std::move(x509));
        return true;
      }
      case NID_safeContentsBag:
        return readBags(PKCS12_SAFEBAG_get0_safes(bag), out, depth + 1);
      default:
        return true;  // CRLs and secrets are not kept
    }
  }

  static bool addKey(const PKCS8_PRIV_KEY_INFO* p8, PfxContents& out) {
    if (p8 == nullptr) return false;
    EVP_PKEY* key = EVP_PKCS82PKEY_ex(p8, libCtx(), nullptr);
    if (key == nullptr) return false;
    out.keys.emplace_back(key, EVP_PKEY_free);
    return true;
  }

  const char* password_;
  int length_;
};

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
  // An empty password may have been applied as none at all, as Windows does.
  const char* pass = password.c_str();
  int length = static_cast<int>(password.size());
  bool macOk = !PKCS12_mac_present(p12.get()) || PKCS12_verify_mac(p12.get(), pass, length) == 1;
  if (!macOk && password.empty() && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1) {
    macOk = true;
    pass = nullptr;
  }
  PfxContents contents;
  const bool ok = macOk && PfxReader(pass, length).read(p12.get(), contents);
  OPENSSL_cleanse(password.data(), password.size());
  if (!ok) {
    SetLastError(86);  // ERROR_INVALID_PASSWORD
    return nullptr;
  }
  std::vector<X509*> all;
  for (const Ossl<X509>& x : contents.certs) all.push_back(x.get());
  HCERTSTORE store = memoryStoreOf(all);
  std::lock_guard<std::recursive_mutex> lock(certLock());
  for (CertContextImpl* c : liveStore(store)->certs) {
    for (const std::shared_ptr<EVP_PKEY>& key : contents.keys) {
      if (X509_check_private_key(c->x509.get(), key.get()) == 1) c->privateKey = key;
    }
  }
  return store;
}
