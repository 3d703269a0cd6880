// SPDX-License-Identifier: Apache-2.0
// OpenSSL underneath the CryptoAPI: a library context of the stand-in's own, which every
// fetch, parse, key and store operation of the stand-in names, so that the application's
// default context stays as the application set it up; the legacy provider joins the
// stand-in's context only once RC4, RC2 or DES is asked for. RAII owners for every OpenSSL
// object the stand-in holds.
#ifndef TELKODA_WINAPI_OPENSSL_H
#define TELKODA_WINAPI_OPENSSL_H

// wincrypt.h names a structure type X509_NAME, as OpenSSL names its own type;
// the stand-in's sources use OpenSSL's and spell the structure type as a value.
#include <wincrypt.h>
#undef X509_NAME
constexpr unsigned long kX509NameStructType = 7;

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

namespace telkoda::winapi {

// The stand-in's library context, made on first use and kept for the process; pass it with a
// null property query to every OpenSSL call that takes one.
OSSL_LIB_CTX* libCtx();

struct OsslFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(EVP_MD* p) const { EVP_MD_free(p); }
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
  void operator()(EVP_CIPHER* p) const { EVP_CIPHER_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_NAME* p) const { X509_NAME_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_CRL* p) const { X509_CRL_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(X509_ATTRIBUTE* p) const { X509_ATTRIBUTE_free(p); }
  void operator()(X509_ALGOR* p) const { X509_ALGOR_free(p); }
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
  void operator()(PKCS7* p) const { PKCS7_free(p); }
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
  void operator()(PKCS12* p) const { PKCS12_free(p); }
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
  void operator()(BIO* p) const { BIO_free_all(p); }
  void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
  // Octet strings, integers, times and bit strings are all ASN1_STRING.
  void operator()(ASN1_STRING* p) const { ASN1_STRING_free(p); }
  void operator()(ASN1_TYPE* p) const { ASN1_TYPE_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(BASIC_CONSTRAINTS* p) const { BASIC_CONSTRAINTS_free(p); }
  void operator()(X509_PUBKEY* p) const { X509_PUBKEY_free(p); }
  void operator()(PBEPARAM* p) const { PBEPARAM_free(p); }
  void operator()(PBE2PARAM* p) const { PBE2PARAM_free(p); }
  void operator()(PBKDF2PARAM* p) const { PBKDF2PARAM_free(p); }
  void operator()(SCRYPT_PARAMS* p) const { SCRYPT_PARAMS_free(p); }
  void operator()(RSA_PSS_PARAMS* p) const { RSA_PSS_PARAMS_free(p); }
};

template <class T>
using Ossl = std::unique_ptr<T, OsslFree>;

// A digest by CryptoAPI algorithm identifier or by object identifier text
// (a digest or a signature algorithm, mapped as CryptoAPI maps it); nullptr
// when unknown.
const char* digestNameForAlgId(unsigned int algId);
const char* digestNameForOid(const std::string& oid);
Ossl<EVP_MD> fetchDigest(const char* name);
// A cipher by OpenSSL name; one that the default provider lacks (RC4, RC2, DES) loads the legacy
// provider first, which costs a module load that nothing else needs. nullptr when unknown.
Ossl<EVP_CIPHER> fetchCipher(const char* name);
// Makes a cipher available to OpenSSL's own fetches in the library context (PKCS #12 decryption).
void ensureCipher(const char* name);

// OpenSSL's parse of DER into an object made in the stand-in's context (X509_new_ex,
// PKCS7_new_ex, PKCS12_init_ex), so that what the object does later (digests, signature
// checks, the keys it carries) is done there too. `p` moves past what was read, as with d2i;
// nullptr when the bytes do not parse.
template <class T>
Ossl<T> decodeInto(T* fresh, T* (*d2i)(T**, const unsigned char**, long), const unsigned char** p,
                   long length) {
  if (fresh == nullptr) return nullptr;
  T* object = fresh;
  if (d2i(&object, p, length) == nullptr) {
    Ossl<T> leftover(object);  // OpenSSL frees the object on failure and leaves nullptr here
    return nullptr;
  }
  return Ossl<T>(object);
}
Ossl<X509> decodeX509(const unsigned char** p, long length);
Ossl<PKCS7> decodePkcs7(const unsigned char** p, long length);
Ossl<PKCS12> decodePkcs12(const unsigned char** p, long length);

// Random bytes from the stand-in's context; false when it has none to give.
bool randomBytes(unsigned char* buffer, std::size_t size);

// DER of an OpenSSL object through its i2d function.
template <class T>
std::vector<unsigned char> toDer(const T* object, int (*i2d)(const T*, unsigned char**)) {
  std::vector<unsigned char> out;
  const int n = i2d(object, nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<std::size_t>(n));
  unsigned char* p = out.data();
  i2d(object, &p);
  return out;
}

// Keeps the calling thread's OpenSSL error queue, which is the application's too, as a call of
// the stand-in found it: what the call's work puts there is dropped when the call returns, and
// what was queued before stays, marks included. One at the top of each Win32 call that reaches
// OpenSSL; they nest.
class ErrorQueueMark {
 public:
  ErrorQueueMark() { ERR_set_mark(); }
  ~ErrorQueueMark() { ERR_pop_to_mark(); }
  ErrorQueueMark(const ErrorQueueMark&) = delete;
  ErrorQueueMark& operator=(const ErrorQueueMark&) = delete;
};

// Object identifier in dotted form.
std::string oidText(const ASN1_OBJECT* object);

}  // namespace telkoda::winapi

#endif
