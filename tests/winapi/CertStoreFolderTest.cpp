// SPDX-License-Identifier: Apache-2.0
// The folders of the user's stores: private whatever the umask, refused when others could
// change them, failures told with the folder and a Win32 code, damaged files named.
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <ostream>

#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace telkoda::test;

namespace {

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class WinapiStoreUmask : public ::testing::TestWithParam<mode_t> {};

TEST_P(WinapiStoreUmask, FoldersAre0700AndFiles0600) {
  TempCertStores stores;
  fs::remove(stores.root());
  const mode_t old = umask(GetParam());
  CertPtr cert = makeCert({{{"CN", "Private"}}, 0x51});
  HCERTSTORE store = openUserStore(u"MY");
  PCCERT_CONTEXT withKey = contextWithKey(cert.get(), testKey(0));
  const BOOL added = CertAddCertificateContextToStore(store, withKey, CERT_STORE_ADD_NEW, nullptr);
  CertFreeCertificateContext(withKey);
  CertCloseStore(store, 0);
  umask(old);
  ASSERT_TRUE(added);
  EXPECT_EQ(modeOf(stores.root()), 0700u);
  EXPECT_EQ(modeOf(stores.root() / "MY"), 0700u);
  EXPECT_EQ(modeOf(stores.root() / "MY" / ".lock"), 0600u);
  const std::vector<std::string> files = storeFiles(stores.root() / "MY");
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& file : files) EXPECT_EQ(modeOf(stores.root() / "MY" / file), 0600u);
}

INSTANTIATE_TEST_SUITE_P(Umasks, WinapiStoreUmask, ::testing::Values(0000, 0022, 0077, 0777),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                           char octal[8];
                           std::snprintf(octal, sizeof octal, "%04o", unsigned(info.param));
                           return std::string("Umask") + octal;
                         });

struct RefusedCase {
  const char* name;
  // Spoils the store root (the folder TELKODA_CERT_STORES names) and gives the folder to blame.
  fs::path (*spoil)(const fs::path& root);
  DWORD flags;
  DWORD error;
  const char* reason;  // what the account of the failure says besides the folder
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class WinapiRefusedStore : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(WinapiRefusedStore, FailsWithTheWin32CodeAndNamesTheFolder) {
  TempCertStores stores;
  const fs::path blamed = GetParam().spoil(stores.root());
  if (blamed.empty()) GTEST_SKIP() << "giving a folder to another user takes root";
  EXPECT_EQ(openUserStore(u"MY", GetParam().flags), nullptr);
  EXPECT_EQ(GetLastError(), GetParam().error);
  const std::string text = TelkodaCertStoreLastError();
  EXPECT_TRUE(contains(text, blamed.string() + ":")) << text;
  EXPECT_TRUE(contains(text, GetParam().reason)) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, WinapiRefusedStore,
    ::testing::Values(RefusedCase{"StoreWritableByGroup",
                                  [](const fs::path& root) {
                                    fs::create_directory(root / "MY");
                                    chmod((root / "MY").c_str(), 0770);
                                    return root / "MY";
                                  },
                                  0, ERROR_ACCESS_DENIED, "chmod 700 "},
                      RefusedCase{"StoreWritableByOthers",
                                  [](const fs::path& root) {
                                    fs::create_directory(root / "my");
                                    chmod((root / "my").c_str(), 0702);
                                    return root / "my";
                                  },
                                  CERT_STORE_READONLY_FLAG, ERROR_ACCESS_DENIED, "chmod 700 "},
                      RefusedCase{"RootWritableByOthers",
                                  [](const fs::path& root) {
                                    chmod(root.c_str(), 0777);
                                    return root;
                                  },
                                  0, ERROR_ACCESS_DENIED, "chmod 700 "},
                      RefusedCase{"RootWritableByOthersOpenedToRead",
                                  [](const fs::path& root) {
                                    fs::create_directory(root / "MY");
                                    chmod((root / "MY").c_str(), 0700);
                                    chmod(root.c_str(), 0777);
                                    return root;
                                  },
                                  CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG,
                                  ERROR_ACCESS_DENIED, "chmod 700 "},
                      RefusedCase{"StoreOfAnotherUser",
                                  [](const fs::path& root) {
                                    fs::create_directory(root / "MY");
                                    chmod((root / "MY").c_str(), 0700);
                                    if (chown((root / "MY").c_str(), geteuid() + 1, getegid()) != 0)
                                      return fs::path();  // only root gives folders away
                                    return root / "MY";
                                  },
                                  0, ERROR_ACCESS_DENIED, "belongs to uid "},
                      RefusedCase{"StoreThatIsAFile",
                                  [](const fs::path& root) {
                                    writeFile(root / "MY", "not a folder");
                                    return root / "MY";
                                  },
                                  0, ERROR_DIRECTORY, "not a folder"},
                      RefusedCase{"MissingStoreOpenedAsExisting",
                                  [](const fs::path& root) { return root / "MY"; },
                                  CERT_STORE_OPEN_EXISTING_FLAG, ERROR_FILE_NOT_FOUND,
                                  "no such store"}),
    [](const auto& info) { return std::string(info.param.name); });

// The chain's error status for a signer in MY whose root is in Root.
DWORD chainStatus() {
  HCERTSTORE my = openUserStore(u"MY");
  PCCERT_CONTEXT signer = CertEnumCertificatesInStore(my, nullptr);
  CERT_CHAIN_PARA para{};
  para.cbSize = 32;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  DWORD status = 0xFFFFFFFF;
  if (signer != nullptr &&
      CertGetCertificateChain(nullptr, signer, nullptr, nullptr, &para, 0, nullptr, &chain)) {
    status = chain->TrustStatus.dwErrorStatus;
    CertFreeCertificateChain(chain);
  }
  CertFreeCertificateContext(signer);
  CertCloseStore(my, 0);
  return status;
}

TEST(WinapiStoreFolder, ARootInAFolderOthersMayWriteIsNotTrusted) {
  TempCertStores stores;
  CertPtr root = makeCert({{{"CN", "Planted Root"}}, 1, -1, 365, true, 1});
  CertPtr signer = makeCert({{{"CN", "Planted Signer"}}, 2}, root.get(), testKey(1));
  addToUserStore(u"Root", root.get());
  addToUserStore(u"MY", signer.get(), testKey(0));
  EXPECT_EQ(chainStatus(), 0u);
  chmod((stores.root() / "Root").c_str(), 0777);
  EXPECT_NE(chainStatus() & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN), 0u);
  chmod((stores.root() / "Root").c_str(), 0700);
  EXPECT_EQ(chainStatus(), 0u);
}

TEST(WinapiStoreFolder, DamagedFilesAreNamedAndTheRestIsRead) {
  TempCertStores stores;
  CertPtr good = makeCert({{{"CN", "Good"}}, 0x61});
  CertPtr badKey = makeCert({{{"CN", "Bad Key"}}, 0x62, -1, 365, false, 1});
  addToUserStore(u"MY", good.get());
  addToUserStore(u"MY", badKey.get());
  const fs::path folder = stores.root() / "MY";
  const std::string cut = pem(good.get()).substr(0, 300);
  const fs::path truncated = folder / ("00000003-" + std::string(40, 'a') + ".pem");
  writeFile(truncated, cut);
  const fs::path keyFile = folder / (thumbprintOf(badKey.get()) + ".key");
  writeFile(keyFile, "-----BEGIN PRIVATE KEY-----\nAAAA\n");
  HCERTSTORE store = openUserStore(u"MY");
  ASSERT_NE(store, nullptr);
  std::vector<std::string> names;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(store, c)) {
    names.push_back(simpleName(c));
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
    DWORD spec = 0;
    BOOL callerFree = FALSE;
    if (names.back() == "Bad Key") {
      EXPECT_FALSE(CryptAcquireCertificatePrivateKey(c, 0, nullptr, &prov, &spec, &callerFree));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
      EXPECT_TRUE(contains(TelkodaCertStoreLastError(), keyFile.string() + ": "))
          << TelkodaCertStoreLastError();
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Good", "Bad Key"}));
  const std::string damage = TelkodaCertStoreDamage(store);
  EXPECT_EQ(damage, truncated.string() + ": not a certificate (damaged or cut short)\n");
  CertCloseStore(store, 0);
}

TEST(WinapiStoreFolder, AStoreThatCannotBeWrittenOrReadRefusesWithAccessDenied) {
  // Runs as a user for whom file modes hold, never as root.
  UnprivilegedDir dir;
  CertPtr kept = makeCert({{{"CN", "Kept"}}, 0x71});
  CertPtr refused = makeCert({{{"CN", "Refused"}}, 0x72, -1, 365, false, 1});
  const std::vector<BYTE> keptDer = der(kept.get()), refusedDer = der(refused.get());
  const std::string result = runUnprivileged([&]() -> std::string {
    const fs::path root = dir.path() / "stores";
    setenv("TELKODA_CERT_STORES", root.c_str(), 1);
    HCERTSTORE store = openUserStore(u"MY");
    if (store == nullptr || !CertAddEncodedCertificateToStore(
                                store, X509_ASN_ENCODING, keptDer.data(),
                                static_cast<DWORD>(keptDer.size()), CERT_STORE_ADD_NEW, nullptr))
      return "the store cannot be filled";
    const fs::path folder = root / "MY";
    const auto before = folderSnapshot(folder);
    chmod(folder.c_str(), 0500);
    if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, refusedDer.data(),
                                         static_cast<DWORD>(refusedDer.size()), CERT_STORE_ADD_NEW,
                                         nullptr) ||
        GetLastError() != ERROR_ACCESS_DENIED)
      return "an add to a read-only folder gave " + std::to_string(GetLastError());
    if (!contains(TelkodaCertStoreLastError(), folder.string() + ": cannot write to the store: "))
      return std::string("the add's account: ") + TelkodaCertStoreLastError();
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr);
    if (CertDeleteCertificateFromStore(CertDuplicateCertificateContext(c)) ||
        GetLastError() != ERROR_ACCESS_DENIED)
      return "a delete from a read-only folder gave " + std::to_string(GetLastError());
    if (CertEnumCertificatesInStore(store, nullptr) == nullptr)
      return "the certificate left the store although its file stayed";
    CertFreeCertificateContext(c);
    CertCloseStore(store, 0);
    if (folderSnapshot(folder) != before) return "the read-only folder changed";
    HCERTSTORE reader = openUserStore(u"MY", CERT_STORE_READONLY_FLAG);
    if (reader == nullptr) return "a read-only folder cannot be read";
    CertCloseStore(reader, 0);
    chmod(folder.c_str(), 0300);
    if (openUserStore(u"MY") != nullptr || GetLastError() != ERROR_ACCESS_DENIED)
      return "an unreadable folder gave " + std::to_string(GetLastError());
    if (!contains(TelkodaCertStoreLastError(), folder.string() + ": cannot read the store: "))
      return std::string("the open's account: ") + TelkodaCertStoreLastError();
    return std::string();
  });
  EXPECT_EQ(result, "");
}

}  // namespace
