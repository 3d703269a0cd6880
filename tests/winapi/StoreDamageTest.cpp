// SPDX-License-Identifier: Apache-2.0
// A store change that cannot be completed, and what it leaves, told as what it is. A failed
// folder sync after the journal takes the journal back durably before any staged file goes; a
// replay that finds a staged file gone (and its name not holding that file) changes nothing and
// names the damage; a journal that cannot be completed closes the store with ERROR_FILE_CORRUPT,
// which the chain keeps and which `cert list`, `verify` and `sign` name with what to do; a key
// whose certificate is gone is named by `cert list` (exit 1) and by the next change.
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace telkoda::test;

namespace {

using Snapshot = std::map<std::string, std::string>;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string names(const Snapshot& snapshot) {
  std::string text;
  for (const auto& [name, entry] : snapshot) text += name + " ";
  return text;
}

// The hidden files of a folder (staged, temporary, journal): what a whole store has none of.
std::string hiddenNames(const Snapshot& snapshot) {
  std::string text;
  for (const auto& [name, entry] : snapshot)
    if (name[0] == '.') text += name + " ";
  return text;
}

// The steps of a traced run (TELKODA_STORE_TRACE), as "<n> <what>" lines without the numbers.
std::vector<std::string> tracedSteps(const fs::path& trace) {
  std::vector<std::string> steps;
  std::istringstream lines(fs::exists(trace) ? readFile(trace) : std::string());
  std::string line;
  while (std::getline(lines, line)) steps.push_back(line.substr(line.find(' ') + 1));
  return steps;
}

// The number (from 1) of the first step named `what` after step `after`; 0 when there is none.
std::size_t stepNamed(const std::vector<std::string>& steps, const std::string& what,
                      std::size_t after = 0) {
  for (std::size_t i = after; i < steps.size(); ++i)
    if (steps[i] == what) return i + 1;
  return 0;
}

const char kDamagedCode[] = "(error 0x00000570)";
const char kDamagedAdvice[] =
    "is not used until the change that its journal records is completed: where its folder cannot "
    "be written (a read-only file system, say), make it writable and run `telkoda cert list "
    "--store ";

class StoreDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (telkodaPath().empty() || !fs::exists(telkodaPath())) GTEST_SKIP() << "telkoda is not built";
  }
  Ran telkoda(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return runProgram(telkodaPath(), args, env);
  }
  fs::path write(const std::string& name, const std::string& content) {
    writeFile(dir_.path() / name, content);
    return dir_.path() / name;
  }
  fs::path my() const { return stores_.root() / "MY"; }
  // Two certificates with their keys, to import into MY in one change.
  fs::path importFile() {
    CertPtr a = makeCert({{{"CN", "Change A"}}, 0x71, -1, 365, false, 1});
    CertPtr b = makeCert({{{"CN", "Change B"}}, 0x72, -1, 365, false, 2});
    return write("change.pem",
                 pem(a.get()) + keyPem(testKey(1)) + pem(b.get()) + keyPem(testKey(2)));
  }
  // The steps of the import of importFile() into MY made whole, MY then put back as `before`.
  std::vector<std::string> importSteps(const fs::path& file) {
    const fs::path trace = dir_.path() / "whole.trace";
    const Ran whole = telkoda({"cert", "import", file.string()}, {"TELKODA_STORE_TRACE=" + trace.string()});
    EXPECT_EQ(whole.status, 0) << whole.err;
    fs::remove_all(my());
    return tracedSteps(trace);
  }

  TempCertStores stores_;
  TempDir dir_;
};

// The sync of the folder after the journal fails: the journal goes, the folder is synced, and only
// then do the staged files go; the command fails in one line and the store is as it was.
TEST_F(StoreDamage, FailedSyncAfterTheJournalTakesItBackDurablyBeforeAnyStagedFileGoes) {
  ASSERT_EQ(telkoda({"cert", "new", "--subject", "Before"}).status, 0);
  const Snapshot before = folderSnapshot(my());
  const fs::path file = importFile();
  const fs::path keep = dir_.path() / "before";
  fs::copy(my(), keep);
  const std::vector<std::string> steps = importSteps(file);
  fs::copy(keep, my());
  const std::size_t placed = stepNamed(steps, "journal in place");
  ASSERT_GT(placed, 0u);
  ASSERT_EQ(steps[placed], "folder synced");
  const std::size_t sync = placed + 1;
  const fs::path trace = dir_.path() / "failed.trace";
  const Ran failed = telkoda({"cert", "import", file.string()},
                             {"TELKODA_STORE_FAIL=" + std::to_string(sync),
                              "TELKODA_STORE_TRACE=" + trace.string()});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
  EXPECT_TRUE(contains(failed.err, "cannot sync the folder: Input/output error; the change is not "
                                   "made"))
      << failed.err;
  std::string after;
  const std::vector<std::string> seen = tracedSteps(trace);
  for (std::size_t i = sync - 1; i < seen.size(); ++i) after += seen[i] + "\n";
  // Four staged files: two certificates, two keys.
  EXPECT_EQ(after,
            "folder synced failed\njournal removed\nfolder synced\n"
            "staged file removed\nstaged file removed\nstaged file removed\nstaged file removed\n");
  EXPECT_EQ(folderSnapshot(my()), before) << names(folderSnapshot(my()));
}

// Stopped after any step of taking the journal back, the store is as it was at the next open.
TEST_F(StoreDamage, StoppedWhileTheJournalIsTakenBackTheStoreIsAsItWas) {
  ASSERT_EQ(telkoda({"cert", "new", "--subject", "Before"}).status, 0);
  const fs::path keep = dir_.path() / "before";
  fs::copy(my(), keep);
  const Snapshot before = folderSnapshot(my());
  const fs::path file = importFile();
  const std::vector<std::string> steps = importSteps(file);
  const std::size_t sync = stepNamed(steps, "journal in place") + 1;
  for (std::size_t stop = sync + 1; stop <= sync + 6; ++stop) {
    fs::remove_all(my());
    fs::copy(keep, my());
    const Ran stopped = telkoda({"cert", "import", file.string()},
                                {"TELKODA_STORE_FAIL=" + std::to_string(sync),
                                 "TELKODA_STORE_STOP=" + std::to_string(stop)});
    EXPECT_EQ(stopped.signal, SIGKILL) << "step " << stop << ": " << stopped.err;
    const Ran listed = telkoda({"cert", "list"});
    EXPECT_EQ(listed.status, 0) << "step " << stop << ": " << listed.err;
    EXPECT_EQ(folderSnapshot(my()), before) << "step " << stop << ": " << names(folderSnapshot(my()));
  }
}

// The folder cannot be synced after the journal is removed either: the journal may still be on
// disk, so its staged files stay until a sync of the folder has made its removal sure (here, when
// the store is read again at the end of the command); the line says so.
TEST_F(StoreDamage, UnsyncedRemovalOfTheJournalKeepsItsStagedFilesUntilASyncSucceeds) {
  const fs::path file = importFile();
  const std::vector<std::string> steps = importSteps(file);
  const std::size_t sync = stepNamed(steps, "journal in place") + 1;
  const fs::path trace = dir_.path() / "failed.trace";
  const Ran failed = telkoda({"cert", "import", file.string()},
                             {"TELKODA_STORE_FAIL=" + std::to_string(sync) + "," +
                                  std::to_string(sync + 2),
                              "TELKODA_STORE_TRACE=" + trace.string()});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(contains(failed.err, "the change is not made, unless a crash brings back " +
                                       (my() / ".journal").string() +
                                       ", which the next open then completes"))
      << failed.err;
  std::string after;
  const std::vector<std::string> seen = tracedSteps(trace);
  for (std::size_t i = sync - 1; i < seen.size(); ++i) after += seen[i] + "\n";
  EXPECT_EQ(after,
            "folder synced failed\njournal removed\nfolder synced failed\nfolder synced\n"
            "staged file removed\nstaged file removed\nstaged file removed\nstaged file removed\n");
  EXPECT_EQ(folderSnapshot(my()), Snapshot()) << names(folderSnapshot(my()));
}

// The journal's staged file of a certificate deleted by hand before the replay: the replay
// renames nothing (no key goes into the store without its certificate) and names the damage;
// `cert list` says what to do, and once the journal is removed the store is as it was.
TEST_F(StoreDamage, StagedCertificateGoneStopsTheReplayBeforeAnythingChanges) {
  const fs::path file = importFile();
  const std::vector<std::string> steps = importSteps(file);
  const std::size_t placed = stepNamed(steps, "journal in place");
  const Ran stopped =
      telkoda({"cert", "import", file.string()}, {"TELKODA_STORE_STOP=" + std::to_string(placed)});
  ASSERT_EQ(stopped.signal, SIGKILL) << stopped.err;
  const fs::path journal = my() / ".journal";
  ASSERT_TRUE(fs::exists(journal));
  std::istringstream lines(readFile(journal));
  std::string line, certificateStaged;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string verb, staged, name;
    words >> verb >> staged >> name;
    if (verb == "put" && name.size() > 4 && name.substr(name.size() - 4) == ".pem")
      certificateStaged = staged;
  }
  ASSERT_FALSE(certificateStaged.empty()) << readFile(journal);
  fs::remove(my() / certificateStaged);
  const Snapshot damaged = folderSnapshot(my());
  const Ran listed = telkoda({"cert", "list"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(listed.err.rfind("telkoda: cert list: " + journal.string() + ": damaged: its staged file " +
                                 certificateStaged + " for ",
                             0),
            0u)
      << listed.err;
  EXPECT_TRUE(contains(listed.err, kDamagedCode)) << listed.err;
  EXPECT_TRUE(contains(listed.err, std::string("store MY ") + kDamagedAdvice + "MY`")) << listed.err;
  EXPECT_EQ(folderSnapshot(my()), damaged) << names(folderSnapshot(my()));
  fs::remove(journal);
  const Ran after = telkoda({"cert", "list"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(folderSnapshot(my()), Snapshot()) << names(folderSnapshot(my()));
}

struct ReplayCase {
  const char* name;
  bool firstForm;      // "telkoda store change 1": no inodes
  bool stagedThere;    // the staged file is still there
  int target;          // 0: no file of the name; 1: the staged file renamed; 2: another file
  bool completes;      // else: damage, nothing changed
};

void PrintTo(const ReplayCase& c, std::ostream* os) {
  *os << c.name;
}

class JournalReplay : public ::testing::TestWithParam<ReplayCase> {};

// A hand-made journal of one certificate put and one removal: the replay completes it when each
// staged file is there or took its name, else changes nothing (the removal not made either).
TEST_P(JournalReplay, CompletesOnlyWhatItCanCompleteWhole) {
  const ReplayCase& c = GetParam();
  TempCertStores stores;
  CertPtr gone = makeCert({{{"CN", "Goes"}}, 0x81});
  CertPtr comes = makeCert({{{"CN", "Comes"}}, 0x82});
  addToUserStore(u"MY", gone.get());
  const fs::path folder = stores.root() / "MY";
  const std::vector<std::string> files = storeFiles(folder);
  ASSERT_EQ(files.size(), 1u);
  const std::string goneName = files[0];
  const std::string comesName = "00000002-" + thumbprintOf(comes.get()) + ".pem";
  const fs::path staged = folder / ".stage-abc123";
  writeFile(staged, pem(comes.get()));
  chmod(staged.c_str(), 0600);
  struct stat st {};
  ASSERT_EQ(stat(staged.c_str(), &st), 0);
  if (c.target == 1) fs::rename(staged, folder / comesName);
  if (c.target == 2) {
    writeFile(folder / comesName, pem(comes.get()));
    chmod((folder / comesName).c_str(), 0600);
  }
  if (!c.stagedThere && fs::exists(staged)) fs::remove(staged);
  const std::string put = "put .stage-abc123 " + comesName +
                          (c.firstForm ? std::string() : " " + std::to_string(st.st_ino));
  writeFile(folder / ".journal", std::string("telkoda store change ") + (c.firstForm ? "1" : "2") +
                                     "\ndel " + goneName + "\n" + put + "\nend\n");
  chmod((folder / ".journal").c_str(), 0600);
  const Snapshot before = folderSnapshot(folder);
  HCERTSTORE store = openUserStore(u"MY", CERT_STORE_READONLY_FLAG);
  if (c.completes) {
    ASSERT_NE(store, nullptr) << TelkodaCertStoreLastError();
    EXPECT_EQ(certificateNames(store), std::vector<std::string>{"Comes"});
    CertCloseStore(store, 0);
    EXPECT_EQ(storeFiles(folder), std::vector<std::string>{comesName});
    EXPECT_EQ(hiddenNames(folderSnapshot(folder)), "");
  } else {
    EXPECT_EQ(store, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_CORRUPT));
    EXPECT_EQ(std::string(TelkodaCertStoreLastError()),
              (folder / ".journal").string() +
                  ": damaged: its staged file .stage-abc123 for " + comesName + " is gone, and " +
                  comesName + " is not that file");
    EXPECT_EQ(folderSnapshot(folder), before) << names(folderSnapshot(folder));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalReplay,
    ::testing::Values(ReplayCase{"StagedThere", false, true, 0, true},
                      ReplayCase{"RenamedAlready", false, false, 1, true},
                      ReplayCase{"StagedGoneNameEmpty", false, false, 0, false},
                      ReplayCase{"StagedGoneNameHoldsAnotherFile", false, false, 2, false},
                      ReplayCase{"FirstFormStagedThere", true, true, 0, true},
                      ReplayCase{"FirstFormRenamedAlready", true, false, 1, true},
                      ReplayCase{"FirstFormStagedGoneNameEmpty", true, false, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A journal left in Root by a change stopped after it was in place, and a Root folder that cannot
// be written: the change cannot be completed, and `cert list` says so with the damaged store's
// code, never as an empty store.
TEST(StoreDamageUnwritable, PendingJournalInAFolderThatCannotBeWrittenIsNamed) {
  if (telkodaPath().empty() || !fs::exists(telkodaPath())) GTEST_SKIP() << "telkoda is not built";
  UnprivilegedDir dir;
  const fs::path root = dir.path() / "stores";
  const std::vector<std::string> env{"TELKODA_CERT_STORES=" + root.string()};
  CertPtr a = makeCert({{{"CN", "Pending Root"}}, 0x51, -1, 365, true});
  const fs::path file = dir.path() / "root.pem";
  writeFile(file, pem(a.get()));
  chmod(file.c_str(), 0644);
  ASSERT_EQ(runProgram(telkodaPath(), {"cert", "new", "--subject", "Made", "--store", "Root"}, env,
                       true)
                .status,
            0);
  const fs::path trace = dir.path() / "trace";
  std::vector<std::string> traced = env;
  traced.push_back("TELKODA_STORE_TRACE=" + trace.string());
  ASSERT_EQ(runProgram(telkodaPath(), {"cert", "import", file.string(), "--store", "Root"}, traced,
                       true)
                .status,
            0);
  const std::size_t placed = stepNamed(tracedSteps(trace), "journal in place");
  ASSERT_GT(placed, 0u);
  ASSERT_EQ(runProgram(telkodaPath(), {"cert", "remove", "--serial", "51", "--store", "Root"},
                       env, true)
                .status,
            0);
  std::vector<std::string> stop = env;
  stop.push_back("TELKODA_STORE_STOP=" + std::to_string(placed));
  ASSERT_EQ(runProgram(telkodaPath(), {"cert", "import", file.string(), "--store", "Root"}, stop,
                       true)
                .signal,
            SIGKILL);
  const fs::path folder = root / "Root";
  ASSERT_TRUE(fs::exists(folder / ".journal"));
  chmod(folder.c_str(), 0500);
  const Ran listed = runProgram(telkodaPath(), {"cert", "list", "--store", "Root"}, env, true);
  chmod(folder.c_str(), 0700);
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(listed.err.rfind("telkoda: cert list: " + (folder / ".journal").string() +
                                 ": a change of the store was left unfinished and cannot be "
                                 "completed: ",
                             0),
            0u)
      << listed.err;
  EXPECT_TRUE(contains(listed.err, "Permission denied " + std::string(kDamagedCode))) << listed.err;
  EXPECT_TRUE(contains(listed.err, std::string("store Root ") + kDamagedAdvice + "Root`"))
      << listed.err;
  // Without its lock file, the reader cannot even take the store's lock to complete the change.
  fs::remove(folder / ".lock");
  chmod(folder.c_str(), 0500);
  const Ran unlocked = runProgram(telkodaPath(), {"cert", "list", "--store", "Root"}, env, true);
  chmod(folder.c_str(), 0700);
  EXPECT_EQ(unlocked.status, 1);
  EXPECT_EQ(unlocked.err, "telkoda: cert list: " + (folder / ".journal").string() +
                              ": a change of the store was left unfinished and cannot be "
                              "completed: " + folder.string() +
                              ": cannot change the store: Permission denied " + kDamagedCode +
                              "; store Root " + kDamagedAdvice +
                              "Root`, which completes it; a damaged journal must be removed by "
                              "hand, and the store then holds what its files hold now\n");
  // Writable again, the next open completes the change.
  const Ran again = runProgram(telkodaPath(), {"cert", "list", "--store", "Root"}, env, true);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(contains(again.out, "2 certificates in Root")) << again.out;
}

// A damaged journal in Root: the chain is built without Root and keeps its failure as the last
// error, so that the caller tells it from an issuer missing from every store.
TEST(StoreDamageChain, ChainKeepsTheFailureOfADamagedStore) {
  TempCertStores stores;
  CertPtr root = makeCert({{{"CN", "Chain Root"}}, 0xa1, -1, 365, true, 0});
  CertPtr leaf = makeCert({{{"CN", "Chain Leaf"}}, 0xa2, -1, 365, false, 1}, root.get(), testKey(0));
  addToUserStore(u"Root", root.get());
  const std::vector<BYTE> bytes = der(leaf.get());
  PCCERT_CONTEXT c =
      CertCreateCertificateContext(X509_ASN_ENCODING, bytes.data(), static_cast<DWORD>(bytes.size()));
  ASSERT_NE(c, nullptr);
  for (const bool damaged : {false, true}) {
    const fs::path journal = stores.root() / "Root" / ".journal";
    if (damaged) {
      writeFile(journal, "telkoda store change 2\n");
      chmod(journal.c_str(), 0600);
    }
    CERT_CHAIN_PARA para{};
    para.cbSize = 32;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    SetLastError(ERROR_INVALID_DATA);
    ASSERT_TRUE(CertGetCertificateChain(nullptr, c, nullptr, nullptr, &para, 0, nullptr, &chain));
    const DWORD kept = GetLastError();
    ASSERT_NE(chain, nullptr);
    if (damaged) {
      EXPECT_NE(chain->TrustStatus.dwErrorStatus, static_cast<DWORD>(CERT_TRUST_NO_ERROR));
      EXPECT_EQ(kept, static_cast<DWORD>(ERROR_FILE_CORRUPT));
      EXPECT_EQ(std::string(TelkodaCertStoreLastError()), journal.string() + ": damaged: cut short");
    } else {
      EXPECT_EQ(chain->TrustStatus.dwErrorStatus, static_cast<DWORD>(CERT_TRUST_NO_ERROR));
      EXPECT_EQ(kept, static_cast<DWORD>(ERROR_SUCCESS));
    }
    CertFreeCertificateChain(chain);
  }
  CertFreeCertificateContext(c);
}

struct NamedCase {
  const char* name;
  const char* store;  // the store whose journal is damaged
  bool sign;          // sign (else verify)
  int status;
  const char* line;   // how the line that names the damage begins
};

void PrintTo(const NamedCase& c, std::ostream* os) {
  *os << c.name;
}

class StoreDamageNamed : public StoreDamage, public ::testing::WithParamInterface<NamedCase> {};

// A damaged journal in Root or MY: `verify` and `sign` name it with what to do, never as an
// issuer that is in no store.
TEST_P(StoreDamageNamed, ByVerifyAndSignWithWhatToDo) {
  const NamedCase& c = GetParam();
  ASSERT_EQ(telkoda({"cert", "new", "--subject", "Damage Signer", "--serial", "0d01"}).status, 0);
  const std::vector<std::string> files = storeFiles(my());
  fs::path pemFile;
  for (const std::string& name : files)
    if (name.size() > 4 && name.substr(name.size() - 4) == ".pem") pemFile = my() / name;
  ASSERT_EQ(telkoda({"cert", "import", pemFile.string(), "--store", "Root"}).status, 0);
  const fs::path data = write("data.bin", "drawing bytes");
  const fs::path sig = dir_.path() / "data.p7s";
  const std::vector<std::string> signArgs{"sign", "--subject", "Damage Signer", "--issuer",
                                          "Damage Signer", "--serial", "0d01", "-o", sig.string(),
                                          data.string()};
  ASSERT_EQ(telkoda(signArgs).status, 0);
  const fs::path journal = stores_.root() / c.store / ".journal";
  writeFile(journal, "telkoda store change 2\nput ../elsewhere 00000002-x.pem 1\nend\n");
  chmod(journal.c_str(), 0600);
  const Ran ran = c.sign ? telkoda(signArgs) : telkoda({"verify", sig.string(), data.string()});
  EXPECT_EQ(ran.status, c.status) << ran.err;
  EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
  EXPECT_EQ(ran.err.rfind(std::string("telkoda: ") + c.line + journal.string() +
                              ": damaged: a line that no change writes " + kDamagedCode + "; store " +
                              c.store + " " + kDamagedAdvice + c.store + "`",
                          0),
            0u)
      << ran.err;
  EXPECT_FALSE(contains(ran.err, "in no store here")) << ran.err;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, StoreDamageNamed,
    ::testing::Values(NamedCase{"VerifyRoot", "Root", false, 1, "verify: not accepted: "},
                      NamedCase{"VerifyMY", "MY", false, 1, "verify: not accepted: "},
                      NamedCase{"SignRoot", "Root", true, 0,
                                "sign: warning: verify will not call this signature valid here: "},
                      NamedCase{"SignMY", "MY", true, 1, "sign: "}),
    [](const auto& info) { return std::string(info.param.name); });

// A certificate file removed by hand, its key file left: `cert list` names the key file with what
// to do and exits 1; another change says the same; importing the certificate joins them again.
TEST_F(StoreDamage, KeyWithoutItsCertificateIsNamedUntilTheCertificateComesBack) {
  ASSERT_EQ(telkoda({"cert", "new", "--subject", "Orphan", "--serial", "0e02"}).status, 0);
  const std::vector<std::string> files = storeFiles(my());
  ASSERT_EQ(files.size(), 2u);
  const std::string certName = files[0];
  const std::string sha1 = files[1].substr(0, 40);
  const fs::path saved = write("orphan.pem", readFile(my() / certName));
  fs::remove(my() / certName);
  const std::string warning =
      (my() / (sha1 + ".key")).string() +
      ": a key without its certificate (no certificate file of the store has the thumbprint " +
      sha1 +
      "); import its certificate to use the key again (`telkoda cert import FILE`), or remove "
      "the file if the key is not needed\n";
  const Ran listed = telkoda({"cert", "list"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.err, "telkoda: cert list: warning: " + warning);
  EXPECT_TRUE(contains(listed.out, "0 certificates in MY")) << listed.out;
  const Ran other = telkoda({"cert", "new", "--subject", "Other"});
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(other.err, "telkoda: cert new: warning: " + warning);
  EXPECT_TRUE(fs::exists(my() / (sha1 + ".key")));
  const Ran back = telkoda({"cert", "import", saved.string()});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.err, "");
  const Ran whole = telkoda({"cert", "list"});
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.err, "");
  const std::size_t orphan = whole.out.find("subject:    CN=Orphan\n");
  ASSERT_NE(orphan, std::string::npos) << whole.out;
  const std::size_t key = whole.out.find("key:        ", orphan);
  ASSERT_NE(key, std::string::npos) << whole.out;
  EXPECT_EQ(whole.out.substr(key, 16), "key:        yes\n") << whole.out;
}

}  // namespace
