// SPDX-License-Identifier: Apache-2.0
// The files in a store folder: only regular files of the user that nobody else may write to are
// read. Any other (a FIFO, a link, a file of another user, one open to others' writes) is passed
// over unopened or refused on its open descriptor, and named in the damage report.
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>

#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace telkoda::test;

namespace {

// The name a certificate file of a store has: a sequence number and the thumbprint.
std::string certFileName(int sequence, X509* cert) {
  char number[16];
  std::snprintf(number, sizeof number, "%08d-", sequence);
  return number + thumbprintOf(cert) + ".pem";
}

struct PlantCase {
  const char* name;
  // Puts a file for the planted certificate's PEM at `target` in the store; false (with the
  // reason in `skip`) when this process cannot make it.
  bool (*plant)(const fs::path& target, const std::string& pem, const fs::path& outside,
                std::string& skip);
  const char* reason;
};

void PrintTo(const PlantCase& c, std::ostream* os) {
  *os << c.name;
}

bool asAnotherUser(std::string& skip) {
  if (geteuid() == 0) return true;
  skip = "a file of another user takes root to make";
  return false;
}

class WinapiStoreFile : public ::testing::TestWithParam<PlantCase> {};

TEST_P(WinapiStoreFile, IsPassedOverAndNamedAsDamage) {
  TempCertStores stores;
  TempDir outside;
  CertPtr kept = makeCert({{{"CN", "Kept"}}, 0x81});
  CertPtr planted = makeCert({{{"CN", "Planted"}}, 0x82, -1, 365, true, 1});
  addToUserStore(u"MY", kept.get());
  const fs::path target = stores.root() / "MY" / certFileName(2, planted.get());
  std::string skip;
  if (!GetParam().plant(target, pem(planted.get()), outside.path(), skip)) GTEST_SKIP() << skip;
  HCERTSTORE store = openUserStore(u"MY", CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG);
  ASSERT_NE(store, nullptr) << TelkodaCertStoreLastError();
  EXPECT_EQ(certificateNames(store), std::vector<std::string>{"Kept"});
  EXPECT_EQ(TelkodaCertStoreDamage(store), target.string() + ": " + GetParam().reason + "\n");
  CertCloseStore(store, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Plants, WinapiStoreFile,
    ::testing::Values(
        PlantCase{"Fifo",
                  [](const fs::path& target, const std::string&, const fs::path&, std::string&) {
                    return mkfifo(target.c_str(), 0600) == 0;
                  },
                  "refused: not a regular file"},
        PlantCase{"SymbolicLink",
                  [](const fs::path& target, const std::string& text, const fs::path& outside,
                     std::string&) {
                    writeFile(outside / "planted.pem", text);
                    chmod((outside / "planted.pem").c_str(), 0600);
                    return symlink((outside / "planted.pem").c_str(), target.c_str()) == 0;
                  },
                  "refused: a symbolic link, not a file of the store"},
        PlantCase{"FileOfAnotherUser",
                  [](const fs::path& target, const std::string& text, const fs::path&,
                     std::string& skip) {
                    if (!asAnotherUser(skip)) return false;
                    writeFile(target, text);
                    chmod(target.c_str(), 0600);
                    return chown(target.c_str(), unprivilegedUid(), unprivilegedGid()) == 0;
                  },
                  "refused: it belongs to uid 65534, not to this user (uid 0)"},
        PlantCase{
            "GroupWritableFile",
            [](const fs::path& target, const std::string& text, const fs::path&, std::string&) {
              writeFile(target, text);
              return chmod(target.c_str(), 0620) == 0;
            },
            "refused: others than its owner may write to it (mode 0620)"},
        // The file that another user keeps a link to, to rewrite it once it is trusted.
        PlantCase{"HardLinkToAFileOfAnotherUser",
                  [](const fs::path& target, const std::string& text, const fs::path&,
                     std::string& skip) {
                    if (!asAnotherUser(skip)) return false;
                    static UnprivilegedDir theirs;
                    const fs::path own = theirs.path() / "ca.pem";
                    writeFile(own, text);
                    chmod(own.c_str(), 0644);
                    return chown(own.c_str(), unprivilegedUid(), unprivilegedGid()) == 0 &&
                           link(own.c_str(), target.c_str()) == 0;
                  },
                  "refused: it belongs to uid 65534, not to this user (uid 0)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A second name of the user's own file gives nobody else a way to change it: modes and owner
// belong to the file, not to the name. Hard-linked copies of a store (a backup made with cp -al)
// stay usable.
TEST(WinapiStoreFileLinks, AHardLinkToAFileOfTheUserIsRead) {
  TempCertStores stores;
  TempDir outside;
  CertPtr linked = makeCert({{{"CN", "Linked"}}, 0x83});
  writeFile(outside.path() / "mine.pem", pem(linked.get()));
  chmod((outside.path() / "mine.pem").c_str(), 0600);
  addToUserStore(u"MY", makeCert({{{"CN", "Kept"}}, 0x84}).get());
  ASSERT_EQ(link((outside.path() / "mine.pem").c_str(),
                 (stores.root() / "MY" / certFileName(2, linked.get())).c_str()),
            0);
  HCERTSTORE store = openUserStore(u"MY", CERT_STORE_READONLY_FLAG);
  EXPECT_EQ(certificateNames(store), (std::vector<std::string>{"Kept", "Linked"}));
  EXPECT_STREQ(TelkodaCertStoreDamage(store), "");
  CertCloseStore(store, 0);
}

// A file read once is not trusted for good: its change shows at the next open.
TEST(WinapiStoreFileLinks, AFileOpenedToOthersAfterItWasReadIsRefusedFromThenOn) {
  TempCertStores stores;
  CertPtr cert = makeCert({{{"CN", "Changed"}}, 0x85});
  addToUserStore(u"MY", cert.get());
  const fs::path file = stores.root() / "MY" / storeFiles(stores.root() / "MY").at(0);
  HCERTSTORE first = openUserStore(u"MY", CERT_STORE_READONLY_FLAG);
  EXPECT_EQ(certificateNames(first), std::vector<std::string>{"Changed"});
  CertCloseStore(first, 0);
  chmod(file.c_str(), 0602);
  HCERTSTORE second = openUserStore(u"MY", CERT_STORE_READONLY_FLAG);
  EXPECT_EQ(certificateNames(second), std::vector<std::string>{});
  EXPECT_EQ(TelkodaCertStoreDamage(second),
            file.string() + ": refused: others than its owner may write to it (mode 0602)\n");
  CertCloseStore(second, 0);
}

// A file that the user rewrites in place (same name, same size) is read anew.
TEST(WinapiStoreFileLinks, AFileRewrittenInPlaceIsReadAnew) {
  TempCertStores stores;
  addToUserStore(u"MY", makeCert({{{"CN", "Old One"}}, 0x87}).get());
  const fs::path file = stores.root() / "MY" / storeFiles(stores.root() / "MY").at(0);
  HCERTSTORE first = openUserStore(u"MY", CERT_STORE_READONLY_FLAG);
  EXPECT_EQ(certificateNames(first), std::vector<std::string>{"Old One"});
  CertCloseStore(first, 0);
  const std::string replacement = pem(makeCert({{{"CN", "New One"}}, 0x87}).get());
  ASSERT_EQ(replacement.size(), readFile(file).size());
  writeFile(file, replacement);
  HCERTSTORE second = openUserStore(u"MY", CERT_STORE_READONLY_FLAG);
  EXPECT_EQ(certificateNames(second), std::vector<std::string>{"New One"});
  CertCloseStore(second, 0);
}

// A root certificate that another user can rewrite through a link of theirs is no root.
TEST(WinapiStoreFileLinks, ARootFileOfAnotherUserIsNotTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another user takes root to make";
  TempCertStores stores;
  CertPtr root = makeCert({{{"CN", "Moved Root"}}, 1, -1, 365, true, 1});
  CertPtr signer = makeCert({{{"CN", "Moved Signer"}}, 2}, root.get(), testKey(1));
  addToUserStore(u"Root", root.get());
  const std::vector<BYTE> bytes = der(signer.get());
  PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, bytes.data(),
                                                  static_cast<DWORD>(bytes.size()));
  auto status = [c] {
    CERT_CHAIN_PARA para{};
    para.cbSize = 32;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    DWORD s = 0xFFFFFFFF;
    if (CertGetCertificateChain(nullptr, c, nullptr, nullptr, &para, 0, nullptr, &chain))
      s = chain->TrustStatus.dwErrorStatus;
    CertFreeCertificateChain(chain);
    return s;
  };
  EXPECT_EQ(status(), 0u);
  const fs::path file = stores.root() / "Root" / storeFiles(stores.root() / "Root").at(0);
  ASSERT_EQ(chown(file.c_str(), unprivilegedUid(), unprivilegedGid()), 0);
  EXPECT_NE(status() & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT), 0u);
  CertFreeCertificateContext(c);
}

struct KeyPlantCase {
  const char* name;
  void (*spoil)(const fs::path& keyFile);
  const char* reason;
};

void PrintTo(const KeyPlantCase& c, std::ostream* os) {
  *os << c.name;
}

class WinapiStoreKeyFile : public ::testing::TestWithParam<KeyPlantCase> {};

// The key of a certificate is there but may not be used: asking for it names the file and why,
// and so does the damage report.
TEST_P(WinapiStoreKeyFile, IsNamedWithItsReason) {
  TempCertStores stores;
  CertPtr cert = makeCert({{{"CN", "Key Holder"}}, 0x86});
  addToUserStore(u"MY", cert.get(), testKey(0));
  const fs::path keyFile = stores.root() / "MY" / (thumbprintOf(cert.get()) + ".key");
  GetParam().spoil(keyFile);
  HCERTSTORE store = openUserStore(u"MY", CERT_STORE_READONLY_FLAG);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(TelkodaCertStoreDamage(store), keyFile.string() + ": " + GetParam().reason + "\n");
  PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr);
  ASSERT_NE(c, nullptr);
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
  DWORD spec = 0;
  BOOL callerFree = FALSE;
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(c, 0, nullptr, &prov, &spec, &callerFree));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
  EXPECT_EQ(std::string(TelkodaCertStoreLastError()), keyFile.string() + ": " + GetParam().reason);
  CertFreeCertificateContext(c);
  CertCloseStore(store, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, WinapiStoreKeyFile,
    ::testing::Values(KeyPlantCase{"GroupWritable",
                                   [](const fs::path& key) { chmod(key.c_str(), 0660); },
                                   "refused: others than its owner may write to it (mode 0660)"},
                      KeyPlantCase{"Fifo",
                                   [](const fs::path& key) {
                                     fs::remove(key);
                                     mkfifo(key.c_str(), 0600);
                                   },
                                   "refused: not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
