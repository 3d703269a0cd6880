// SPDX-License-Identifier: Apache-2.0
// Certificates and keys made with OpenSSL for the tests.
#ifndef TELKODA_TESTS_WINAPI_TESTCERTS_H
#define TELKODA_TESTS_WINAPI_TESTCERTS_H

#include <windows.h>
#undef X509_NAME

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace telkoda::test {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// One of a few RSA-2048 keys made once per run.
EVP_PKEY* testKey(int which);
// An EC key on the named curve ("P-256", "P-384"), made once per run.
EVP_PKEY* testEcKey(const std::string& curve);

struct CertSpec {
  std::vector<std::pair<std::string, std::string>> subject;  // field, value
  long serial = 1;
  int notBeforeDays = -1;
  int notAfterDays = 365;
  bool ca = false;
  int key = 0;
  EVP_PKEY* subjectKey = nullptr;  // instead of testKey(key)
  const char* digest = "SHA256";   // of the issuer's signature
};

// Signed by the issuer (certificate and key) or, without one, by itself.
CertPtr makeCert(const CertSpec& spec, X509* issuer = nullptr, EVP_PKEY* issuerKey = nullptr);
std::vector<BYTE> der(X509* x);
std::string pem(X509* x);
std::string keyPem(EVP_PKEY* key);

// Adds a certificate to a user store through CertOpenStore; with a key,
// writes the key file as the store layout says.
void addToUserStore(const char16_t* store, X509* cert, EVP_PKEY* key = nullptr);

}  // namespace telkoda::test

#endif
