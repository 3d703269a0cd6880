// SPDX-License-Identifier: Apache-2.0
// Finding the certificate that a signed message names: CERT_FIND_CERT_ID (issuer and serial,
// key identifier, thumbprint), CERT_FIND_SUBJECT_CERT and CertGetSubjectCertificateFromStore.
// Names are compared as encoded: a certificate whose issuer only prints alike is another's.
#include "TestCerts.h"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <string>
#include <vector>

using namespace telkoda::test;

namespace {

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// A memory store that the test fills; closed at the end.
class MemoryStore {
 public:
  MemoryStore() : store_(CertOpenStore(CERT_STORE_PROV_MEMORY, kEncoding, 0, 0, nullptr)) {}
  ~MemoryStore() { CertCloseStore(store_, 0); }
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;
  HCERTSTORE get() const { return store_; }
  void add(X509* x) {
    const std::vector<BYTE> bytes = der(x);
    ASSERT_TRUE(CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, bytes.data(),
                                                 DWORD(bytes.size()), CERT_STORE_ADD_ALWAYS,
                                                 nullptr));
  }

 private:
  HCERTSTORE store_;
};

// The certificate's DER, or empty for none; frees the context.
std::vector<BYTE> derOf(PCCERT_CONTEXT c) {
  if (c == nullptr) return {};
  std::vector<BYTE> bytes(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
  CertFreeCertificateContext(c);
  return bytes;
}

std::vector<BYTE> encodedIssuer(X509* x) {
  unsigned char* p = nullptr;
  const int n = i2d_X509_NAME(X509_get_issuer_name(x), &p);
  std::vector<BYTE> bytes(p, p + n);
  OPENSSL_free(p);
  return bytes;
}

// A certificate with a subject key identifier extension of these bytes, signed again by `key`.
CertPtr withKeyId(CertPtr x, const std::vector<BYTE>& keyId, EVP_PKEY* key) {
  ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(id, keyId.data(), int(keyId.size()));
  X509_add1_ext_i2d(x.get(), NID_subject_key_identifier, id, 0, X509V3_ADD_DEFAULT);
  ASN1_OCTET_STRING_free(id);
  X509_sign(x.get(), key, EVP_sha256());
  return x;
}

class WinapiCertFindById : public ::testing::Test {
 protected:
  void SetUp() override {
    // The signer's issuer and two whose names print alike: another case, another DN.
    root_ = makeCert({{{"CN", "V5 Root"}}, 0x50, -1, 365, true, 0});
    lowerRoot_ = makeCert({{{"CN", "v5 root"}}, 0x50, -1, 365, true, 2});
    elsewhereRoot_ = makeCert({{{"CN", "V5 Root"}, {"O", "Elsewhere"}}, 0x50, -1, 365, true, 2});
    signer_ = makeCert({{{"CN", "Real Signer"}}, 0x77, -1, 365, false, 1}, root_.get(), testKey(0));
    lowerTwin_ = makeCert({{{"CN", "Chief Notary"}}, 0x77, -1, 365, false, 2}, lowerRoot_.get(),
                          testKey(2));
    elsewhereTwin_ = makeCert({{{"CN", "Chief Notary"}}, 0x77, -1, 365, false, 2},
                              elsewhereRoot_.get(), testKey(2));
    // The twins come first: a search that stops at a name that prints alike finds one of them.
    store_.add(lowerTwin_.get());
    store_.add(elsewhereTwin_.get());
    store_.add(signer_.get());
    issuer_ = encodedIssuer(signer_.get());
  }
  PCCERT_CONTEXT findId(const CERT_ID& id) {
    return CertFindCertificateInStore(store_.get(), kEncoding, 0, CERT_FIND_CERT_ID, &id, nullptr);
  }
  CERT_ID issuerSerial(std::vector<BYTE>& issuer, std::vector<BYTE>& serial) {
    CERT_ID id{};
    id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
    id.IssuerSerialNumber.Issuer = CERT_NAME_BLOB{DWORD(issuer.size()), issuer.data()};
    id.IssuerSerialNumber.SerialNumber = CRYPT_INTEGER_BLOB{DWORD(serial.size()), serial.data()};
    return id;
  }

  CertPtr root_, lowerRoot_, elsewhereRoot_, signer_, lowerTwin_, elsewhereTwin_;
  MemoryStore store_;
  std::vector<BYTE> issuer_;
};

TEST_F(WinapiCertFindById, IssuerAndSerialFindTheCertificateWhoseIssuerIsEncodedTheSame) {
  struct Case {
    const char* name;
    std::vector<BYTE> serial;  // least significant byte first
    bool found;
  };
  const Case cases[] = {
      {"the serial", {0x77}, true},
      // Integers compare as numbers: high zero bytes say nothing.
      {"the serial with a high zero byte", {0x77, 0x00}, true},
      {"another serial", {0x78}, false},
      {"no serial", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> serial = c.serial;
    const CERT_ID id = issuerSerial(issuer_, serial);
    const std::vector<BYTE> found = derOf(findId(id));
    EXPECT_EQ(found, c.found ? der(signer_.get()) : std::vector<BYTE>());
    if (!c.found) {
      EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_NOT_FOUND));
    }
  }
  // Each twin is found by its own issuer's encoding, never by the signer's.
  for (X509* twin : {lowerTwin_.get(), elsewhereTwin_.get()}) {
    std::vector<BYTE> issuer = encodedIssuer(twin);
    std::vector<BYTE> serial{0x77};
    EXPECT_EQ(derOf(findId(issuerSerial(issuer, serial))), der(twin));
  }
}

TEST_F(WinapiCertFindById, SubjectCertFindsByTheIssuerAndSerialOfACertInfo) {
  std::vector<BYTE> serial{0x77};
  CERT_INFO info{};
  info.Issuer = CERT_NAME_BLOB{DWORD(issuer_.size()), issuer_.data()};
  info.SerialNumber = CRYPT_INTEGER_BLOB{DWORD(serial.size()), serial.data()};
  EXPECT_EQ(derOf(CertGetSubjectCertificateFromStore(store_.get(), kEncoding, &info)),
            der(signer_.get()));
  EXPECT_EQ(derOf(CertFindCertificateInStore(store_.get(), kEncoding, 0, CERT_FIND_SUBJECT_CERT,
                                             &info, nullptr)),
            der(signer_.get()));
  std::vector<BYTE> lower = encodedIssuer(lowerTwin_.get());
  info.Issuer = CERT_NAME_BLOB{DWORD(lower.size()), lower.data()};
  EXPECT_EQ(derOf(CertGetSubjectCertificateFromStore(store_.get(), kEncoding, &info)),
            der(lowerTwin_.get()));
  serial[0] = 0x78;
  EXPECT_EQ(CertGetSubjectCertificateFromStore(store_.get(), kEncoding, &info), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_NOT_FOUND));
  EXPECT_EQ(CertGetSubjectCertificateFromStore(store_.get(), kEncoding, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(E_INVALIDARG));
}

TEST_F(WinapiCertFindById, KeyIdentifierIsTheExtensionElseTheSha1OfThePublicKeyInfo) {
  const std::vector<BYTE> keyId{0x0a, 0x0b, 0x0c, 0x0d};
  CertPtr named = withKeyId(makeCert({{{"CN", "Key Id Signer"}}, 0x90, -1, 365, false, 3},
                                     root_.get(), testKey(0)),
                            keyId, testKey(0));
  store_.add(named.get());
  CERT_ID id{};
  id.dwIdChoice = CERT_ID_KEY_IDENTIFIER;
  std::vector<BYTE> wanted = keyId;
  id.KeyId = CRYPT_HASH_BLOB{DWORD(wanted.size()), wanted.data()};
  EXPECT_EQ(derOf(findId(id)), der(named.get()));
  // The signer has no such extension: its key identifier is the SHA-1 of its public key info.
  unsigned char* spki = nullptr;
  const int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(signer_.get()), &spki);
  std::vector<BYTE> sha1(20);
  unsigned int size = 0;
  EVP_Digest(spki, std::size_t(n), sha1.data(), &size, EVP_sha1(), nullptr);
  OPENSSL_free(spki);
  id.KeyId = CRYPT_HASH_BLOB{DWORD(sha1.size()), sha1.data()};
  EXPECT_EQ(derOf(findId(id)), der(signer_.get()));
  wanted[0] ^= 1;
  id.KeyId = CRYPT_HASH_BLOB{DWORD(wanted.size()), wanted.data()};
  EXPECT_EQ(findId(id), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_NOT_FOUND));
}

TEST_F(WinapiCertFindById, ThumbprintFindsAndAnUnknownChoiceFindsNothing) {
  std::vector<BYTE> sha1(20);
  unsigned int size = 0;
  X509_digest(elsewhereTwin_.get(), EVP_sha1(), sha1.data(), &size);
  CERT_ID id{};
  id.dwIdChoice = CERT_ID_SHA1_HASH;
  id.HashId = CRYPT_HASH_BLOB{DWORD(sha1.size()), sha1.data()};
  EXPECT_EQ(derOf(findId(id)), der(elsewhereTwin_.get()));
  id.dwIdChoice = 9;
  EXPECT_EQ(findId(id), nullptr);
  EXPECT_EQ(CertFindCertificateInStore(store_.get(), kEncoding, 0, CERT_FIND_CERT_ID, nullptr,
                                       nullptr),
            nullptr);
}

}  // namespace
