// SPDX-License-Identifier: Apache-2.0
// Private keys in the user's stores: an add never loses one, a key that comes along replaces
// the stored one, and a key link taken away takes its file along.
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace telkoda::test;

namespace {

bool keyOf(PCCERT_CONTEXT c) {
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
  DWORD spec = 0;
  BOOL callerFree = FALSE;
  if (!CryptAcquireCertificatePrivateKey(c, 0, nullptr, &prov, &spec, &callerFree)) return false;
  if (callerFree) CryptReleaseContext(prov, 0);
  return true;
}

// The store opened afresh: each certificate's name and whether its key can be had, in order.
std::vector<std::pair<std::string, bool>> storedOrder(const char16_t* name) {
  std::vector<std::pair<std::string, bool>> order;
  HCERTSTORE store = openUserStore(name, CERT_STORE_OPEN_EXISTING_FLAG);
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(store, c)) {
    order.emplace_back(simpleName(c), keyOf(c));
  }
  CertCloseStore(store, 0);
  return order;
}

struct ReAddCase {
  const char* name;
  DWORD disposition;
  bool added;  // the call's result
};

void PrintTo(const ReAddCase& c, std::ostream* os) {
  *os << c.name;
}

class WinapiReAddedCertificate : public ::testing::TestWithParam<ReAddCase> {};

TEST_P(WinapiReAddedCertificate, KeepsItsStoredKeyAndItsPlace) {
  TempCertStores stores;
  CertPtr keyed = makeCert({{{"CN", "Keyed"}}, 0x0a0b});
  CertPtr other = makeCert({{{"CN", "Other"}}, 0x0c, -1, 365, false, 1});
  addToUserStore(u"MY", keyed.get(), testKey(0));
  addToUserStore(u"MY", other.get());
  const auto before = folderSnapshot(stores.root() / "MY");
  HCERTSTORE store = openUserStore(u"MY");
  const std::vector<BYTE> bytes = der(keyed.get());
  PCCERT_CONTEXT bare = CertCreateCertificateContext(X509_ASN_ENCODING, bytes.data(),
                                                     static_cast<DWORD>(bytes.size()));
  PCCERT_CONTEXT added = nullptr;
  EXPECT_EQ(CertAddCertificateContextToStore(store, bare, GetParam().disposition, &added) != FALSE,
            GetParam().added);
  if (added != nullptr) {
    EXPECT_TRUE(keyOf(added));
  }
  CertFreeCertificateContext(added);
  CertFreeCertificateContext(bare);
  // The same bytes again, as a re-import gives them.
  EXPECT_EQ(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, bytes.data(),
                                             static_cast<DWORD>(bytes.size()),
                                             GetParam().disposition, nullptr) != FALSE,
            GetParam().added);
  CertCloseStore(store, 0);
  EXPECT_EQ(folderSnapshot(stores.root() / "MY"), before);
  EXPECT_EQ(storedOrder(u"MY"),
            (std::vector<std::pair<std::string, bool>>{{"Keyed", true}, {"Other", false}}));
}

INSTANTIATE_TEST_SUITE_P(
    Dispositions, WinapiReAddedCertificate,
    ::testing::Values(ReAddCase{"New", CERT_STORE_ADD_NEW, false},
                      ReAddCase{"UseExisting", CERT_STORE_ADD_USE_EXISTING, true},
                      ReAddCase{"ReplaceExisting", CERT_STORE_ADD_REPLACE_EXISTING, true},
                      ReAddCase{"Always", CERT_STORE_ADD_ALWAYS, true}),
    [](const auto& info) { return std::string(info.param.name); });

class WinapiKeyBroughtAlong : public ::testing::TestWithParam<ReAddCase> {};

TEST_P(WinapiKeyBroughtAlong, ReplacesAStoredKeyThatDoesNotFit) {
  TempCertStores stores;
  CertPtr cert = makeCert({{{"CN", "Rekeyed"}}, 0x21});
  // The stored key file holds another certificate's key: it counts as no key.
  addToUserStore(u"MY", cert.get(), testKey(1));
  EXPECT_EQ(storedOrder(u"MY"), (std::vector<std::pair<std::string, bool>>{{"Rekeyed", false}}));
  HCERTSTORE store = openUserStore(u"MY");
  PCCERT_CONTEXT withKey = contextWithKey(cert.get(), testKey(0));
  ASSERT_NE(withKey, nullptr);
  EXPECT_TRUE(CertAddCertificateContextToStore(store, withKey, GetParam().disposition, nullptr));
  CertFreeCertificateContext(withKey);
  CertCloseStore(store, 0);
  EXPECT_EQ(storedOrder(u"MY"), (std::vector<std::pair<std::string, bool>>{{"Rekeyed", true}}));
  EXPECT_EQ(storeFiles(stores.root() / "MY").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Dispositions, WinapiKeyBroughtAlong,
    ::testing::Values(ReAddCase{"UseExisting", CERT_STORE_ADD_USE_EXISTING, true},
                      ReAddCase{"ReplaceExisting", CERT_STORE_ADD_REPLACE_EXISTING, true},
                      ReAddCase{"Always", CERT_STORE_ADD_ALWAYS, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WinapiStoredKey, TakingTheKeyLinkAwayRemovesTheKeyFileUnlessTheStoreIsReadOnly) {
  TempCertStores stores;
  CertPtr cert = makeCert({{{"CN", "Unlinked"}}, 0x31});
  addToUserStore(u"MY", cert.get(), testKey(0));
  const fs::path keyFile = stores.root() / "MY" / (thumbprintOf(cert.get()) + ".key");
  HCERTSTORE readOnly = openUserStore(u"MY", CERT_STORE_READONLY_FLAG);
  PCCERT_CONTEXT c = CertEnumCertificatesInStore(readOnly, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_ACCESSDENIED));
  EXPECT_TRUE(fs::exists(keyFile));
  CertFreeCertificateContext(c);
  CertCloseStore(readOnly, 0);

  HCERTSTORE store = openUserStore(u"MY");
  c = CertEnumCertificatesInStore(store, nullptr);
  EXPECT_TRUE(CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr));
  EXPECT_FALSE(keyOf(c));
  EXPECT_FALSE(fs::exists(keyFile));
  CertFreeCertificateContext(c);
  CertCloseStore(store, 0);
  EXPECT_EQ(storedOrder(u"MY"), (std::vector<std::pair<std::string, bool>>{{"Unlinked", false}}));
}

TEST(WinapiStoredKey, DeletingOneOfTwoEntriesOfACertificateKeepsTheKeyOfTheOther) {
  // Two files of one certificate, as stores written without a lock could end up with.
  TempCertStores stores;
  CertPtr cert = makeCert({{{"CN", "Twice Filed"}}, 0x35});
  addToUserStore(u"MY", cert.get(), testKey(0));
  const std::string sha1 = thumbprintOf(cert.get());
  writeFile(stores.root() / "MY" / ("00000002-" + sha1 + ".pem"), pem(cert.get()));
  HCERTSTORE store = openUserStore(u"MY");
  PCCERT_CONTEXT first = CertEnumCertificatesInStore(store, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(first)));
  CertFreeCertificateContext(first);
  CertCloseStore(store, 0);
  EXPECT_EQ(storeFiles(stores.root() / "MY"),
            (std::vector<std::string>{"00000002-" + sha1 + ".pem", sha1 + ".key"}));
  EXPECT_EQ(storedOrder(u"MY"), (std::vector<std::pair<std::string, bool>>{{"Twice Filed", true}}));
}

TEST(WinapiStoredKey, EcKeyIsStoredAndFoundAgain) {
  TempCertStores stores;
  KeyPtr key = makeEcKey();
  CertPtr cert = makeEcCert(key.get(), "Ec Signer", 0x41);
  PCCERT_CONTEXT withKey = contextWithKey(cert.get(), key.get());
  ASSERT_NE(withKey, nullptr);
  HCERTSTORE store = openUserStore(u"MY");
  EXPECT_TRUE(CertAddCertificateContextToStore(store, withKey, CERT_STORE_ADD_NEW, nullptr));
  CertFreeCertificateContext(withKey);
  CertCloseStore(store, 0);
  EXPECT_EQ(storedOrder(u"MY"), (std::vector<std::pair<std::string, bool>>{{"Ec Signer", true}}));
}

}  // namespace
