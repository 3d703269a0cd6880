// SPDX-License-Identifier: Apache-2.0
#include "OpenSsl.h"

#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <mutex>

namespace telkoda::winapi {

namespace {

// The stand-in's own library context, with OpenSSL's default provider in it from the start and
// the legacy one once RC4, RC2 or DES is asked for. The application's default context is never
// used: nothing is loaded into it and its configuration is not changed, so that what the
// application fetches there is what it set up, before the stand-in's first call and after it.
// (OpenSSL itself reads its configuration file once, at the first digest or cipher started in
// any context, as the application's own first use would.)
// Kept for the life of the process, never freed: certificates parsed in it stay in the parse
// cache, keys and parses in it are held by certificate contexts that the application may keep
// to its end, and OpenSSL's own clean-up at exit may already have run when a library's
// destructors do.
struct OwnContext {
  OSSL_LIB_CTX* ctx = nullptr;
  OSSL_PROVIDER* defaultProvider = nullptr;
  OSSL_PROVIDER* legacyProvider = nullptr;
  std::once_flag legacyOnce;
};

OwnContext& ownContext() {
  static OwnContext* const own = [] {
    auto* made = new OwnContext;
    made->ctx = OSSL_LIB_CTX_new();
    // Without a context of its own (no memory) nothing is loaded: loading into a null context
    // would load into the application's.
    if (made->ctx != nullptr) made->defaultProvider = OSSL_PROVIDER_load(made->ctx, "default");
    return made;
  }();
  return *own;
}

void loadLegacyProvider() {
  OwnContext& own = ownContext();
  std::call_once(own.legacyOnce, [&own] {
    if (own.ctx != nullptr) own.legacyProvider = OSSL_PROVIDER_load(own.ctx, "legacy");
  });
}

}  // namespace

OSSL_LIB_CTX* libCtx() {
  return ownContext().ctx;
}

Ossl<EVP_CIPHER> fetchCipher(const char* name) {
  if (name == nullptr) return nullptr;
  // The failed first fetch leaves no error behind in the thread's queue, which is the
  // application's too; errors queued before stay as they were.
  ERR_set_mark();
  Ossl<EVP_CIPHER> cipher(EVP_CIPHER_fetch(libCtx(), name, nullptr));
  if (!cipher) {
    ERR_pop_to_mark();
    loadLegacyProvider();
    cipher.reset(EVP_CIPHER_fetch(libCtx(), name, nullptr));
  } else {
    ERR_clear_last_mark();
  }
  return cipher;
}

void ensureCipher(const char* name) {
  fetchCipher(name);
}

Ossl<X509> decodeX509(const unsigned char** p, long length) {
  return decodeInto(X509_new_ex(libCtx(), nullptr), d2i_X509, p, length);
}

Ossl<PKCS7> decodePkcs7(const unsigned char** p, long length) {
  return decodeInto(PKCS7_new_ex(libCtx(), nullptr), d2i_PKCS7, p, length);
}

Ossl<PKCS12> decodePkcs12(const unsigned char** p, long length) {
  // The context sits on the outer content, which decoding fills in place; the safes and the
  // MAC are worked on there.
  return decodeInto(PKCS12_init_ex(NID_pkcs7_data, libCtx(), nullptr), d2i_PKCS12, p, length);
}

bool randomBytes(unsigned char* buffer, std::size_t size) {
  return RAND_bytes_ex(libCtx(), buffer, size, 0) == 1;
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
  // OBJ_obj2txt returns the full length even when it cuts the text, so 127 characters fit and 128
  // give an empty string.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace telkoda::winapi
