// SPDX-License-Identifier: Apache-2.0
// telkoda cert against the user's stores as a user meets them: re-imports keep keys, a failed
// command leaves the store as it was, store failures are told, and several at once are safe.
#include "StoreTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>

#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace telkoda::test;

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string encryptedKeyPem(EVP_PKEY* key) {
  return bioText([key](BIO* bio) {
    return PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_128_cbc(), nullptr, 0, nullptr,
                                         const_cast<char*>("secret"));
  });
}

std::string traditionalKeyPem(EVP_PKEY* key) {
  return bioText([key](BIO* bio) {
    return PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

// The store's one certificate file, as OpenSSL reads it.
CertPtr onlyCertificate(const fs::path& folder) {
  for (const std::string& name : storeFiles(folder)) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".pem") {
      const std::string text = readFile(folder / name);
      BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
      CertPtr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
      BIO_free(bio);
      return cert;
    }
  }
  return nullptr;
}

class CertCommandStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (telkodaPath().empty() || !fs::exists(telkodaPath())) GTEST_SKIP() << "telkoda is not built";
  }
  Ran cert(std::vector<std::string> args) {
    args.insert(args.begin(), "cert");
    return runProgram(telkodaPath(), args);
  }
  fs::path write(const std::string& name, const std::string& content) {
    writeFile(dir_.path() / name, content);
    return dir_.path() / name;
  }
  fs::path my() const { return stores_.root() / "MY"; }

  TempCertStores stores_;
  TempDir dir_;
};

struct ReImportCase {
  const char* name;
  // The file to import of a certificate made by `cert new`, given its certificate and key.
  std::string (*file)(X509* cert, EVP_PKEY* key);
  bool withPassword;
};

void PrintTo(const ReImportCase& c, std::ostream* os) {
  *os << c.name;
}

class CertReImport : public CertCommandStore, public ::testing::WithParamInterface<ReImportCase> {};

TEST_P(CertReImport, KeepsTheKeyThatCertNewMade) {
  ASSERT_EQ(cert({"new", "--subject", "K", "--serial", "0a0b"}).status, 0);
  CertPtr made = onlyCertificate(my());
  ASSERT_NE(made, nullptr);
  const std::string keyText = readFile(my() / (thumbprintOf(made.get()) + ".key"));
  BIO* bio = BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size()));
  KeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  ASSERT_NE(key, nullptr);
  const auto before = folderSnapshot(my());
  const fs::path file = write("again", GetParam().file(made.get(), key.get()));
  std::vector<std::string> args{"import", file.string()};
  if (GetParam().withPassword) {
    args.push_back("--password-file");
    args.push_back(write("pw", "pw\n").string());
  }
  const Ran imported = cert(args);
  EXPECT_EQ(imported.status, 0) << imported.err;
  // Each line names the certificate's thumbprint, as `cert new` does.
  EXPECT_TRUE(contains(imported.out, "MY: CN=K, serial 0a0b, thumbprint " +
                                         thumbprintOf(made.get()) + " is there already"))
      << imported.out;
  EXPECT_EQ(folderSnapshot(my()), before);
  const Ran listed = cert({"list"});
  EXPECT_TRUE(contains(listed.out, "key:        yes")) << listed.out;
  EXPECT_TRUE(contains(listed.out, "1 certificate in MY")) << listed.out;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CertReImport,
    ::testing::Values(
        ReImportCase{"PemCertificate", [](X509* c, EVP_PKEY*) { return pem(c); }, false},
        ReImportCase{"PemWithKey", [](X509* c, EVP_PKEY* k) { return keyPem(k) + pem(c); }, false},
        ReImportCase{"Der",
                     [](X509* c, EVP_PKEY*) {
                       const std::vector<BYTE> bytes = der(c);
                       return std::string(bytes.begin(), bytes.end());
                     },
                     false},
        ReImportCase{"Pkcs12", [](X509* c, EVP_PKEY* k) { return pkcs12Of(c, k, "pw"); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CertCommandStore, EcCertificateImportsWithItsKey) {
  KeyPtr key = makeEcKey();
  CertPtr ec = makeEcCert(key.get(), "Ec Import", 0x0e);
  const fs::path file = write("ec.pem", pem(ec.get()) + keyPem(key.get()));
  const Ran imported = cert({"import", file.string()});
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_TRUE(contains(imported.out, "with its key")) << imported.out;
  EXPECT_TRUE(fs::exists(my() / (thumbprintOf(ec.get()) + ".key")));
  EXPECT_TRUE(contains(cert({"list"}).out, "key:        yes"));
}

struct FailedImportCase {
  const char* name;
  std::string (*file)(X509* cert, X509* other);
  const char* reason;
};

void PrintTo(const FailedImportCase& c, std::ostream* os) {
  *os << c.name;
}

class CertFailedImport : public CertCommandStore,
                         public ::testing::WithParamInterface<FailedImportCase> {};

TEST_P(CertFailedImport, LeavesTheStoreAsItWas) {
  ASSERT_EQ(cert({"new", "--subject", "Present"}).status, 0);
  const auto before = folderSnapshot(my());
  CertPtr first = makeCert({{{"CN", "Bundle First"}}, 0x81});
  CertPtr other = makeCert({{{"CN", "Bundle Other"}}, 0x82, -1, 365, false, 1});
  const fs::path file = write("bundle", GetParam().file(first.get(), other.get()));
  std::vector<std::string> args{"import", file.string()};
  if (std::string(GetParam().name) == "Pkcs12WrongPassword") {
    args.push_back("--password-file");
    args.push_back(write("pw", "wrong\n").string());
  }
  const Ran imported = cert(args);
  EXPECT_EQ(imported.status, 1);
  EXPECT_TRUE(contains(imported.err, file.string() + ": ")) << imported.err;
  EXPECT_TRUE(contains(imported.err, GetParam().reason)) << imported.err;
  EXPECT_EQ(imported.out, "");
  EXPECT_EQ(folderSnapshot(my()), before);
  // A code of the system follows the reason in words, in parentheses, never alone.
  for (std::size_t at = imported.err.find("error 0x"); at != std::string::npos;
       at = imported.err.find("error 0x", at + 1))
    EXPECT_TRUE(at > 0 && imported.err[at - 1] == '(') << imported.err;
}

INSTANTIATE_TEST_SUITE_P(
    Bundles, CertFailedImport,
    ::testing::Values(
        FailedImportCase{"KeyOfNoCertificate",
                         [](X509* a, X509* b) { return pem(a) + pem(b) + keyPem(testKey(2)); },
                         "the private key belongs to none of its certificates"},
        FailedImportCase{
            "EncryptedKey",
            [](X509* a, X509* b) { return pem(a) + encryptedKeyPem(testKey(0)) + pem(b); },
            "encrypted private key"},
        FailedImportCase{"TraditionalKey",
                         [](X509* a, X509*) { return pem(a) + traditionalKeyPem(testKey(0)); },
                         "PKCS #8"},
        FailedImportCase{"CertificateCutShort",
                         [](X509* a, X509* b) { return pem(a) + pem(b).substr(0, 300); },
                         "cut short"},
        FailedImportCase{"BadBase64",
                         [](X509* a, X509*) {
                           return pem(a) +
                                  "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n";
                         },
                         "not valid base64"},
        FailedImportCase{
            "NotACertificate",
            [](X509* a, X509*) {
              return pem(a) + "-----BEGIN CERTIFICATE-----\nMAMCAQA=\n-----END CERTIFICATE-----\n";
            },
            "not a certificate"},
        FailedImportCase{"Pkcs12WrongPassword",
                         [](X509* a, X509*) { return pkcs12Of(a, testKey(0), "right"); },
                         "wrong password: the PKCS #12 file does not open with it (error "
                         "0x00000056)"},
        FailedImportCase{"Bitmap",
                         [](X509*, X509*) { return std::string("BM\x3a\0\0\0\0\0\0\0", 10); },
                         "is neither PEM, PKCS #12 nor a DER certificate: not the DER encoding "
                         "expected (error 0x8009310B)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed PKCS #12 import says whose the fault is: the words of a wrong password only for the
// password, and a key that belongs to no certificate by its place, type and name.
TEST_F(CertCommandStore, Pkcs12FailuresSayWhoseFaultTheyAre) {
  PfxParts wrongPassword, nested, scrypt, stray;
  nested.nesting = 6;
  scrypt.scrypt = true;
  scrypt.n = 1u << 11;  // not the parameters the bag was encrypted with: another key
  stray.strayKey = true;
  struct Case {
    const char* name;
    const PfxParts& parts;
    const char* password;
    const char* line;  // after "telkoda: FILE: "
  };
  const Case cases[] = {
      {"wrong password", wrongPassword, "not it",
       "wrong password: the PKCS #12 file does not open with it (error 0x00000056)"},
      {"nested", nested, "pw", "refused: its safe contents are nested more than 4 levels deep"},
      {"scrypt", scrypt, "pw",
       "a shrouded key bag does not decrypt with the password that its MAC verifies: the file is "
       "damaged"},
      {"stray key", stray, "pw",
       "its private key 2 of 2 (RSA, 2048 bits, friendly name \"stray\") belongs to none of its "
       "certificates; nothing is imported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = write("p.pfx", pfxOf(c.parts));
    const Ran imported = cert({"import", file.string(), "--password-file",
                               write("pw", std::string(c.password) + "\n").string()});
    EXPECT_EQ(imported.status, 1);
    EXPECT_EQ(imported.err.rfind("telkoda: " + file.string() + ": " + c.line, 0), 0u)
        << imported.err;
    EXPECT_EQ(count(imported.err, "\n"), 1u) << imported.err;
    EXPECT_EQ(contains(imported.err, "wrong password"), &c.parts == &wrongPassword)
        << imported.err;
    EXPECT_FALSE(fs::exists(my()));
  }
}

TEST_F(CertCommandStore, ImportThatTheStoreRefusesMidwayIsTakenBack) {
  // The first certificate is in the store without its key; the import brings its (small) EC
  // key, then a new certificate whose RSA key file is larger than files may grow here.
  KeyPtr ecKey = makeEcKey();
  CertPtr present = makeEcCert(ecKey.get(), "Present Ec", 0x91);
  CertPtr fresh = makeCert({{{"CN", "Fresh Rsa"}}, 0x92});
  ASSERT_EQ(cert({"import", write("present.pem", pem(present.get())).string()}).status, 0);
  const auto before = folderSnapshot(my());
  const fs::path file = write(
      "both.pem", pem(present.get()) + keyPem(ecKey.get()) + pem(fresh.get()) + keyPem(testKey(0)));
  const Ran imported = runProgram(telkodaPath(), {"cert", "import", file.string()}, {}, false, [] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(imported.status, 1);
  EXPECT_TRUE(contains(imported.err, my().string() + "/")) << imported.err;
  EXPECT_TRUE(contains(imported.err, "File too large")) << imported.err;
  EXPECT_EQ(folderSnapshot(my()), before);
}

TEST_F(CertCommandStore, ImportWhoseCertificateFileCannotBeWrittenLeavesNoKeyBehind) {
  ASSERT_EQ(cert({"new", "--subject", "Present"}).status, 0);
  const auto before = folderSnapshot(my());
  // The key file of a P-256 key fits under the limit, the certificate's file does not.
  KeyPtr ecKey = makeEcKey();
  CertPtr ec = makeEcCert(ecKey.get(), "Too Large To Write", 0x93);
  ASSERT_LT(keyPem(ecKey.get()).size(), 300u);
  ASSERT_GT(pem(ec.get()).size(), 300u);
  const fs::path file = write("ec.pem", keyPem(ecKey.get()) + pem(ec.get()));
  const Ran imported = runProgram(telkodaPath(), {"cert", "import", file.string()}, {}, false, [] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{300, 300};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(imported.status, 1);
  EXPECT_TRUE(contains(imported.err, "File too large")) << imported.err;
  EXPECT_EQ(folderSnapshot(my()), before);
}

struct StoreTrouble {
  const char* name;
  void (*spoil)(const fs::path& root);
  const char* reason;
};

void PrintTo(const StoreTrouble& c, std::ostream* os) {
  *os << c.name;
}

struct CommandCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.name;
}

class CertStoreTrouble
    : public CertCommandStore,
      public ::testing::WithParamInterface<std::tuple<StoreTrouble, CommandCase>> {};

TEST_P(CertStoreTrouble, IsOneLineNamingTheFolderAndExitStatus1) {
  const auto& [trouble, command] = GetParam();
  std::vector<std::string> args = command.args;
  if (args[0] == "import") args.push_back(write("c.pem", pem(makeCert({{{"CN", "C"}}}).get())));
  trouble.spoil(stores_.root());
  const Ran ran = cert(args);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(count(ran.err, "\n"), 1u) << ran.err;
  EXPECT_TRUE(contains(ran.err, my().string() + ": ")) << ran.err;
  EXPECT_TRUE(contains(ran.err, trouble.reason)) << ran.err;
}

std::string troubleName(
    const ::testing::TestParamInfo<std::tuple<StoreTrouble, CommandCase>>& info) {
  return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
}

const CommandCase kList{"List", {"list"}};
const CommandCase kRemove{"Remove", {"remove", "--serial", "01"}};

INSTANTIATE_TEST_SUITE_P(
    Stores, CertStoreTrouble,
    ::testing::Combine(
        ::testing::Values(StoreTrouble{"AFile", [](const fs::path& r) { writeFile(r / "MY", "x"); },
                                       "not a folder"},
                          StoreTrouble{"OpenToGroup",
                                       [](const fs::path& r) {
                                         fs::create_directory(r / "MY");
                                         chmod((r / "MY").c_str(), 0770);
                                       },
                                       "chmod 700 "}),
        ::testing::Values(kList, CommandCase{"Import", {"import"}},
                          CommandCase{"New", {"new", "--subject", "X"}}, kRemove)),
    troubleName);

// Taking from a store makes none.
INSTANTIATE_TEST_SUITE_P(MissingStores, CertStoreTrouble,
                         ::testing::Combine(::testing::Values(StoreTrouble{"Missing",
                                                                           [](const fs::path&) {},
                                                                           "no such store"}),
                                            ::testing::Values(kRemove)),
                         troubleName);

TEST_F(CertCommandStore, ReadOnlyStoreRefusesImportNewAndRemoveAndChangesNothing) {
  // As a user for whom file modes hold, never as root.
  UnprivilegedDir dir;
  const std::vector<std::string> env{"TELKODA_CERT_STORES=" + (dir.path() / "stores").string()};
  auto asUser = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "cert");
    return runProgram(telkodaPath(), args, env, true);
  };
  const fs::path other = dir.path() / "other.pem";
  writeFile(other, pem(makeCert({{{"CN", "Other"}}, 0x0202}).get()));
  chmod(other.c_str(), 0644);
  ASSERT_EQ(asUser({"new", "--subject", "Held", "--serial", "0101"}).status, 0);
  const fs::path folder = dir.path() / "stores" / "MY";
  const auto before = folderSnapshot(folder);
  chmod(folder.c_str(), 0500);
  const Ran imported = asUser({"import", other.string()});
  EXPECT_EQ(imported.status, 1);
  EXPECT_TRUE(contains(imported.err, folder.string() + ": cannot write to the store: "))
      << imported.err;
  const Ran removed = asUser({"remove", "--serial", "0101"});
  EXPECT_EQ(removed.status, 1);
  EXPECT_TRUE(contains(removed.err, folder.string() + ": cannot write to the store: "))
      << removed.err;
  EXPECT_EQ(removed.out, "");
  EXPECT_EQ(asUser({"new", "--subject", "Refused"}).status, 1);
  EXPECT_EQ(folderSnapshot(folder), before);
  const Ran listed = asUser({"list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(contains(listed.out, "CN=Held")) << listed.out;
  chmod(folder.c_str(), 0300);
  const Ran unreadable = asUser({"list"});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_TRUE(contains(unreadable.err, folder.string() + ": cannot read the store: "))
      << unreadable.err;
}

class CertEightImports : public CertCommandStore, public ::testing::WithParamInterface<bool> {};

TEST_P(CertEightImports, AtOnceGiveOneEntryPerCertificateWithItsKey) {
  const bool same = GetParam();
  std::string script, content;
  for (long i = 0; i < 8; ++i) {
    // One certificate made once: made again, a second later, it would be another.
    if (i == 0 || !same) {
      CertPtr c = makeCert({{{"CN", "At Once " + std::to_string(i)}},
                            0x300 + i,
                            -1,
                            365,
                            false,
                            static_cast<int>(i % 4)});
      content = pem(c.get()) + keyPem(testKey(static_cast<int>(i % 4)));
    }
    const fs::path file = write("f" + std::to_string(i), content);
    script += "(" + telkodaPath() + " cert import " + file.string() +
              " >/dev/null 2>&1; echo $? > " + file.string() + ".status) & ";
  }
  ASSERT_EQ(run(script + "wait"), 0);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(readFile(dir_.path() / ("f" + std::to_string(i) + ".status")), "0\n") << i;
  const std::size_t expected = same ? 1 : 8;
  const Ran listed = cert({"list"});
  EXPECT_EQ(count(listed.out, "key:        yes"), expected) << listed.out;
  EXPECT_EQ(count(listed.out, "subject:"), expected);
  std::set<std::string> numbers;
  for (const std::string& name : storeFiles(my()))
    if (name.substr(name.size() - 4) == ".pem") numbers.insert(name.substr(0, 8));
  EXPECT_EQ(numbers.size(), expected);
  EXPECT_EQ(*numbers.rbegin(), same ? "00000001" : "00000008");
}

INSTANTIATE_TEST_SUITE_P(Certificates, CertEightImports, ::testing::Values(true, false),
                         [](const auto& info) {
                           return std::string(info.param ? "TheSame" : "EachItsOwn");
                         });

struct SerialCase {
  const char* given;   // nullptr: no --serial
  const char* stored;  // the serial as cert list shows it; nullptr: refused
};

void PrintTo(const SerialCase& c, std::ostream* os) {
  *os << (c.given ? c.given : "(none)");
}

class CertNewSerial : public CertCommandStore, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(CertNewSerial, IsAPositiveDerInteger) {
  std::vector<std::string> args{"new", "--subject", "Serial"};
  if (GetParam().given != nullptr) {
    args.push_back("--serial");
    args.push_back(GetParam().given);
  }
  const Ran made = cert(args);
  if (GetParam().stored == nullptr) {
    EXPECT_EQ(made.status, 2);
    EXPECT_TRUE(contains(made.err, "--serial")) << made.err;
    EXPECT_FALSE(fs::exists(my()));
    return;
  }
  ASSERT_EQ(made.status, 0) << made.err;
  CertPtr stored = onlyCertificate(my());
  ASSERT_NE(stored, nullptr);
  const ASN1_INTEGER* serial = X509_get0_serialNumber(stored.get());
  EXPECT_EQ(ASN1_STRING_type(serial), V_ASN1_INTEGER);  // not V_ASN1_NEG_INTEGER
  const std::string listed = cert({"list"}).out;
  if (GetParam().given != nullptr) {
    EXPECT_TRUE(contains(listed, std::string("serial:     ") + GetParam().stored + "\n")) << listed;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Serials, CertNewSerial,
    ::testing::Values(SerialCase{"ff", "00ff"}, SerialCase{"80", "0080"}, SerialCase{"7f", "7f"},
                      SerialCase{"0a0b", "0a0b"}, SerialCase{"000a0b", "0a0b"},
                      SerialCase{"7fffffffffffffffffffffffffffffffffffffff",
                                 "7fffffffffffffffffffffffffffffffffffffff"},
                      SerialCase{"8000000000000000000000000000000000000000", nullptr},
                      SerialCase{"00", nullptr}, SerialCase{"-1", nullptr},
                      SerialCase{nullptr, "(from the clock)"}));

struct TextCase {
  std::vector<std::string> args;
  const char* option;
};

// The arguments as words, each byte outside printable ASCII as \\xNN.
void PrintTo(const TextCase& c, std::ostream* os) {
  static const char kHex[] = "0123456789abcdef";
  for (const std::string& arg : c.args) {
    for (unsigned char b : arg) {
      if (b >= 0x20 && b < 0x7f) {
        *os << char(b);
      } else {
        *os << "\\x" << kHex[b >> 4] << kHex[b & 15];
      }
    }
    *os << ' ';
  }
  *os << "refused at " << c.option;
}

class CertTextOption : public CertCommandStore, public ::testing::WithParamInterface<TextCase> {};

TEST_P(CertTextOption, ThatIsNotUtf8IsRefusedWithStatus2) {
  const Ran ran = cert(GetParam().args);
  EXPECT_EQ(ran.status, 2);
  EXPECT_TRUE(contains(ran.err, std::string(GetParam().option) + " is not valid UTF-8")) << ran.err;
  EXPECT_FALSE(fs::exists(my()));
}

INSTANTIATE_TEST_SUITE_P(
    Options, CertTextOption,
    ::testing::Values(TextCase{{"new", "--subject", "J\xfc"}, "--subject"},         // Latin-1
                      TextCase{{"new", "--subject", "\xc0\xaf"}, "--subject"},      // overlong '/'
                      TextCase{{"new", "--subject", "\xe0\x80\xaf"}, "--subject"},  // overlong too
                      TextCase{{"new", "--subject", "A", "--issuer-subject", "\xed\xa0\x80"},
                               "--issuer-subject"},  // a surrogate
                      TextCase{{"new", "--subject", "A", "--store", "M\xe2\x82"},
                               "--store"},  // cut short
                      TextCase{{"new", "--subject", "A", "--issuer-store", "\xf4\x90\x80\x80"},
                               "--issuer-store"},  // above U+10FFFF
                      TextCase{{"import", "x.pem", "--store", "\x80"}, "--store"},
                      TextCase{{"list", "--store", "\xff"}, "--store"},
                      TextCase{{"remove", "--serial", "01", "--store", "\xfe"}, "--store"}));

TEST_F(CertCommandStore, Utf8SubjectIsKeptAsGiven) {
  ASSERT_EQ(cert({"new", "--subject", "J\xc3\xbcrgen \xe2\x82\xac \xf0\x9f\x94\x91"}).status, 0);
  EXPECT_TRUE(contains(cert({"list"}).out, "CN=J\xc3\xbcrgen \xe2\x82\xac \xf0\x9f\x94\x91\n"));
}

TEST_F(CertCommandStore, ListWarnsOfDamagedFilesAndListsTheRest) {
  ASSERT_EQ(cert({"new", "--subject", "Whole"}).status, 0);
  CertPtr keyless = makeCert({{{"CN", "Bad Key"}}, 0xa1});
  ASSERT_EQ(cert({"import", write("b.pem", pem(keyless.get())).string()}).status, 0);
  const fs::path keyFile = my() / (thumbprintOf(keyless.get()) + ".key");
  writeFile(keyFile, "-----BEGIN PRIVATE KEY-----\nAAAA\n");
  const fs::path cut = my() / ("00000003-" + std::string(40, 'b') + ".pem");
  writeFile(cut, pem(keyless.get()).substr(0, 400));
  const Ran listed = cert({"list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_TRUE(contains(listed.out, "subject:    CN=Whole\n")) << listed.out;
  EXPECT_TRUE(contains(listed.out, "subject:    CN=Bad Key\n")) << listed.out;
  EXPECT_TRUE(contains(listed.out, "2 certificates in MY")) << listed.out;
  EXPECT_EQ(count(listed.err, "\n"), 2u) << listed.err;
  EXPECT_TRUE(contains(listed.err, "warning: " + cut.string() + ": ")) << listed.err;
  EXPECT_TRUE(contains(listed.err, "warning: " + keyFile.string() + ": ")) << listed.err;
}

TEST_F(CertCommandStore, SignatureOfARootPlantedInAFolderOthersMayWriteDoesNotVerify) {
  ASSERT_EQ(cert({"new", "--subject", "Planted Root", "--ca", "--store", "Root"}).status, 0);
  ASSERT_EQ(cert({"new", "--subject", "Planted Signer", "--issuer-subject", "Planted Root",
                  "--issuer-store", "Root", "--serial", "0d01"})
                .status,
            0);
  const fs::path data = write("data.bin", "drawing bytes");
  const fs::path sig = dir_.path() / "data.p7s";
  ASSERT_EQ(
      runProgram(telkodaPath(), {"sign", "--subject", "Planted Signer", "--issuer", "Planted Root",
                                 "--serial", "0d01", "-o", sig.string(), data.string()})
          .status,
      0);
  EXPECT_EQ(runProgram(telkodaPath(), {"verify", sig.string(), data.string()}).status, 0);
  chmod((stores_.root() / "Root").c_str(), 0777);
  const Ran planted = runProgram(telkodaPath(), {"verify", sig.string(), data.string()});
  EXPECT_NE(planted.status, 0);
  EXPECT_FALSE(contains(planted.out, "The digital signature is valid.")) << planted.out;
  EXPECT_EQ(cert({"list", "--store", "Root"}).status, 1);
}

// A signer made by `cert new` in MY and trusted in Root, and a signature of it over data.bin.
class FirstUse : public CertCommandStore {
 protected:
  Ran run(const std::vector<std::string>& args) {
    // Standard input is no terminal, whoever runs the tests.
    return runProgram(telkodaPath(), args, {}, false, [] { freopen("/dev/null", "r", stdin); });
  }
  void makeSigner() {
    ASSERT_EQ(cert({"new", "--subject", "First Signer", "--serial", "0e01"}).status, 0);
    CertPtr made = onlyCertificate(my());
    ASSERT_NE(made, nullptr);
    addToUserStore(u"Root", made.get());
    keyFile_ = my() / (thumbprintOf(made.get()) + ".key");
  }
  std::vector<std::string> signArgs() {
    return {"sign",
            "--subject",
            "First Signer",
            "--issuer",
            "First Signer",
            "--serial",
            "0e01",
            "-o",
            (dir_.path() / "data.p7s").string(),
            write("data.bin", "drawing bytes").string()};
  }
  fs::path keyFile_;
};

TEST_F(FirstUse, ListOfAStoreNotMadeYetListsNoneSaysSoAndMakesNothing) {
  fs::remove_all(stores_.root());
  const Ran listed = cert({"list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "0 certificates in MY\n");
  EXPECT_EQ(listed.err, "telkoda: cert list: store MY does not exist yet (" +
                            (stores_.root() / "MY").string() +
                            ": no such store); `telkoda cert new` or `telkoda cert import` makes "
                            "it\n");
  EXPECT_FALSE(fs::exists(stores_.root()));
  fs::create_directory(stores_.root());
  chmod(stores_.root().c_str(), 0700);
  EXPECT_EQ(cert({"list", "--store", "CA"}).out, "0 certificates in CA\n");
  EXPECT_FALSE(fs::exists(stores_.root() / "CA"));
  // A name that is no usual store is told as one that does not exist, not as an empty store.
  const Ran misspelt = cert({"list", "--store", "MYY"});
  EXPECT_EQ(misspelt.status, 0);
  EXPECT_EQ(misspelt.out, "0 certificates in MYY\n");
  EXPECT_TRUE(contains(misspelt.err, "store MYY does not exist (")) << misspelt.err;
  EXPECT_TRUE(contains(misspelt.err, "the usual stores are MY, Root and CA")) << misspelt.err;
  EXPECT_FALSE(fs::exists(stores_.root() / "MYY"));
  const Ran removed = cert({"remove", "--serial", "01", "--store", "MYY"});
  EXPECT_EQ(removed.status, 1);
  EXPECT_EQ(removed.err, "telkoda: cert remove: store MYY does not exist (" +
                             (stores_.root() / "MYY").string() +
                             ": no such store), so it holds nothing to remove\n");
}

TEST_F(FirstUse, SignWithoutAStoreOrACertificateSaysHowToGetOne) {
  fs::remove_all(stores_.root());
  const Ran noStore = run(signArgs());
  EXPECT_EQ(noStore.status, 1);
  EXPECT_EQ(count(noStore.err, "\n"), 1u) << noStore.err;
  EXPECT_EQ(noStore.err.rfind("telkoda: sign: store MY does not exist yet (", 0), 0u)
      << noStore.err;
  EXPECT_TRUE(contains(noStore.err, "so it holds no certificate to sign with")) << noStore.err;
  EXPECT_FALSE(contains(noStore.err, "error 0x")) << noStore.err;
  ASSERT_EQ(cert({"new", "--subject", "Someone Else"}).status, 0);
  const Ran noMatch = run(signArgs());
  EXPECT_EQ(noMatch.status, 1);
  EXPECT_EQ(noMatch.err.rfind("telkoda: sign: no certificate in store MY has a subject with "
                              "'First Signer': ",
                              0),
            0u)
      << noMatch.err;
  for (const Ran& r : {noStore, noMatch}) {
    EXPECT_TRUE(contains(r.err, "`telkoda cert new --subject NAME`")) << r.err;
    EXPECT_TRUE(contains(r.err, "`telkoda cert import FILE`")) << r.err;
    EXPECT_FALSE(fs::exists(dir_.path() / "data.p7s"));
  }
}

TEST_F(FirstUse, NewAndImportIntoAStoreOutsideTheUsualOnesAskForCreateStore) {
  CertPtr other = makeCert({{{"CN", "Elsewhere"}}, 0x31});
  const fs::path file = write("other.pem", pem(other.get()));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"new", "--subject", "Typo", "--store", "Roots"},
        std::vector<std::string>{"import", file.string(), "--store", "Roots"}}) {
    const Ran refused = cert(args);
    EXPECT_EQ(refused.status, 1) << args[0];
    EXPECT_EQ(count(refused.err, "\n"), 1u) << refused.err;
    EXPECT_TRUE(contains(refused.err, "store Roots does not exist")) << refused.err;
    EXPECT_TRUE(contains(refused.err, "give --create-store")) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_FALSE(fs::exists(stores_.root() / "Roots")) << args[0];
  }
  EXPECT_EQ(cert({"import", file.string(), "--store", "Roots", "--create-store"}).status, 0);
  EXPECT_EQ(cert({"new", "--subject", "Kept", "--store", "Roots"}).status, 0);  // it exists now
  EXPECT_EQ(cert({"new", "--subject", "Any Case", "--store", "root"}).status, 0);
  EXPECT_EQ(cert({"new", "--subject", "Fresh", "--store", "Work", "--create-store"}).status, 0);
  EXPECT_TRUE(contains(cert({"list", "--store", "Roots"}).out, "\n2 certificates in Roots\n"));
  EXPECT_TRUE(contains(cert({"list", "--store", "Work"}).out, "\n1 certificate in Work\n"));
}

TEST_F(FirstUse, VerifyAndSignWithoutStoresMakeNoStoreAndNoFolder) {
  makeSigner();
  ASSERT_EQ(run(signArgs()).status, 0);
  const fs::path sig = dir_.path() / "data.p7s";
  const fs::path elsewhere = dir_.path() / "no-stores";
  const std::vector<std::string> env{"TELKODA_CERT_STORES=" + elsewhere.string()};
  const Ran verified =
      runProgram(telkodaPath(), {"verify", sig.string(), (dir_.path() / "data.bin").string()}, env);
  EXPECT_EQ(verified.status, 1);
  EXPECT_TRUE(contains(verified.out, "Verdict: ")) << verified.out;
  EXPECT_FALSE(fs::exists(elsewhere));
  std::vector<std::string> args = signArgs();
  const Ran signedAnew = runProgram(telkodaPath(), args, env);
  EXPECT_EQ(signedAnew.status, 1);
  EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(FirstUse, SignNamesAKeyFileThatMayNotBeUsed) {
  makeSigner();
  chmod(keyFile_.c_str(), 0660);
  const Ran refused = run(signArgs());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "telkoda: sign: " + keyFile_.string() +
                             ": refused: others than its owner may write to it (mode 0660)\n");
}

TEST_F(FirstUse, ListNamesAKeyFileThatMayNotBeUsedOnceAndListsItsCertificate) {
  makeSigner();
  chmod(keyFile_.c_str(), 0660);
  const Ran listed = cert({"list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_TRUE(contains(listed.out, "subject:    CN=First Signer\n")) << listed.out;
  EXPECT_TRUE(contains(listed.out, "key:        no\n")) << listed.out;
  EXPECT_EQ(listed.err, "telkoda: cert list: warning: " + keyFile_.string() +
                            ": refused: others than its owner may write to it (mode 0660); left out\n");
}

TEST_F(FirstUse, Pkcs12WithoutPasswordFileAndNoTerminalSaysAPasswordIsNeeded) {
  const fs::path file = write("p.pfx", pfxWithCount(PfxCountAt::kMac, 2));
  const Ran imported = run({"cert", "import", file.string()});
  EXPECT_EQ(imported.status, 1);
  EXPECT_EQ(count(imported.err, "\n"), 1u) << imported.err;
  EXPECT_TRUE(contains(imported.err, "--password-file")) << imported.err;
  EXPECT_FALSE(contains(imported.err, "wrong password")) << imported.err;
  EXPECT_FALSE(fs::exists(my()));
}

TEST_F(FirstUse, Pkcs12OfTooManyIterationsIsRefusedNamingCountAndLimit) {
  const fs::path file = write("p.pfx", pfxWithCount(PfxCountAt::kMac, 2147483647));
  const Ran imported =
      run({"cert", "import", file.string(), "--password-file", write("pw", "pw\n").string()});
  EXPECT_EQ(imported.status, 1);
  EXPECT_EQ(count(imported.err, "\n"), 1u) << imported.err;
  EXPECT_TRUE(contains(imported.err, file.string() + ": refused: its MAC uses 2147483647 "
                                                     "iterations, more than the limit of 10000000"))
      << imported.err;
}

// Standard input is named as such in every line about it.
TEST_F(FirstUse, ImportFromAStandardInputThatIsAFolderNamesStandardInput) {
  const fs::path folder = dir_.path();
  const Ran imported = runProgram(telkodaPath(), {"cert", "import", "-"}, {}, false,
                                  [folder] { freopen(folder.c_str(), "r", stdin); });
  EXPECT_EQ(imported.status, 1);
  EXPECT_EQ(imported.err, "telkoda: standard input: Is a directory\n");
}

struct FailedReportCase {
  const char* name;
  const char* output;  // what standard output is: "closed" or a file to write to
};

void PrintTo(const FailedReportCase& c, std::ostream* os) {
  *os << c.name;
}

class StoreChangeReport : public FirstUse, public ::testing::WithParamInterface<FailedReportCase> {
 protected:
  // Runs the command with standard output closed, or going to the file given.
  Ran runWithOutput(const std::vector<std::string>& args) {
    const std::string output = GetParam().output;
    return runProgram(telkodaPath(), args, {}, false, [output] {
      if (output == "closed")
        close(1);
      else
        freopen(output.c_str(), "w", stdout);
    });
  }
};

// A store change that is made says so in the one line of a standard output that fails: the
// report could not be written, the change stands.
TEST_P(StoreChangeReport, OfAChangeMadeSaysTheChangeIsMade) {
  const std::string reason =
      std::string(GetParam().output) == "closed" ? "Bad file descriptor" : "No space left on device";
  CertPtr made = makeCert({{{"CN", "Reported"}}, 0x5e});
  const fs::path file = write("r.pem", pem(made.get()));
  const Ran imported = runWithOutput({"cert", "import", file.string()});
  EXPECT_EQ(imported.status, 1);
  EXPECT_EQ(imported.err, "telkoda: standard output: " + reason +
                              "; the import is made all the same: 1 certificate is in store MY\n");
  EXPECT_NE(onlyCertificate(my()), nullptr);

  const Ran removed = runWithOutput({"cert", "remove", "--serial", "5e"});
  EXPECT_EQ(removed.status, 1);
  EXPECT_EQ(removed.err, "telkoda: standard output: " + reason +
                             "; the removal is made all the same: 1 certificate is removed from "
                             "store MY\n");
  EXPECT_EQ(onlyCertificate(my()), nullptr);

  const Ran added = runWithOutput({"cert", "new", "--subject", "Reported New"});
  EXPECT_EQ(added.status, 1);
  EXPECT_EQ(added.err, "telkoda: standard output: " + reason +
                           "; the certificate is added to store MY all the same\n");
  EXPECT_NE(onlyCertificate(my()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Outputs, StoreChangeReport,
                         ::testing::Values(FailedReportCase{"Closed", "closed"},
                                           FailedReportCase{"Full", "/dev/full"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
