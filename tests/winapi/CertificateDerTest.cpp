// SPDX-License-Identifier: Apache-2.0
// Certificate contexts are filled from the certificate's DER by a reader of their own: what it
// gives is what OpenSSL's parse gives, and hostile bytes end in a failure, never past the buffer.
#include "TestCerts.h"

#include <gtest/gtest.h>

#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <ostream>

#include "TestSupport.h"

using namespace telkoda::test;

namespace {

std::vector<BYTE> bytesOf(const CRYPT_DATA_BLOB& blob) {
  return std::vector<BYTE>(blob.pbData, blob.pbData + blob.cbData);
}

std::string oidOf(const ASN1_OBJECT* object) {
  char text[128];
  OBJ_obj2txt(text, sizeof text, object, 1);
  return text;
}

std::vector<BYTE> derOf(const X509_NAME* name) {
  unsigned char* p = nullptr;
  const int n = i2d_X509_NAME(name, &p);
  std::vector<BYTE> out(p, p + n);
  OPENSSL_free(p);
  return out;
}

// Ticks of 100 ns since 1601 of an ASN.1 time, through OpenSSL.
std::uint64_t ticksOf(const ASN1_TIME* time) {
  int days = 0, seconds = 0;
  ASN1_TIME* epoch = ASN1_TIME_set(nullptr, 0);
  ASN1_TIME_diff(&days, &seconds, epoch, time);
  ASN1_TIME_free(epoch);
  return (static_cast<std::uint64_t>(days) * 86400 + static_cast<std::uint64_t>(seconds) +
          11644473600ULL) *
         10000000ULL;
}

std::uint64_t ticksOf(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

struct FieldCase {
  const char* name;
  CertPtr (*make)();
};

void PrintTo(const FieldCase& c, std::ostream* os) {
  *os << c.name;
}

class WinapiCertificateDer : public ::testing::TestWithParam<FieldCase> {};

TEST_P(WinapiCertificateDer, FillsTheInfoAsOpenSslReadsTheCertificate) {
  CertPtr x = GetParam().make();
  ASSERT_NE(x, nullptr);
  const std::vector<BYTE> encoded = der(x.get());
  PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, encoded.data(),
                                                  static_cast<DWORD>(encoded.size()));
  ASSERT_NE(c, nullptr);
  const CERT_INFO& info = *c->pCertInfo;
  EXPECT_EQ(info.dwVersion, static_cast<DWORD>(X509_get_version(x.get())));
  const ASN1_INTEGER* serial = X509_get0_serialNumber(x.get());
  std::vector<BYTE> msbFirst(ASN1_STRING_get0_data(serial),
                             ASN1_STRING_get0_data(serial) + ASN1_STRING_length(serial));
  std::vector<BYTE> lsbFirst = bytesOf(info.SerialNumber);
  std::reverse(lsbFirst.begin(), lsbFirst.end());
  while (lsbFirst.size() > 1 && lsbFirst[0] == 0) lsbFirst.erase(lsbFirst.begin());  // sign byte
  EXPECT_EQ(lsbFirst, msbFirst);
  EXPECT_EQ(std::string(info.SignatureAlgorithm.pszObjId),
            oidOf(X509_get0_tbs_sigalg(x.get())->algorithm));
  EXPECT_EQ(bytesOf(info.Issuer), derOf(X509_get_issuer_name(x.get())));
  EXPECT_EQ(bytesOf(info.Subject), derOf(X509_get_subject_name(x.get())));
  EXPECT_EQ(ticksOf(info.NotBefore), ticksOf(X509_get0_notBefore(x.get())));
  EXPECT_EQ(ticksOf(info.NotAfter), ticksOf(X509_get0_notAfter(x.get())));
  ASN1_OBJECT* keyOid = nullptr;
  const unsigned char* keyBytes = nullptr;
  int keyLength = 0;
  X509_PUBKEY_get0_param(&keyOid, &keyBytes, &keyLength, nullptr, X509_get_X509_PUBKEY(x.get()));
  EXPECT_EQ(std::string(info.SubjectPublicKeyInfo.Algorithm.pszObjId), oidOf(keyOid));
  const CRYPT_BIT_BLOB& key = info.SubjectPublicKeyInfo.PublicKey;
  EXPECT_EQ(std::vector<BYTE>(key.pbData, key.pbData + key.cbData),
            std::vector<BYTE>(keyBytes, keyBytes + keyLength));
  ASSERT_EQ(info.cExtension, static_cast<DWORD>(X509_get_ext_count(x.get())));
  for (int i = 0; i < X509_get_ext_count(x.get()); ++i) {
    X509_EXTENSION* e = X509_get_ext(x.get(), i);
    const CERT_EXTENSION& ours = info.rgExtension[i];
    EXPECT_EQ(std::string(ours.pszObjId), oidOf(X509_EXTENSION_get_object(e)));
    EXPECT_EQ(ours.fCritical != FALSE, X509_EXTENSION_get_critical(e) != 0);
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(e);
    EXPECT_EQ(bytesOf(ours.Value),
              std::vector<BYTE>(ASN1_STRING_get0_data(value),
                                ASN1_STRING_get0_data(value) + ASN1_STRING_length(value)));
  }
  CertFreeCertificateContext(c);
}

CertPtr v1WithoutExtensions() {
  CertPtr x(X509_new());
  X509_set_version(x.get(), 0);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 0x80);  // a sign byte in the DER
  X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("V1"), -1, -1, 0);
  X509_set_issuer_name(x.get(), X509_get_subject_name(x.get()));
  X509_set_pubkey(x.get(), testKey(0));
  X509_sign(x.get(), testKey(0), EVP_sha256());
  return x;
}

CertPtr caWithExtensionsAfter2050() {
  CertSpec spec{{{"CN", "Far CA"}, {"O", "Org"}}, 0x0102030405060708L, -1, 365 * 40, true, 1};
  return makeCert(spec);  // 2066 is a GeneralizedTime
}

CertPtr ecLeaf() {
  return makeCert({{{"CN", "EC Leaf"}}, 7, -1, 30, false, 0, testEcKey("P-256")},
                  caWithExtensionsAfter2050().get(), testKey(1));
}

INSTANTIATE_TEST_SUITE_P(Certificates, WinapiCertificateDer,
                         ::testing::Values(FieldCase{"V1WithoutExtensions", v1WithoutExtensions},
                                           FieldCase{"CaAfter2050", caWithExtensionsAfter2050},
                                           FieldCase{"EcLeaf", ecLeaf}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every cut and every changed byte of a certificate: a context is made or refused, and whatever
// is made answers its names and properties from inside its own bytes (the sanitizer build
// watches the reads).
TEST(WinapiCertificateDerHostile, CutAndChangedCertificatesFailCleanly) {
  const std::vector<BYTE> good = der(caWithExtensionsAfter2050().get());
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, good.data(), static_cast<DWORD>(cut)),
              nullptr)
        << cut;
  }
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (const BYTE change : {0x01, 0x80, 0xFF}) {
      std::vector<BYTE> bad = good;
      bad[at] ^= change;
      PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, bad.data(),
                                                      static_cast<DWORD>(bad.size()));
      if (c == nullptr) continue;
      WCHAR name[256];
      CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
      CertGetNameStringW(c, CERT_NAME_EMAIL_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, name, 256);
      BYTE sha1[20];
      DWORD size = sizeof sha1;
      EXPECT_TRUE(CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, sha1, &size));
      CertFreeCertificateContext(c);
    }
  }
}

}  // namespace
