// SPDX-License-Identifier: Apache-2.0
#include "OpenSsl.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include <mutex>

namespace telkoda::winapi {

OSSL_LIB_CTX* libCtx() {
  return nullptr;  // the process's default context: what OpenSSL's own parsing uses as well
}

namespace {

// Loaded for the life of the process and never unloaded; the default provider stays with the
// legacy one.
OSSL_PROVIDER* g_loaded[2] = {};

void loadLegacyProvider() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_loaded[0] = OSSL_PROVIDER_try_load(libCtx(), "default", 1);
    g_loaded[1] = OSSL_PROVIDER_load(libCtx(), "legacy");
  });
}

}  // namespace

Ossl<EVP_CIPHER> fetchCipher(const char* name) {
  if (name == nullptr) return nullptr;
  Ossl<EVP_CIPHER> cipher(EVP_CIPHER_fetch(libCtx(), name, nullptr));
  if (!cipher) {
    ERR_clear_error();
    loadLegacyProvider();
    cipher.reset(EVP_CIPHER_fetch(libCtx(), name, nullptr));
  }
  return cipher;
}

void ensureCipher(const char* name) {
  fetchCipher(name);
}

const char* digestNameForAlgId(unsigned int algId) {
  switch (algId) {
    case 0x8003:
      return "MD5";
    case 0x8004:
      return "SHA1";
    case 0x800c:
      return "SHA256";
    case 0x800d:
      return "SHA384";
    case 0x800e:
      return "SHA512";
    default:
      return nullptr;
  }
}

const char* digestNameForOid(const std::string& oid) {
  struct Entry {
    const char* oid;
    const char* digest;
  };
  static const Entry kEntries[] = {
      {"1.2.840.113549.2.5", "MD5"},
      {"1.2.840.113549.1.1.4", "MD5"},
      {"1.3.14.3.2.26", "SHA1"},
      {"1.2.840.113549.1.1.5", "SHA1"},
      {"1.3.14.3.2.29", "SHA1"},
      {"2.16.840.1.101.3.4.2.1", "SHA256"},
      {"1.2.840.113549.1.1.11", "SHA256"},
      {"2.16.840.1.101.3.4.2.2", "SHA384"},
      {"1.2.840.113549.1.1.12", "SHA384"},
      {"2.16.840.1.101.3.4.2.3", "SHA512"},
      {"1.2.840.113549.1.1.13", "SHA512"},
      // ECDSA signature algorithms name their digest as the RSA ones do.
      {"1.2.840.10045.4.1", "SHA1"},
      {"1.2.840.10045.4.3.2", "SHA256"},
      {"1.2.840.10045.4.3.3", "SHA384"},
      {"1.2.840.10045.4.3.4", "SHA512"},
  };
  for (const Entry& e : kEntries) {
    if (oid == e.oid) return e.digest;
  }
  return nullptr;
}

Ossl<EVP_MD> fetchDigest(const char* name) {
  if (name == nullptr) return nullptr;
  return Ossl<EVP_MD>(EVP_MD_fetch(libCtx(), name, nullptr));
}

std::string oidText(const ASN1_OBJECT* object) {
  char buffer[128];
  const int n = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace telkoda::winapi
