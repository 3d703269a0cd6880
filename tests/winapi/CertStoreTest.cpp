// SPDX-License-Identifier: Apache-2.0
// Certificate stores on disk, contexts and names.
#include "TestCerts.h"

#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <ostream>
#include <sys/stat.h>

#include "StoreTestSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace telkoda::test;

namespace {

constexpr DWORD code(HRESULT hr) {
  return static_cast<DWORD>(hr);
}

HCERTSTORE openUser(const char16_t* name) {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                       CERT_SYSTEM_STORE_CURRENT_USER, name);
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

std::string displayName(PCCERT_CONTEXT c, DWORD flags = 0) {
  WCHAR buffer[256];
  CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, buffer, 256);
  return narrow(buffer);
}

TEST(WinapiCertStore, LayoutModesAndOrderOfAddition) {
  TempCertStores stores;
  fs::remove(stores.root());  // the store opening makes the root itself
  CertPtr a = makeCert({{{"CN", "Alpha"}}, 10});
  CertPtr b = makeCert({{{"CN", "Beta"}}, 11, -1, 365, false, 1});
  addToUserStore(u"MY", b.get());
  addToUserStore(u"my", a.get());  // the same store, found without regard to case
  EXPECT_EQ(modeOf(stores.root()), 0700u);
  ASSERT_TRUE(fs::is_directory(stores.root() / "MY"));
  EXPECT_FALSE(fs::exists(stores.root() / "my"));
  EXPECT_EQ(modeOf(stores.root() / "MY"), 0700u);
  const std::vector<std::string> files = storeFiles(stores.root() / "MY");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].substr(0, 9), "00000001-");
  EXPECT_EQ(files[1].substr(0, 9), "00000002-");
  EXPECT_EQ(files[0].size(), 8u + 1 + 40 + 4);

  HCERTSTORE store = openUser(u"My");
  ASSERT_NE(store, nullptr);
  std::vector<std::string> order;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(store, c)) {
    order.push_back(displayName(c));
    EXPECT_EQ(c->hCertStore, store);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Beta", "Alpha"}));
  EXPECT_EQ(GetLastError(), code(CRYPT_E_NOT_FOUND));
  EXPECT_TRUE(CertCloseStore(store, 0));
}

TEST(WinapiCertStore, ContextCarriesCertInfoAsWindowsLaysItOut) {
  TempCertStores stores;
  CertPtr x = makeCert({{{"CN", "Serial"}}, 0x01ABCD});
  const std::vector<BYTE> bytes = der(x.get());
  PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, bytes.data(),
                                                  static_cast<DWORD>(bytes.size()));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->cbCertEncoded, bytes.size());
  // Serial least significant byte first.
  ASSERT_EQ(c->pCertInfo->SerialNumber.cbData, 3u);
  EXPECT_EQ(hex(c->pCertInfo->SerialNumber.pbData, 3), "cdab01");
  EXPECT_STREQ(c->pCertInfo->SignatureAlgorithm.pszObjId, szOID_RSA_SHA256RSA);
  EXPECT_EQ(hex(c->pCertInfo->SignatureAlgorithm.Parameters.pbData,
                c->pCertInfo->SignatureAlgorithm.Parameters.cbData),
            "0500");
  EXPECT_EQ(c->pCertInfo->dwVersion, static_cast<DWORD>(CERT_V3));
  WCHAR text[128];
  CertNameToStrW(X509_ASN_ENCODING, &c->pCertInfo->Subject, CERT_X500_NAME_STR, text, 128);
  EXPECT_EQ(narrow(text), "CN=Serial");
  BYTE sha1[20];
  DWORD size = 20;
  ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, sha1, &size));
  unsigned char expected[20];
  unsigned int n = 0;
  X509_digest(x.get(), EVP_sha1(), expected, &n);
  EXPECT_EQ(hex(sha1, 20), hex(expected, 20));
  const FILETIME& nb = c->pCertInfo->NotBefore;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(nb.dwHighDateTime) << 32) | nb.dwLowDateTime;
  const auto unix = static_cast<std::int64_t>((ticks - 116444736000000000ULL) / 10000000ULL);
  EXPECT_NEAR(static_cast<double>(unix), static_cast<double>(std::time(nullptr) - 86400), 120.0);
  EXPECT_TRUE(CertFreeCertificateContext(c));
  EXPECT_FALSE(CertFreeCertificateContext(c));  // already freed: refused, no crash
}

struct DisplayCase {
  std::vector<std::pair<std::string, std::string>> subject;
  const char* expected;
};

void PrintTo(const DisplayCase& c, std::ostream* os) {
  *os << c.expected;
}

class WinapiSimpleDisplayName : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(WinapiSimpleDisplayName, PicksCommonNameThenUnitThenOrganisationThenEmail) {
  CertPtr x = makeCert({GetParam().subject});
  const std::vector<BYTE> bytes = der(x.get());
  PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, bytes.data(),
                                                  static_cast<DWORD>(bytes.size()));
  EXPECT_EQ(displayName(c), GetParam().expected);
  EXPECT_EQ(displayName(c, CERT_NAME_ISSUER_FLAG), GetParam().expected);  // self-issued
  CertFreeCertificateContext(c);
}

INSTANTIATE_TEST_SUITE_P(
    Names, WinapiSimpleDisplayName,
    ::testing::Values(
        DisplayCase{{{"O", "Org"}, {"OU", "Unit"}, {"CN", "Common"}, {"emailAddress", "a@b.c"}},
                    "Common"},
        DisplayCase{{{"O", "Org"}, {"OU", "Unit"}, {"emailAddress", "a@b.c"}}, "Unit"},
        DisplayCase{{{"C", "DE"}, {"O", "Org"}, {"emailAddress", "a@b.c"}}, "Org"},
        DisplayCase{{{"C", "DE"}, {"emailAddress", "a@b.c"}}, "a@b.c"}));

TEST(WinapiCertStore, NameStringSizeQueryAndTruncation) {
  CertPtr x = makeCert({{{"CN", "Truncated Name"}}});
  const std::vector<BYTE> bytes = der(x.get());
  PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, bytes.data(),
                                                  static_cast<DWORD>(bytes.size()));
  EXPECT_EQ(CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0), 15u);
  WCHAR small[6];
  EXPECT_EQ(CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, small, 6), 6u);
  EXPECT_EQ(narrow(small), "Trunc");
  DWORD x500 = CERT_X500_NAME_STR;
  WCHAR rdn[64];
  CertGetNameStringW(c, CERT_NAME_RDN_TYPE, 0, &x500, rdn, 64);
  EXPECT_EQ(narrow(rdn), "CN=Truncated Name");
  CertFreeCertificateContext(c);
}

TEST(WinapiCertStore, FindBySubjectSubstringWithoutCaseAndFreesPrevious) {
  TempCertStores stores;
  CertPtr a = makeCert({{{"O", "Acme"}, {"CN", "Drawing Signer"}}, 1});
  CertPtr b = makeCert({{{"CN", "Other"}}, 2});
  CertPtr c = makeCert({{{"CN", "second drawing signer"}}, 3});
  addToUserStore(u"MY", a.get());
  addToUserStore(u"MY", b.get());
  addToUserStore(u"MY", c.get());
  HCERTSTORE store = openUser(u"MY");
  PCCERT_CONTEXT found =
      CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                 CERT_FIND_SUBJECT_STR_W, u"DRAWING sign", nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(displayName(found), "Drawing Signer");
  found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W,
                                     u"drawing", found);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(displayName(found), "second drawing signer");
  found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W,
                                     u"drawing", found);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(GetLastError(), code(CRYPT_E_NOT_FOUND));
  // "Acme, Drawing Signer" is the simple name string, so the comma joins them.
  found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W,
                                     u"acme, drawing", nullptr);
  EXPECT_NE(found, nullptr);
  CertFreeCertificateContext(found);
  CertCloseStore(store, 0);
}

TEST(WinapiCertStore, FindByThumbprint) {
  TempCertStores stores;
  CertPtr a = makeCert({{{"CN", "First"}}, 1});
  CertPtr b = makeCert({{{"CN", "Second"}}, 2});
  addToUserStore(u"MY", a.get());
  addToUserStore(u"MY", b.get());
  unsigned char sha1[20];
  unsigned int n = 0;
  X509_digest(b.get(), EVP_sha1(), sha1, &n);
  CRYPT_HASH_BLOB hash{20, sha1};
  HCERTSTORE store = openUser(u"MY");
  PCCERT_CONTEXT found =
      CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hash, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(displayName(found), "Second");
  CertFreeCertificateContext(found);
  sha1[0] ^= 1;
  EXPECT_EQ(
      CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hash, nullptr),
      nullptr);
  EXPECT_EQ(GetLastError(), code(CRYPT_E_NOT_FOUND));
  CertCloseStore(store, 0);
}

TEST(WinapiCertStore, AddDispositionsAndDeleteRemoveFiles) {
  TempCertStores stores;
  CertPtr a = makeCert({{{"CN", "Twice"}}});
  addToUserStore(u"MY", a.get(), testKey(0));
  HCERTSTORE store = openUser(u"MY");
  const std::vector<BYTE> bytes = der(a.get());
  EXPECT_FALSE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, bytes.data(),
                                                static_cast<DWORD>(bytes.size()),
                                                CERT_STORE_ADD_NEW, nullptr));
  EXPECT_EQ(GetLastError(), code(CRYPT_E_EXISTS));
  PCCERT_CONTEXT existing = nullptr;
  EXPECT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, bytes.data(),
                                               static_cast<DWORD>(bytes.size()),
                                               CERT_STORE_ADD_USE_EXISTING, &existing));
  ASSERT_NE(existing, nullptr);
  EXPECT_EQ(storeFiles(stores.root() / "MY").size(), 2u);
  EXPECT_TRUE(CertDeleteCertificateFromStore(existing));
  EXPECT_TRUE(storeFiles(stores.root() / "MY").empty());
  EXPECT_EQ(CertEnumCertificatesInStore(store, nullptr), nullptr);
  CertCloseStore(store, 0);
}

TEST(WinapiCertStore, ContextsKeepTheirStoreAliveAfterClose) {
  TempCertStores stores;
  CertPtr a = makeCert({{{"CN", "Kept"}}});
  addToUserStore(u"MY", a.get());
  HCERTSTORE store = openUser(u"MY");
  PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG));
  EXPECT_EQ(displayName(c), "Kept");
  EXPECT_EQ(CertEnumCertificatesInStore(c->hCertStore, c), nullptr);  // frees c, ends the store
}

TEST(WinapiCertStore, ImportedPfxKeyIsStoredBesideItsCertificateWithMode0600) {
  TempCertStores stores;
  CertPtr a = makeCert({{{"CN", "From PFX"}}});
  PKCS12* p12 = PKCS12_create("pw", "name", testKey(0), a.get(), nullptr, 0, 0, 0, 0, 0);
  ASSERT_NE(p12, nullptr);
  std::vector<BYTE> blob(static_cast<std::size_t>(i2d_PKCS12(p12, nullptr)));
  unsigned char* p = blob.data();
  i2d_PKCS12(p12, &p);
  PKCS12_free(p12);
  CRYPT_DATA_BLOB data{static_cast<DWORD>(blob.size()), blob.data()};
  EXPECT_EQ(PFXImportCertStore(&data, u"wrong", 0), nullptr);
  HCERTSTORE pfx = PFXImportCertStore(&data, u"pw", 0);
  ASSERT_NE(pfx, nullptr);
  PCCERT_CONTEXT c = CertEnumCertificatesInStore(pfx, nullptr);
  ASSERT_NE(c, nullptr);
  HCERTSTORE my = openUser(u"MY");
  ASSERT_TRUE(CertAddCertificateContextToStore(my, c, CERT_STORE_ADD_NEW, nullptr));
  BYTE sha1[20];
  DWORD size = 20;
  CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, sha1, &size);
  const fs::path keyFile = stores.root() / "MY" / (hex(sha1, 20) + ".key");
  ASSERT_TRUE(fs::exists(keyFile));
  EXPECT_EQ(modeOf(keyFile), 0600u);
  EXPECT_NE(readFile(keyFile).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  CertFreeCertificateContext(c);
  CertCloseStore(pfx, 0);
  CertCloseStore(my, 0);
}

TEST(WinapiCertStore, OpenFlagsForExistingAndReadOnlyStores) {
  TempCertStores stores;
  EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                          CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, u"Nope"),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(fs::exists(stores.root() / "Nope"));
  CertPtr a = makeCert({{{"CN", "Read Only"}}});
  addToUserStore(u"MY", a.get());
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                    CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, u"MY");
  ASSERT_NE(store, nullptr);
  PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(c)));
  EXPECT_EQ(GetLastError(), code(E_ACCESSDENIED));
  const std::vector<BYTE> bytes = der(makeCert({{{"CN", "New"}}, 9}).get());
  EXPECT_FALSE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, bytes.data(),
                                                static_cast<DWORD>(bytes.size()),
                                                CERT_STORE_ADD_NEW, nullptr));
  EXPECT_EQ(GetLastError(), code(E_ACCESSDENIED));
  CertFreeCertificateContext(c);
  CertCloseStore(store, 0);
  EXPECT_EQ(storeFiles(stores.root() / "MY").size(), 1u);
}

struct NameCase {
  const char16_t* text;
  const char* x500;  // nullptr = refused
  const char* simple;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << narrow(c.text);
}

class WinapiStrToName : public ::testing::TestWithParam<NameCase> {};

TEST_P(WinapiStrToName, EncodesAndReadsBack) {
  DWORD size = 0;
  LPCWSTR error = nullptr;
  const BOOL ok = CertStrToNameW(X509_ASN_ENCODING, GetParam().text, CERT_X500_NAME_STR, nullptr,
                                 nullptr, &size, &error);
  if (GetParam().x500 == nullptr) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), code(CRYPT_E_INVALID_X500_STRING));
    EXPECT_NE(error, nullptr);
    return;
  }
  ASSERT_TRUE(ok);
  std::vector<BYTE> encoded(size);
  ASSERT_TRUE(CertStrToNameW(X509_ASN_ENCODING, GetParam().text, CERT_X500_NAME_STR, nullptr,
                             encoded.data(), &size, nullptr));
  CERT_NAME_BLOB blob{size, encoded.data()};
  WCHAR text[256];
  CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, text, 256);
  EXPECT_EQ(narrow(text), GetParam().x500);
  CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_SIMPLE_NAME_STR, text, 256);
  EXPECT_EQ(narrow(text), GetParam().simple);
}

INSTANTIATE_TEST_SUITE_P(
    Names, WinapiStrToName,
    ::testing::Values(NameCase{u"CN=Me, O=Firm", "CN=Me, O=Firm", "Me, Firm"},
                      NameCase{u"cn = Spaced ;o=Firm", "CN=Spaced, O=Firm", "Spaced, Firm"},
                      NameCase{u"CN=\"Doe, John\", C=DE", "CN=\"Doe, John\", C=DE",
                               "\"Doe, John\", DE"},
                      NameCase{u"CN=A + OU=B, E=a@b.c", "CN=A + OU=B, E=a@b.c", "A + B, a@b.c"},
                      NameCase{u"OID.1.2.3.4=x", "OID.1.2.3.4=x", "x"},
                      NameCase{u"CN=\"open", nullptr, nullptr},
                      NameCase{u"XX=unknown", nullptr, nullptr}));

TEST(WinapiCertStore, LegacyEncryptedPfxImportsWithItsKey) {
  // RC2-40 certificate bags and 3DES keys, as older Windows exports them.
  TempCertStores stores;
  TempDir dir;
  CertPtr a = makeCert({{{"CN", "Legacy PFX"}}});
  writeFile(dir.path() / "c.pem", pem(a.get()));
  writeFile(dir.path() / "k.pem", keyPem(testKey(0)));
  const std::string d = dir.path().string();
  ASSERT_EQ(run("openssl pkcs12 -export -legacy -in " + d + "/c.pem -inkey " + d + "/k.pem -out " +
                d + "/l.p12 -passout pass:pw 2>/dev/null"),
            0);
  std::string blob = readFile(dir.path() / "l.p12");
  CRYPT_DATA_BLOB data{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
  EXPECT_TRUE(PFXIsPFXBlob(&data));
  HCERTSTORE pfx = PFXImportCertStore(&data, u"pw", 0);
  ASSERT_NE(pfx, nullptr);
  PCCERT_CONTEXT c = CertEnumCertificatesInStore(pfx, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(displayName(c), "Legacy PFX");
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
  DWORD spec = 0;
  BOOL callerFree = FALSE;
  EXPECT_TRUE(CryptAcquireCertificatePrivateKey(c, 0, nullptr, &prov, &spec, &callerFree));
  if (callerFree) CryptReleaseContext(prov, 0);
  CertFreeCertificateContext(c);
  CertCloseStore(pfx, 0);
}

TEST(WinapiCertStore, BadStoresAndBytesAreRefused) {
  TempCertStores stores;
  EXPECT_EQ(openUser(u"../escape"), nullptr);
  EXPECT_EQ(GetLastError(), code(E_INVALIDARG));
  const BYTE garbage[] = {0x30, 0x82, 0x10, 0x00, 0x01};
  EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, garbage, sizeof garbage), nullptr);
  EXPECT_EQ(GetLastError(), code(CRYPT_E_ASN1_EOD));
  const BYTE wrongTag[] = {0x04, 0x01, 0x00};
  EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, wrongTag, sizeof wrongTag), nullptr);
  EXPECT_EQ(GetLastError(), code(CRYPT_E_ASN1_BADTAG));
  int notAStore = 0;
  EXPECT_EQ(CertEnumCertificatesInStore(&notAStore, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), code(E_INVALIDARG));
}

}  // namespace
