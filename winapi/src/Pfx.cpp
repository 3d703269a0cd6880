// SPDX-License-Identifier: Apache-2.0
// PKCS #12 import: the certificates in a memory store, each key kept with the certificate it
// belongs to. The work of the file's key derivations (its MAC, each encrypted safe and each
// shrouded key bag) is bounded before it runs, one derivation at a time and for the whole file:
// the counts and scrypt's parameters are the file's to choose, and a small file can otherwise
// ask for hours of CPU before a password is known to be wrong.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cinttypes>
#include <cstdint>
#include <string>

#include "CertInternals.h"
#include "DerReader.h"
#include "PbeScrypt.h"
#include "PrivateKeyInfo.h"
#include "StoreError.h"
#include "Utf.h"

using namespace telkoda::winapi;

namespace {

// Far above what exporters use (Windows 2,000; OpenSSL 2,048; 600,000 is a generous choice),
// far below what makes a denial of service.
constexpr std::uint64_t kMaxPfxIterations = 10000000;
// scrypt as exporters use it: N = 2^14 to 2^20, r = 8, p = 1. The product N*r*p is the work of
// one derivation (about that many PBKDF2 iterations); 2^23 takes a few seconds.
constexpr std::uint64_t kMaxScryptN = 1u << 20;
constexpr std::uint64_t kMaxScryptR = 32;
constexpr std::uint64_t kMaxScryptP = 16;
constexpr std::uint64_t kMaxScryptWork = 1u << 23;
// The work of all derivations of one file, in units of one iteration (or one N*r*p of scrypt):
// twice the most that one derivation may take. A file of a MAC, a certificate safe and a key bag
// at 600,000 iterations each takes 1,800,000.
constexpr std::uint64_t kMaxPfxWork = 2 * kMaxPfxIterations;

// The count of an ASN.1 INTEGER (absent is 1). A count of 0, a negative one, or one beyond 64 bits
// is no count at all: false, with the value as the file gives it, in decimal.
bool countOf(const ASN1_INTEGER* value, std::uint64_t& count, std::string& badValue) {
  count = 1;
  if (value == nullptr) return true;
  if (ASN1_INTEGER_get_uint64(&count, value) == 1 && count != 0) return true;
  Ossl<BIGNUM> number(ASN1_INTEGER_to_BN(value, nullptr));
  char* text = number ? BN_bn2dec(number.get()) : nullptr;
  badValue = text != nullptr ? text : "that cannot be read";
  OPENSSL_free(text);
  return false;
}

std::string malformedCount(const std::string& what, const char* parameter,
                           const std::string& value) {
  return "malformed: " + what + " has " + parameter + " of " + value +
         ", not a number from 1 to 18446744073709551615";
}

std::string iterationRefusal(const std::string& what, std::uint64_t count) {
  char text[200];
  std::snprintf(text, sizeof text,
                "refused: %s uses %" PRIu64 " iterations, more than the limit of %" PRIu64,
                what.c_str(), count, kMaxPfxIterations);
  return text;
}

std::string scryptRefusal(const std::string& what, const char* parameter, std::uint64_t value,
                          std::uint64_t limit) {
  char text[200];
  std::snprintf(text, sizeof text,
                "refused: %s uses scrypt with %s = %" PRIu64 ", more than the limit of %" PRIu64,
                what.c_str(), parameter, value, limit);
  return text;
}

// The work of one derivation, with its refusal text when it passes a limit of its own.
struct Derivation {
  bool readable = false;   // false: parameters that do not decode, which OpenSSL refuses
  std::uint64_t work = 0;  // in iterations
  int cipherNid = NID_undef;
  std::string refusal;
  std::string malformed;  // a parameter that is no count: the file is malformed
};

// The iteration count (PBES1, PBES2 with PBKDF2) or scrypt's parameters of a password-based
// encryption algorithm, checked against the limits of one derivation.
Derivation derivationOf(const X509_ALGOR* alg, const std::string& what) {
  Derivation d;
  const ASN1_OBJECT* oid = nullptr;
  int type = 0;
  const void* value = nullptr;
  X509_ALGOR_get0(&oid, &type, &value, alg);
  const ASN1_TYPE* param = alg->parameter;
  const int nid = OBJ_obj2nid(oid);
  if (nid != NID_pbes2) {
    Ossl<PBEPARAM> pbe(
        static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), param)));
    if (!pbe) return d;
    d.readable = true;
    int mdNid = 0;
    EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, &d.cipherNid, &mdNid, nullptr);
    std::string bad;
    if (!countOf(pbe->iter, d.work, bad))
      d.malformed = malformedCount(what, "an iteration count", bad);
    else if (d.work > kMaxPfxIterations)
      d.refusal = iterationRefusal(what, d.work);
    return d;
  }
  Ossl<PBE2PARAM> pbe2(
      static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), param)));
  if (!pbe2 || pbe2->keyfunc == nullptr || pbe2->encryption == nullptr) return d;
  d.cipherNid = OBJ_obj2nid(pbe2->encryption->algorithm);
  const int kdf = OBJ_obj2nid(pbe2->keyfunc->algorithm);
  if (kdf == NID_id_pbkdf2) {
    Ossl<PBKDF2PARAM> params(static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter)));
    if (!params) return d;
    d.readable = true;
    std::string bad;
    if (!countOf(params->iter, d.work, bad))
      d.malformed = malformedCount(what, "an iteration count", bad);
    else if (d.work > kMaxPfxIterations)
      d.refusal = iterationRefusal(what, d.work);
    return d;
  }
  if (kdf == NID_id_scrypt) {
    Ossl<SCRYPT_PARAMS> params(static_cast<SCRYPT_PARAMS*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbe2->keyfunc->parameter)));
    if (!params) return d;
    d.readable = true;
    std::uint64_t n = 0, r = 0, p = 0;
    std::string bad;
    if (!countOf(params->costParameter, n, bad)) {
      d.malformed = malformedCount(what, "scrypt's N", bad);
    } else if (!countOf(params->blockSize, r, bad)) {
      d.malformed = malformedCount(what, "scrypt's r", bad);
    } else if (!countOf(params->parallelizationParameter, p, bad)) {
      d.malformed = malformedCount(what, "scrypt's p", bad);
    } else if (n > kMaxScryptN) {
      d.refusal = scryptRefusal(what, "N", n, kMaxScryptN);
    } else if (r > kMaxScryptR) {
      d.refusal = scryptRefusal(what, "r", r, kMaxScryptR);
    } else if (p > kMaxScryptP) {
      d.refusal = scryptRefusal(what, "p", p, kMaxScryptP);
    } else if (n * r * p > kMaxScryptWork) {
      d.refusal = scryptRefusal(what, "N*r*p", n * r * p, kMaxScryptWork);
    }
    d.work = n * r * p;  // each factor bounded above when there is no refusal or fault
    return d;
  }
  d.readable = true;  // another key function: OpenSSL's to refuse, at the cost of one
  d.work = 1;
  return d;
}

// The running total of a file's derivation work, refused once it passes the file's budget.
class WorkBudget {
 public:
  // Refuses the derivation (with the store error naming the limit it passes) before it runs,
  // and makes sure its cipher can be had: RC2, RC4 and DES, which older exports use, come from
  // OpenSSL's legacy provider, loaded only for them.
  bool admit(const X509_ALGOR* alg, const std::string& what) {
    const Derivation d = derivationOf(alg, what);
    if (!d.readable) return true;  // OpenSSL refuses it when it comes to it
    if (!d.malformed.empty()) return storeError(ERROR_INVALID_DATA, d.malformed);
    if (!d.refusal.empty()) return storeError(ERROR_INVALID_DATA, d.refusal);
    if (!spend(d.work, what)) return false;
    if (d.cipherNid != NID_undef) ensureCipher(OBJ_nid2sn(d.cipherNid));
    return true;
  }
  // The MAC's derivation, by its iteration count.
  bool admitMac(const ASN1_INTEGER* iterations) {
    std::uint64_t count = 0;
    std::string bad;
    if (!countOf(iterations, count, bad))
      return storeError(ERROR_INVALID_DATA, malformedCount("its MAC", "an iteration count", bad));
    if (count > kMaxPfxIterations)
      return storeError(ERROR_INVALID_DATA, iterationRefusal("its MAC", count));
    return spend(count, "its MAC");
  }

 private:
  bool spend(std::uint64_t work, const std::string& what) {
    ++count_;
    used_ += work;  // each bounded by a limit of one derivation: no overflow
    if (used_ <= kMaxPfxWork) return true;
    char text[260];
    std::snprintf(text, sizeof text,
                  "refused: its key derivations take more than the limit of %" PRIu64
                  " iterations for one file (scrypt counting N*r*p), passed at derivation %" PRIu64
                  ", %s",
                  kMaxPfxWork, count_, what.c_str());
    return storeError(ERROR_INVALID_DATA, text);
  }

  std::uint64_t used_ = 0;
  std::uint64_t count_ = 0;
};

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
struct PfxKey {
  std::shared_ptr<EVP_PKEY> key;
  std::string friendlyName;  // as the file gives it: outside text
};

struct PfxContents {
  std::vector<Ossl<X509>> certs;
  std::vector<PfxKey> keys;
};

// Safe contents inside safe contents: files have none; deeper than this is refused.
constexpr int kMostNesting = 4;

bool nestedTooDeep() {
  return storeError(ERROR_INVALID_DATA, "refused: its safe contents are nested more than " +
                                            std::to_string(kMostNesting) + " levels deep");
}

// The name of a password-based scheme's key derivation, for a failure that is not the password's.
const char* keyDerivationName(const X509_ALGOR* alg) {
  if (OBJ_obj2nid(alg->algorithm) != NID_pbes2) return "PKCS #12 key derivation";
  Ossl<PBE2PARAM> pbe2(static_cast<PBE2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)));
  if (!pbe2 || pbe2->keyfunc == nullptr) return "PBES2";
  const int kdf = OBJ_obj2nid(pbe2->keyfunc->algorithm);
  return kdf == NID_id_scrypt ? "scrypt" : kdf == NID_id_pbkdf2 ? "PBKDF2" : "PBES2";
}

class PfxReader {
 public:
  explicit PfxReader(WorkBudget& budget) : budget_(budget) {}

  // The password that the derivations use, and whether the file's MAC verified with it.
  void usePassword(const char* password, int length, bool macVerified) {
    password_ = password;
    length_ = length;
    macVerified_ = macVerified;
  }

  // Every derivation that can be seen before one runs: each encrypted safe's, and each shrouded
  // key bag's in the safes that are not encrypted. Bags inside an encrypted safe are admitted as
  // they come out of it, before their own derivations run.
  bool admitVisible(PKCS12* p12) {
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    if (safes == nullptr) return true;  // the reading refuses it
    bool ok = true;
    for (int i = 0; ok && i < sk_PKCS7_num(safes); ++i) {
      PKCS7* p7 = sk_PKCS7_value(safes, i);
      const int nid = OBJ_obj2nid(p7->type);
      if (nid == NID_pkcs7_encrypted && p7->d.encrypted != nullptr &&
          p7->d.encrypted->enc_data != nullptr) {
        ok = budget_.admit(p7->d.encrypted->enc_data->algorithm, "an encrypted safe");
      } else if (nid == NID_pkcs7_data) {
        STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7data(p7);
        ok = bags == nullptr || admitBags(bags, 0);
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
      }
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    return ok;
  }

  bool read(PKCS12* p12, PfxContents& out) {
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    if (safes == nullptr) return storeError(ERROR_INVALID_DATA, "its safes cannot be read");
    bool ok = true;
    for (int i = 0; ok && i < sk_PKCS7_num(safes); ++i)
      ok = readSafe(sk_PKCS7_value(safes, i), out);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    return ok;
  }

 private:
  bool admitBags(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth) {
    if (depth > kMostNesting) return nestedTooDeep();
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
      const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
      const int nid = PKCS12_SAFEBAG_get_nid(bag);
      if (nid == NID_pkcs8ShroudedKeyBag) {
        const X509_ALGOR* alg = nullptr;
        X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &alg, nullptr);
        if (alg != nullptr && !budget_.admit(alg, "a shrouded key bag")) return false;
      } else if (nid == NID_safeContentsBag &&
                 !admitBags(PKCS12_SAFEBAG_get0_safes(bag), depth + 1)) {
        return false;
      }
    }
    return true;
  }

  // A decryption that failed: the password's fault when the cipher's last block or the
  // decrypted structure is wrong and no MAC has vouched for the password; else the file's, or a
  // key derivation's or cipher's that OpenSSL refuses (scrypt beyond its memory limit), named.
  bool decryptionFailed(const X509_ALGOR* alg, const std::string& what) {
    bool wrongKey = false;
    std::string reason;
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
      const int lib = ERR_GET_LIB(e);
      const int code = ERR_GET_REASON(e);
      if ((lib == ERR_LIB_EVP && code == EVP_R_BAD_DECRYPT) ||
          (lib == ERR_LIB_PKCS12 &&
           (code == PKCS12_R_PKCS12_CIPHERFINAL_ERROR || code == PKCS12_R_DECODE_ERROR)) ||
          lib == ERR_LIB_ASN1)
        wrongKey = true;
      if (reason.empty() && ERR_reason_error_string(e) != nullptr)
        reason = ERR_reason_error_string(e);
    }
    if (wrongKey && !macVerified_) {
      clearStoreError();
      SetLastError(ERROR_INVALID_PASSWORD);
      return false;
    }
    if (wrongKey)
      return storeError(ERROR_INVALID_DATA,
                        what + " does not decrypt with the password that its MAC verifies: the "
                               "file is damaged");
    return storeError(NTE_BAD_ALGID, "cannot decrypt " + what + " (" + keyDerivationName(alg) +
                                         "): " + (reason.empty() ? "refused by OpenSSL" : reason));
  }

  // Decrypts the data and decodes it as the item: scrypt here, with the memory it needs
  // (PbeScrypt.h), every other scheme as OpenSSL's PKCS #12 code does it.
  void* decrypt(const X509_ALGOR* alg, const ASN1_ITEM* item, const ASN1_OCTET_STRING* data) {
    if (isPbes2Scrypt(alg)) return decryptPbes2Scrypt(alg, item, password_, length_, data);
    return PKCS12_item_decrypt_d2i_ex(alg, item, password_, length_, data, 1, libCtx(), nullptr);
  }

  bool readSafe(PKCS7* p7, PfxContents& out) {
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    const int nid = OBJ_obj2nid(p7->type);
    if (nid == NID_pkcs7_data) {
      bags = PKCS12_unpack_p7data(p7);
      if (bags == nullptr) return storeError(ERROR_INVALID_DATA, "a safe cannot be read");
    } else if (nid == NID_pkcs7_encrypted && p7->d.encrypted != nullptr &&
               p7->d.encrypted->enc_data != nullptr) {
      const X509_ALGOR* alg = p7->d.encrypted->enc_data->algorithm;
      ERR_set_mark();
      bags = static_cast<STACK_OF(PKCS12_SAFEBAG)*>(
          decrypt(alg, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), p7->d.encrypted->enc_data->enc_data));
      if (bags == nullptr) return decryptionFailed(alg, "an encrypted safe");
      ERR_pop_to_mark();
    } else {
      return true;  // enveloped safes are not offered; skipped
    }
    const bool ok = (nid == NID_pkcs7_data || admitBags(bags, 0)) && readBags(bags, out, 0);
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    return ok;
  }

  bool readBags(const STACK_OF(PKCS12_SAFEBAG) * bags, PfxContents& out, int depth) {
    if (depth > kMostNesting) return nestedTooDeep();
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
      if (!readBag(sk_PKCS12_SAFEBAG_value(bags, i), out, depth)) return false;
    }
    return true;
  }

  bool readBag(const PKCS12_SAFEBAG* bag, PfxContents& out, int depth) {
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_keyBag:
        return addKey(PKCS12_SAFEBAG_get0_p8inf(bag), bag, out);
      case NID_pkcs8ShroudedKeyBag: {
        const X509_ALGOR* alg = nullptr;
        const ASN1_OCTET_STRING* encrypted = nullptr;
        X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &alg, &encrypted);
        ERR_set_mark();
        Ossl<PKCS8_PRIV_KEY_INFO> p8(
            alg != nullptr ? static_cast<PKCS8_PRIV_KEY_INFO*>(
                                 decrypt(alg, ASN1_ITEM_rptr(PKCS8_PRIV_KEY_INFO), encrypted))
                           : nullptr);
        if (!p8) {
          if (alg == nullptr) {
            ERR_pop_to_mark();
            return storeError(ERROR_INVALID_DATA, "a shrouded key bag cannot be read");
          }
          return decryptionFailed(alg, "a shrouded key bag");
        }
        ERR_pop_to_mark();
        return addKey(p8.get(), bag, out);
      }
      case NID_certBag: {
        if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) return true;
        Ossl<X509> x509 = certificateOfBag(bag);
        if (!x509) return storeError(ERROR_INVALID_DATA, "a certificate bag cannot be read");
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

  static bool addKey(const PKCS8_PRIV_KEY_INFO* p8, const PKCS12_SAFEBAG* bag, PfxContents& out) {
    EVP_PKEY* key = p8 != nullptr ? keyOfPrivateKeyInfo(p8) : nullptr;
    if (key == nullptr) return storeError(ERROR_INVALID_DATA, "a private key cannot be read");
    PfxKey kept{std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free), std::string()};
    if (char* name = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG*>(bag))) {
      kept.friendlyName = name;
      OPENSSL_free(name);
    }
    out.keys.push_back(std::move(kept));
    return true;
  }

  WorkBudget& budget_;
  const char* password_ = nullptr;
  int length_ = 0;
  bool macVerified_ = false;
};

// The store error for a key of the file that belongs to none of its certificates: a key the
// import would otherwise drop without a word.
bool unmatchedKey(const PfxKey& k, std::size_t index, std::size_t count) {
  const char* type = EVP_PKEY_get0_type_name(k.key.get());
  std::string text = "its private key " + std::to_string(index + 1) + " of " +
                     std::to_string(count) + " (" + (type != nullptr ? type : "unknown type") +
                     ", " + std::to_string(EVP_PKEY_get_bits(k.key.get())) + " bits";
  if (!k.friendlyName.empty()) text += ", friendly name \"" + k.friendlyName + "\"";
  return storeError(static_cast<DWORD>(NTE_BAD_KEY),
                    text + ") belongs to none of its certificates; nothing is imported");
}

}  // namespace

BOOL WINAPI PFXIsPFXBlob(CRYPT_DATA_BLOB* pPFX) {
  const ErrorQueueMark errors;
  return decodePfx(pPFX) ? TRUE : FALSE;
}

HCERTSTORE WINAPI PFXImportCertStore(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD /*dwFlags*/) {
  const ErrorQueueMark errors;
  clearStoreError();
  Ossl<PKCS12> p12 = decodePfx(pPFX);
  if (!p12) {
    SetLastError(static_cast<DWORD>(CRYPT_E_BAD_ENCODE));
    return nullptr;
  }
  WorkBudget budget;
  PfxReader reader(budget);
  const ASN1_INTEGER* macCount = nullptr;
  const bool hasMac = PKCS12_mac_present(p12.get()) == 1;
  if (hasMac) PKCS12_get0_mac(nullptr, nullptr, nullptr, &macCount, p12.get());
  std::string password =
      szPassword ? utf16ToUtf8(szPassword, utf16Length(szPassword)) : std::string();
  // An empty password may have been applied as none at all, as Windows does: that is a second
  // MAC derivation, admitted with the others before any runs.
  const bool twoMacTries = hasMac && password.empty();
  if ((hasMac && !budget.admitMac(macCount)) || (twoMacTries && !budget.admitMac(macCount)) ||
      !reader.admitVisible(p12.get())) {
    OPENSSL_cleanse(password.data(), password.size());
    return nullptr;
  }
  const char* pass = password.c_str();
  int length = static_cast<int>(password.size());
  bool macOk = !hasMac || PKCS12_verify_mac(p12.get(), pass, length) == 1;
  if (!macOk && twoMacTries && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1) {
    macOk = true;
    pass = nullptr;
  }
  PfxContents contents;
  bool ok = macOk;
  if (!macOk) {
    SetLastError(ERROR_INVALID_PASSWORD);  // the MAC says so
  } else {
    reader.usePassword(pass, length, hasMac);
    ok = reader.read(p12.get(), contents);
  }
  OPENSSL_cleanse(password.data(), password.size());
  if (!ok) return nullptr;
  std::vector<X509*> all;
  for (const Ossl<X509>& x : contents.certs) all.push_back(x.get());
  HCERTSTORE store = memoryStoreOf(all);
  std::vector<bool> matched(contents.keys.size(), false);
  {
    std::lock_guard<std::recursive_mutex> lock(certLock());
    for (CertContextImpl* c : liveStore(store)->certs) {
      for (std::size_t k = 0; k < contents.keys.size(); ++k) {
        X509* x509 = x509Of(c);
        if (x509 != nullptr && X509_check_private_key(x509, contents.keys[k].key.get()) == 1) {
          c->privateKey = contents.keys[k].key;
          matched[k] = true;
        }
      }
    }
  }
  for (std::size_t k = 0; k < contents.keys.size(); ++k) {
    if (!matched[k]) {
      CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG);
      unmatchedKey(contents.keys[k], k, contents.keys.size());
      return nullptr;
    }
  }
  return store;
}
