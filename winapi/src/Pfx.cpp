// SPDX-License-Identifier: Apache-2.0
// PKCS #12 import: the certificates in a memory store, each key kept with
// the certificate it belongs to. Every key derivation of the file (its MAC, each encrypted safe
// and each shrouded key bag) is bounded in iterations before it runs: the count is the file's
// to choose, and 2^31 - 1 of them take minutes of CPU before a password is known to be wrong.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <openssl/crypto.h>

#include <cinttypes>
#include <cstdint>
#include <string>

#include "CertInternals.h"
#include "DerReader.h"
#include "PrivateKeyInfo.h"
#include "StoreError.h"
#include "Utf.h"

using namespace telkoda::winapi;

namespace {

// Far above what exporters use (Windows 2,000; OpenSSL 2,048; 600,000 is a generous choice),
// far below what makes a denial of service.
constexpr std::uint64_t kMaxPfxIterations = 10000000;

// The iteration count of an ASN.1 INTEGER; one that does not fit counts as above the limit.
std::uint64_t countOf(const ASN1_INTEGER* iter) {
  if (iter == nullptr) return 1;  // an absent count is 1
  std::uint64_t count = 0;
  if (ASN1_INTEGER_get_uint64(&count, iter) != 1) return UINT64_MAX;
  return count;
}

// The iteration count and the cipher of a password-based encryption algorithm; false for a
// scheme whose parameters do not decode.
bool pbeOf(const X509_ALGOR* alg, std::uint64_t& count, int& cipherNid) {
  const ASN1_OBJECT* oid = nullptr;
  int type = 0;
  const void* value = nullptr;
  X509_ALGOR_get0(&oid, &type, &value, alg);
  const ASN1_TYPE* param = alg->parameter;
  const int nid = OBJ_obj2nid(oid);
  if (nid == NID_pbes2) {
    Ossl<PBE2PARAM> pbe2(
        static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), param)));
    if (!pbe2 || pbe2->keyfunc == nullptr || pbe2->encryption == nullptr) return false;
    cipherNid = OBJ_obj2nid(pbe2->encryption->algorithm);
    if (OBJ_obj2nid(pbe2->keyfunc->algorithm) != NID_id_pbkdf2) {
      count = 1;  // another key function is OpenSSL's to refuse
      return true;
    }
    Ossl<PBKDF2PARAM> kdf(static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter)));
    if (!kdf) return false;
    count = countOf(kdf->iter);
    return true;
  }
  Ossl<PBEPARAM> pbe(
      static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), param)));
  if (!pbe) return false;
  count = countOf(pbe->iter);
  int mdNid = 0;
  cipherNid = 0;
  EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, &cipherNid, &mdNid, nullptr);
  return true;
}

// Refuses a derivation of more iterations than the limit (with the store error naming the count,
// what it belongs to and the limit), and makes sure the cipher can be had: RC2, RC4 and DES,
// which older exports use, come from OpenSSL's legacy provider, loaded only for them.
bool checkDerivation(const X509_ALGOR* alg, const std::string& what) {
  std::uint64_t count = 0;
  int cipherNid = 0;
  if (!pbeOf(alg, count, cipherNid)) return true;  // OpenSSL refuses it when it comes to it
  if (count > kMaxPfxIterations) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "%s uses %" PRIu64 " iterations, more than the limit of %" PRIu64, what.c_str(),
                  count, kMaxPfxIterations);
    return storeError(ERROR_INVALID_DATA, std::string("refused: ") + text);
  }
  if (cipherNid != NID_undef) ensureCipher(OBJ_nid2sn(cipherNid));
  return true;
}

Ossl<PKCS12> decodePfx(const CRYPT_DATA_BLOB* blob) {
  if (blob == nullptr || blob->pbData == nullptr || blob->cbData == 0 ||
      blob->cbData > 0x7FFFFFFF) {
    return nullptr;
  }
  const unsigned char* p = blob->pbData;
  return decodePkcs12(&p, static_cast<long>(blob->cbData));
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

  // Every derivation that can be seen before one runs: the MAC's, each encrypted safe's, and
  // each shrouded key bag's in the safes that are not encrypted. Bags inside an encrypted safe
  // are checked as they come out of it.
  static bool checkVisible(PKCS12* p12) {
    const ASN1_INTEGER* macIter = nullptr;
    if (PKCS12_mac_present(p12)) {
      PKCS12_get0_mac(nullptr, nullptr, nullptr, &macIter, p12);
      const std::uint64_t count = countOf(macIter);
      if (count > kMaxPfxIterations) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "refused: its MAC uses %" PRIu64
                      " iterations, more than the limit of %" PRIu64,
                      count, kMaxPfxIterations);
        return storeError(ERROR_INVALID_DATA, text);
      }
    }
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    if (safes == nullptr) return true;  // the reading refuses it
    bool ok = true;
    for (int i = 0; ok && i < sk_PKCS7_num(safes); ++i) {
      PKCS7* p7 = sk_PKCS7_value(safes, i);
      const int nid = OBJ_obj2nid(p7->type);
      if (nid == NID_pkcs7_encrypted && p7->d.encrypted != nullptr &&
          p7->d.encrypted->enc_data != nullptr) {
        ok = checkDerivation(p7->d.encrypted->enc_data->algorithm, "an encrypted safe");
      } else if (nid == NID_pkcs7_data) {
        STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7data(p7);
        ok = bags == nullptr || checkBags(bags, 0);
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
      }
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    return ok;
  }

 private:
  static bool checkBags(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth) {
    if (depth > 4) return true;  // the reading refuses it
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
      const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
      const int nid = PKCS12_SAFEBAG_get_nid(bag);
      if (nid == NID_pkcs8ShroudedKeyBag) {
        const X509_ALGOR* alg = nullptr;
        X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &alg, nullptr);
        if (alg != nullptr && !checkDerivation(alg, "a shrouded key bag")) return false;
      } else if (nid == NID_safeContentsBag &&
                 !checkBags(PKCS12_SAFEBAG_get0_safes(bag), depth + 1)) {
        return false;
      }
    }
    return true;
  }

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
    const bool ok = (nid == NID_pkcs7_data || checkBags(bags, 0)) && readBags(bags, out, 0);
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
        Ossl<X509> x509 = certificateOfBag(bag);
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

  // The certificate of a certificate bag, parsed in the stand-in's context: OpenSSL's own
  // taking of it (PKCS12_SAFEBAG_get1_cert) parses in the default context. SafeBag ::=
  // SEQUENCE { bagId, [0] EXPLICIT CertBag, ... }; CertBag ::= SEQUENCE { certId,
  // [0] EXPLICIT OCTET STRING }.
  static Ossl<X509> certificateOfBag(const PKCS12_SAFEBAG* bag) {
    const std::vector<unsigned char> der = toDer(bag, i2d_PKCS12_SAFEBAG);
    DerSpan safeBag, oid, bagValue, certBag, certValue, certificate;
    DerReader outer(der.data(), der.size());
    if (!outer.take(kSequence, safeBag)) return nullptr;
    DerReader inSafeBag(safeBag);
    if (!inSafeBag.take(kOid, oid) || !inSafeBag.take(kExplicit0, bagValue)) return nullptr;
    DerReader inBagValue(bagValue);
    if (!inBagValue.take(kSequence, certBag)) return nullptr;
    DerReader inCertBag(certBag);
    if (!inCertBag.take(kOid, oid) || !inCertBag.take(kExplicit0, certValue)) return nullptr;
    DerReader inCertValue(certValue);
    if (!inCertValue.take(kOctetString, certificate)) return nullptr;
    const unsigned char* p = certificate.data;
    Ossl<X509> x509 = decodeX509(&p, static_cast<long>(certificate.size));
    if (!x509 || p != certificate.data + certificate.size) return nullptr;
    return x509;
  }

  static bool addKey(const PKCS8_PRIV_KEY_INFO* p8, PfxContents& out) {
    if (p8 == nullptr) return false;
    EVP_PKEY* key = keyOfPrivateKeyInfo(p8);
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
  clearStoreError();
  Ossl<PKCS12> p12 = decodePfx(pPFX);
  if (!p12) {
    SetLastError(static_cast<DWORD>(CRYPT_E_BAD_ENCODE));
    return nullptr;
  }
  if (!PfxReader::checkVisible(p12.get())) return nullptr;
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
    if (*TelkodaCertStoreLastError() == '\0') SetLastError(ERROR_INVALID_PASSWORD);
    return nullptr;
  }
  std::vector<X509*> all;
  for (const Ossl<X509>& x : contents.certs) all.push_back(x.get());
  HCERTSTORE store = memoryStoreOf(all);
  std::lock_guard<std::recursive_mutex> lock(certLock());
  for (CertContextImpl* c : liveStore(store)->certs) {
    for (const std::shared_ptr<EVP_PKEY>& key : contents.keys) {
      X509* x509 = x509Of(c);
      if (x509 != nullptr && X509_check_private_key(x509, key.get()) == 1) c->privateKey = key;
    }
  }
  return store;
}
