// SPDX-License-Identifier: Apache-2.0
#include "TestCerts.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sys/stat.h>

#include "TestSupport.h"

namespace telkoda::test {

// Makes RSA and EC keys, builds signed X.509 certificates from a CertSpec, encodes them and puts
// them into a current-user system store. The keys sit in function-local statics and are lent as
// raw pointers, so callers must not free them, while makeCert hands its certificate over. `which`
// must be 0 to 3, the size of the array. addToUserStore with a key needs TELKODA_CERT_STORES set
// first.
EVP_PKEY* testKey(int which) {
  static KeyPtr keys[4];
  if (!keys[which]) keys[which].reset(EVP_RSA_gen(2048));
  return keys[which].get();
}

EVP_PKEY* testEcKey(const std::string& curve) {
  static std::map<std::string, KeyPtr> keys;
  // operator[] inserts an empty pointer for a new curve, and the reference lets the reset fill
  // that same map entry.
  KeyPtr& key = keys[curve];
  if (!key) key.reset(EVP_EC_gen(curve.c_str()));
  return key.get();
}

CertPtr makeCert(const CertSpec& spec, X509* issuer, EVP_PKEY* issuerKey) {
  CertPtr x(X509_new());
  // The field counts from zero, so 2 means X.509 v3, which extensions need.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), spec.serial);
  // Days become seconds from now: the default -1 gives -86400, so the certificate is already
  // valid.
  X509_gmtime_adj(X509_getm_notBefore(x.get()), static_cast<long>(spec.notBeforeDays) * 86400);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), static_cast<long>(spec.notAfterDays) * 86400);
  ::X509_NAME* name = X509_get_subject_name(x.get());
  for (const auto& [field, value] : spec.subject) {
    X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
  }
  // A self-signed certificate reuses its own subject, so the name entries must be added before
  // this copy.
  X509_set_issuer_name(x.get(), issuer ? X509_get_subject_name(issuer) : name);
  EVP_PKEY* key = spec.subjectKey != nullptr ? spec.subjectKey : testKey(spec.key);
  X509_set_pubkey(x.get(), key);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer ? issuer : x.get(), x.get(), nullptr, nullptr, 0);
  X509_EXTENSION* bc = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints,
                                           spec.ca ? "critical,CA:TRUE" : "CA:FALSE");
  X509_add_ext(x.get(), bc, -1);
  X509_EXTENSION_free(bc);
  // The signature covers all fields above, so it comes last. Pass issuer and issuerKey together,
  // since a missing issuerKey means the subject's own key signs.
  X509_sign(x.get(), issuerKey ? issuerKey : key, EVP_get_digestbyname(spec.digest));
  return x;
}

std::vector<BYTE> der(X509* x) {
  const int n = i2d_X509(x, nullptr);
  std::vector<BYTE> out(static_cast<std::size_t>(n));
  // i2d_X509 advances the pointer it is given, hence a copy.
  unsigned char* p = out.data();
  i2d_X509(x, &p);
  return out;
}

std::string pem(X509* x) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // The data belongs to the BIO, so it is copied out before BIO_free.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string keyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher is given, so the PKCS #8 key is written unencrypted.
  PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

void addToUserStore(const char16_t* storeName, X509* cert, EVP_PKEY* key) {
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, storeName);
  const std::vector<BYTE> bytes = der(cert);
  PCCERT_CONTEXT context = nullptr;
  CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, bytes.data(),
                                   static_cast<DWORD>(bytes.size()), CERT_STORE_ADD_ALWAYS,
                                   &context);
  if (key != nullptr && context != nullptr) {
    BYTE sha1[20];
    DWORD size = 20;
    CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, sha1, &size);
    const std::string folder =
        std::string(std::getenv("TELKODA_CERT_STORES")) + "/" + narrow(storeName);
    // The name is 40 lower-case hex digits of the certificate's SHA-1, then ".key".
    const std::string path = folder + "/" + hex(sha1, 20) + ".key";
    writeFile(path, keyPem(key));
    chmod(path.c_str(), 0600);
  }
  CertFreeCertificateContext(context);
  CertCloseStore(store, 0);
}

}  // namespace telkoda::test
