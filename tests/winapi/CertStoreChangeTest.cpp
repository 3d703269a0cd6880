// SPDX-License-Identifier: Apache-2.0
// A store change lands whole or not at all, whatever ends the process. The change is stopped
// after each of its steps (TELKODA_STORE_STOP): the next open then shows the store as it was or
// with the whole change, never a key file without its certificate, and no staged or temporary
// file. An interrupt takes the change back, or lets it stand once it is made, in one line; twenty
// processes change one store at once while a reader never sees half a change.
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace telkoda::test;

namespace {

using Snapshot = std::map<std::string, std::string>;

// Puts a folder back as a snapshot took it (name -> "<mode> <content>").
void restore(const fs::path& folder, const Snapshot& snapshot) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  chmod(folder.c_str(), 0700);
  for (const auto& [name, entry] : snapshot) {
    writeFile(folder / name, entry.substr(5));
    chmod((folder / name).c_str(), static_cast<mode_t>(std::stoul(entry.substr(0, 4), nullptr, 8)));
  }
}

// What is wrong with a folder that only whole entries may be in: a hidden file (staged, journal,
// temporary) or a key file whose certificate is not there.
std::string halfEntries(const Snapshot& snapshot) {
  std::set<std::string> certified;
  for (const auto& [name, entry] : snapshot) {
    if (name.size() == 53 && name.compare(49, 4, ".pem") == 0) certified.insert(name.substr(9, 40));
  }
  std::string wrong;
  for (const auto& [name, entry] : snapshot) {
    if (name[0] == '.') wrong += name + " is left; ";
    if (name.size() == 44 && name.compare(40, 4, ".key") == 0 &&
        certified.count(name.substr(0, 40)) == 0)
      wrong += name + " has no certificate; ";
  }
  return wrong;
}

// The files that a reader goes by: the hidden ones left out.
Snapshot visible(const Snapshot& snapshot) {
  Snapshot shown;
  for (const auto& [name, entry] : snapshot)
    if (name[0] != '.') shown[name] = entry;
  return shown;
}

// What a folder holds; nothing when it is not there.
Snapshot snapshotOf(const fs::path& folder) {
  return fs::exists(folder) ? folderSnapshot(folder) : Snapshot();
}

std::string names(const Snapshot& snapshot) {
  std::string text;
  for (const auto& [name, entry] : snapshot) text += name + " ";
  return text;
}

// Opens the store as a reader does (which completes or clears what a change left).
void openAsReader(const char16_t* store) {
  HCERTSTORE opened = openUserStore(store, CERT_STORE_READONLY_FLAG);
  ASSERT_NE(opened, nullptr) << TelkodaCertStoreLastError();
  CertCloseStore(opened, 0);
}

// The steps of one run traced (TELKODA_STORE_TRACE): "<n> <what>" lines, as the whats.
std::vector<std::string> tracedSteps(const fs::path& trace) {
  std::vector<std::string> steps;
  std::istringstream lines(readFile(trace));
  std::string line;
  while (std::getline(lines, line)) steps.push_back(line.substr(line.find(' ') + 1));
  return steps;
}

// A PEM file of certificates, with their keys when `withKeys`.
std::string pemFile(const std::vector<CertPtr>& certs, const std::vector<int>& keys,
                    bool withKeys) {
  std::string text;
  for (std::size_t i = 0; i < certs.size(); ++i) {
    text += pem(certs[i].get());
    if (withKeys) text += keyPem(testKey(keys[i]));
  }
  return text;
}

class StoreChangeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (telkodaPath().empty() || !fs::exists(telkodaPath())) GTEST_SKIP() << "telkoda is not built";
  }
  Ran cert(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), "cert");
    return runProgram(telkodaPath(), args, env);
  }
  fs::path write(const std::string& name, const std::string& content) {
    writeFile(dir_.path() / name, content);
    return dir_.path() / name;
  }
  // Certificates "<prefix> i", serials `serial` (all one when `oneSerial`, else serial + i).
  std::vector<CertPtr> certs(const std::string& prefix, int n, long serial, bool oneSerial,
                             std::vector<int>& keys) {
    std::vector<CertPtr> made;
    for (int i = 0; i < n; ++i) {
      keys.push_back(i % 4);
      made.push_back(makeCert({{{"CN", prefix + " " + std::to_string(i)}},
                               oneSerial ? serial : serial + i,
                               -1,
                               365,
                               false,
                               i % 4}));
    }
    return made;
  }

  TempCertStores stores_;
  TempDir dir_;
};

class StoreChangeStopped;

struct StopCase {
  const char* name;
  const char16_t* store;
  // Makes the store as it is before the change; gives the arguments of the change.
  std::vector<std::string> (*prepare)(StoreChangeStopped& test);
  // The change adds a new key and certificate each time (cert new): the store after it has
  // those two files more, whatever they hold.
  bool fresh = false;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class StoreChangeStopped : public StoreChangeCommand,
                           public ::testing::WithParamInterface<StopCase> {
 public:
  using StoreChangeCommand::cert;
  using StoreChangeCommand::certs;
  using StoreChangeCommand::write;
};

TEST_P(StoreChangeStopped, AfterAnyStepLeavesTheStoreAsItWasOrWithTheWholeChange) {
  const StopCase& c = GetParam();
  const std::vector<std::string> change = c.prepare(*this);
  const fs::path folder = stores_.root() / narrow(c.store);
  const Snapshot before = snapshotOf(folder);
  const fs::path trace = dir_.path() / "trace";
  const Ran whole = cert(change, {"TELKODA_STORE_TRACE=" + trace.string()});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const Snapshot after = snapshotOf(folder);
  ASSERT_NE(after, before);
  ASSERT_EQ(halfEntries(after), "");
  const std::vector<std::string> steps = tracedSteps(trace);
  std::size_t made = 0;  // the step after which the change is made: its journal is in place
  for (std::size_t i = 0; i < steps.size(); ++i)
    if (steps[i] == "journal in place") made = i + 1;
  ASSERT_GT(made, 0u);
  for (std::size_t step = 1; step <= steps.size(); ++step) {
    restore(folder, before);
    const Ran stopped = cert(change, {"TELKODA_STORE_STOP=" + std::to_string(step)});
    ASSERT_EQ(stopped.signal, SIGKILL) << "step " << step << ": " << stopped.err;
    openAsReader(c.store);
    const Snapshot seen = snapshotOf(folder);
    EXPECT_EQ(halfEntries(seen), "") << "after step " << step << " (" << steps[step - 1] << ")";
    const bool whole = c.fresh ? (step < made ? seen == before
                                              : seen.size() == before.size() + 2 &&
                                                    visible(seen) == seen)
                               : seen == (step < made ? before : after);
    EXPECT_TRUE(whole) << "after step " << step << " (" << steps[step - 1]
                       << "), the change made after step " << made << ": " << names(seen);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, StoreChangeStopped,
    ::testing::Values(
        StopCase{"ImportWithKeysOneThereAlready", u"MY",
                 [](StoreChangeStopped& test) {
                   std::vector<int> keys;
                   std::vector<CertPtr> made = test.certs("Import", 3, 0x500, false, keys);
                   // The first is there already, without its key: the import gives it its key.
                   EXPECT_EQ(test.cert({"import", test.write("first.pem", pem(made[0].get())).string()})
                                 .status,
                             0);
                   return std::vector<std::string>{
                       "import", test.write("all.pem", pemFile(made, keys, true)).string()};
                 }},
        StopCase{"ImportIntoRoot", u"Root",
                 [](StoreChangeStopped& test) {
                   std::vector<int> keys;
                   std::vector<CertPtr> made = test.certs("Root", 4, 0x600, false, keys);
                   return std::vector<std::string>{
                       "import", test.write("roots.pem", pemFile(made, keys, false)).string(),
                       "--store", "Root"};
                 }},
        StopCase{"RemoveAllOfASerialWithTheirKeys", u"MY",
                 [](StoreChangeStopped& test) {
                   std::vector<int> keys;
                   std::vector<CertPtr> made = test.certs("Twin", 3, 0x777, true, keys);
                   std::vector<int> otherKeys;
                   std::vector<CertPtr> other = test.certs("Other", 1, 0x778, false, otherKeys);
                   EXPECT_EQ(test.cert({"import", test.write("twins.pem", pemFile(made, keys, true))
                                                      .string()})
                                 .status,
                             0);
                   EXPECT_EQ(test.cert({"import",
                                        test.write("other.pem", pemFile(other, otherKeys, true))
                                            .string()})
                                 .status,
                             0);
                   return std::vector<std::string>{"remove", "--serial", "0777", "--all"};
                 }},
        StopCase{"NewCertificateAndKeyInOneCall", u"MY",
                 [](StoreChangeStopped& test) {
                   EXPECT_EQ(test.cert({"new", "--subject", "Before"}).status, 0);
                   return std::vector<std::string>{"new", "--subject", "Fresh"};
                 },
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// What makes a change last a power cut: every staged file is synced, then the folder (their
// names), before the journal; the journal synced before it is put in place and the folder synced
// after; the folder synced once the files are renamed, before the journal goes.
TEST_F(StoreChangeCommand, SyncsEachStepBeforeTheNext) {
  std::vector<int> keys;
  std::vector<CertPtr> made = certs("Synced", 2, 0x900, false, keys);
  const fs::path trace = dir_.path() / "trace";
  ASSERT_EQ(cert({"import", write("s.pem", pemFile(made, keys, true)).string()},
                 {"TELKODA_STORE_TRACE=" + trace.string()})
                .status,
            0);
  std::string steps;
  for (const std::string& step : tracedSteps(trace)) steps += step + "\n";
  EXPECT_EQ(steps,
            "file synced\nfile synced\nfile synced\nfile synced\n"  // two keys, two certificates
            "folder synced\n"
            "file synced\njournal in place\nfolder synced\n"
            "renamed\nrenamed\nrenamed\nrenamed\n"
            "folder synced\njournal removed\nfolder synced\n");
}

struct InterruptCase {
  std::string signal;  // as TELKODA_STORE_STOP names it
  int number;
};

void PrintTo(const InterruptCase& c, std::ostream* os) {
  *os << c.signal;
}

// Every signal whose default action ends a process and which a program may catch, from the
// system's table of signals: those that end it with a core file and those that end it without,
// then each real-time signal. SIGXFSZ is not among them: the program ignores it, so that a write
// past the file size limit fails as a write. The synchronous faults (SEGV, BUS, FPE, ILL) are
// sent here, as kill sends them, and so are held off like the others.
std::vector<InterruptCase> terminatingSignals() {
  std::vector<InterruptCase> cases = {
      {"HUP", SIGHUP},       {"INT", SIGINT},       {"QUIT", SIGQUIT},   {"ILL", SIGILL},
      {"TRAP", SIGTRAP},     {"ABRT", SIGABRT},     {"BUS", SIGBUS},     {"FPE", SIGFPE},
      {"USR1", SIGUSR1},     {"SEGV", SIGSEGV},     {"USR2", SIGUSR2},   {"PIPE", SIGPIPE},
      {"ALRM", SIGALRM},     {"TERM", SIGTERM},     {"STKFLT", SIGSTKFLT}, {"XCPU", SIGXCPU},
      {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF},     {"POLL", SIGPOLL},   {"PWR", SIGPWR},
      {"SYS", SIGSYS}};
  for (int offset = 0; offset <= SIGRTMAX - SIGRTMIN; ++offset)
    cases.push_back({"RTMIN+" + std::to_string(offset), SIGRTMIN + offset});
  return cases;
}

class StoreChangeInterrupted : public StoreChangeCommand,
                               public ::testing::WithParamInterface<InterruptCase> {};

// A large import into Root with keys, interrupted midway (a signal raised at a step, not a timed
// kill): one line, the store as it was, and no staged file left even before the next open.
TEST_P(StoreChangeInterrupted, MidwayTakesTheImportBackInOneLine) {
  const InterruptCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  if (c.number == SIGSEGV || c.number == SIGBUS || c.number == SIGFPE)
    GTEST_SKIP() << "the address sanitizer handles SIG" << c.signal << " itself";
#endif
  std::vector<int> keys;
  std::vector<CertPtr> made = certs("Many", 200, 0x10000, false, keys);
  std::vector<int> firstKeys;
  std::vector<CertPtr> first = certs("Before", 1, 0x20000, false, firstKeys);
  ASSERT_EQ(cert({"import", write("first.pem", pemFile(first, firstKeys, true)).string(), "--store",
                  "Root"})
                .status,
            0);
  const fs::path folder = stores_.root() / "Root";
  const Snapshot before = folderSnapshot(folder);
  const fs::path file = write("many.pem", pemFile(made, keys, true));
  // No core file of the signals that make one.
  const Ran interrupted =
      runProgram(telkodaPath(), {"cert", "import", file.string(), "--store", "Root"},
                 {"TELKODA_STORE_STOP=150," + c.signal}, false, [] {
                   const rlimit none{0, 0};
                   setrlimit(RLIMIT_CORE, &none);
                 });
  EXPECT_EQ(interrupted.signal, c.number);
  EXPECT_EQ(interrupted.out, "");
  EXPECT_EQ(interrupted.err,
            "telkoda: cert import: interrupted: nothing is imported; store Root is as it was\n");
  EXPECT_EQ(folderSnapshot(folder), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, StoreChangeInterrupted,
                         ::testing::ValuesIn(terminatingSignals()),
                         [](const auto& info) {
                           std::string name = info.param.signal;
                           for (char& c : name)
                             if (c == '+') c = '_';
                           return name;
                         });

TEST_F(StoreChangeCommand, InterruptOnceTheChangeIsMadeLetsItStandInOneLine) {
  std::vector<int> keys;
  std::vector<CertPtr> made = certs("Made", 20, 0x30000, false, keys);
  const fs::path file = write("made.pem", pemFile(made, keys, true));
  const fs::path trace = dir_.path() / "trace";
  ASSERT_EQ(cert({"import", file.string(), "--store", "Root"},
                 {"TELKODA_STORE_TRACE=" + trace.string()})
                .status,
            0);
  const fs::path folder = stores_.root() / "Root";
  const Snapshot whole = folderSnapshot(folder);
  const std::vector<std::string> steps = tracedSteps(trace);
  std::size_t made_at = 0;
  for (std::size_t i = 0; i < steps.size(); ++i)
    if (steps[i] == "journal in place") made_at = i + 1;
  fs::remove_all(folder);
  const Ran interrupted = cert({"import", file.string(), "--store", "Root"},
                               {"TELKODA_STORE_STOP=" + std::to_string(made_at) + ",INT"});
  EXPECT_EQ(interrupted.signal, SIGINT);
  EXPECT_EQ(interrupted.err,
            "telkoda: cert import: interrupted after the change was made: all 20 certificates are "
            "in store Root\n");
  EXPECT_EQ(folderSnapshot(folder), whole);
}

// An interrupt that comes while the change is being made lets it finish: the line says so.
TEST_F(StoreChangeCommand, RemoveInterruptedWhileItIsMadeEndsWholeInOneLine) {
  std::vector<int> keys;
  std::vector<CertPtr> made = certs("Gone", 3, 0x40000, true, keys);
  std::vector<int> otherKeys;
  std::vector<CertPtr> other = certs("Stays", 1, 0x40001, false, otherKeys);
  ASSERT_EQ(cert({"import", write("k.pem", pemFile(made, keys, true)).string()}).status, 0);
  ASSERT_EQ(cert({"import", write("o.pem", pemFile(other, otherKeys, true)).string()}).status, 0);
  const Ran interrupted =
      cert({"remove", "--serial", "040000", "--all"}, {"TELKODA_STORE_STOP=1,TERM"});
  EXPECT_EQ(interrupted.signal, SIGTERM);
  EXPECT_EQ(interrupted.out, "");
  EXPECT_EQ(interrupted.err,
            "telkoda: cert remove: interrupted after the change was made: 3 certificates are "
            "removed from store MY\n");
  const Snapshot left = folderSnapshot(stores_.root() / "MY");
  EXPECT_EQ(halfEntries(left), "");
  EXPECT_EQ(left.size(), 2u) << names(left);  // Stays and its key
}

// Starts the program with these arguments and environment entries, its standard output to `out`
// (/dev/null when empty) and its standard error to `err` (likewise).
pid_t startProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& out, const std::string& err) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int outFd = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int errFd = open(err.empty() ? "/dev/null" : err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(outFd, 1);
  dup2(errFd, 2);
  for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
  std::vector<char*> argv{const_cast<char*>(telkodaPath().c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(telkodaPath().c_str(), argv.data());
  _exit(127);
}

// Whether a process waits for a file lock (its kernel wait channel says so).
bool waitsForALock(pid_t pid) {
  std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
  std::string where;
  wchan >> where;
  return where.find("lock") != std::string::npos;
}

// A reader stopped right after it listed the folder (TELKODA_STORE_READER_STOP) holds the folder
// while it reads: a remove of what it listed waits until it has read it all, so that it lists
// the whole group, never the names of files gone meanwhile. (Without keys: a key is read when it
// is first used, which may be after the remove.)
TEST_F(StoreChangeCommand, ReaderThatListedTheFolderReadsItBeforeAChangeIsMade) {
  std::vector<int> keys;
  std::vector<CertPtr> group = certs("Group", 3, 0x50000, true, keys);
  ASSERT_EQ(cert({"import", write("g.pem", pemFile(group, keys, false)).string()}).status, 0);
  const fs::path out = dir_.path() / "list.out", err = dir_.path() / "list.err";
  const pid_t reader =
      startProgram({"cert", "list"}, {"TELKODA_STORE_READER_STOP=1"}, out.string(), err.string());
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, WUNTRACED), reader);
  ASSERT_TRUE(WIFSTOPPED(status));
  const pid_t writer = startProgram({"cert", "remove", "--serial", "050000", "--all"}, {}, "", "");
  bool writerEnded = false, writerWaited = false;
  // However loaded the machine, the remove has a minute to reach the lock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && !writerEnded && !writerWaited) {
    writerEnded = waitpid(writer, &status, WNOHANG) == writer;
    writerWaited = !writerEnded && waitsForALock(writer);
    if (!writerEnded && !writerWaited) usleep(500);
  }
  kill(reader, SIGCONT);
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(err);
  if (!writerEnded) {
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(writerWaited) << "the remove did not wait for the reader";
  EXPECT_EQ(readFile(err), "");
  const std::string listed = readFile(out);
  std::size_t subjects = 0;
  for (std::size_t at = listed.find("subject:"); at != std::string::npos;
       at = listed.find("subject:", at + 1))
    ++subjects;
  EXPECT_EQ(subjects, 3u) << listed;
  EXPECT_EQ(visible(folderSnapshot(stores_.root() / "MY")), Snapshot());
}

// Twenty processes at once: ten each remove a group of four certificates (one serial), ten each
// import a new group with its keys, while this process reads the store over and over: every read
// sees each group whole or not at all, and in the end exactly the new groups are there.
TEST_F(StoreChangeCommand, TwentyProcessesChangeOneStoreEachChangeWhole) {
  constexpr int kGroups = 10, kSize = 4;  // four test keys: each certificate of a group its own
  std::vector<fs::path> newGroups;
  for (int g = 0; g < kGroups; ++g) {
    std::vector<int> keys;
    std::vector<CertPtr> old = certs("Old " + std::to_string(g), kSize, 0x1000 + g, true, keys);
    ASSERT_EQ(cert({"import", write("old" + std::to_string(g), pemFile(old, keys, true)).string()})
                  .status,
              0);
    std::vector<int> newKeys;
    std::vector<CertPtr> fresh =
        certs("New " + std::to_string(g), kSize, 0x2000 + g, true, newKeys);
    newGroups.push_back(write("new" + std::to_string(g), pemFile(fresh, newKeys, true)));
  }
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 2 * kGroups; ++i) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "%04x", 0x1000 + i / 2);
    const std::vector<std::string> args =
        i % 2 == 0 ? std::vector<std::string>{"cert", "import", newGroups[i / 2].string()}
                   : std::vector<std::string>{"cert", "remove", "--serial", serial, "--all"};
    const pid_t pid = fork();
    if (pid == 0) {
      close(gate[1]);
      char ignored;
      while (read(gate[0], &ignored, 1) > 0) {
      }
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      std::vector<char*> argv{const_cast<char*>(telkodaPath().c_str())};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(telkodaPath().c_str(), argv.data());
      _exit(127);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // every child starts now
  std::set<std::string> halves;
  std::map<pid_t, int> ended;  // exit statuses
  int reads = 0;
  for (bool running = true; running; ++reads) {
    running = false;
    for (pid_t pid : children) {
      int status = 0;
      if (ended.count(pid) == 0 && waitpid(pid, &status, WNOHANG) == pid)
        ended[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      running = running || ended.count(pid) == 0;
    }
    HCERTSTORE store = openUserStore(u"MY", CERT_STORE_READONLY_FLAG);
    ASSERT_NE(store, nullptr) << TelkodaCertStoreLastError();
    std::map<std::string, int> perGroup;
    for (const std::string& name : certificateNames(store))
      ++perGroup[name.substr(0, name.rfind(' '))];
    CertCloseStore(store, 0);
    for (const auto& [group, n] : perGroup)
      if (n != kSize) halves.insert(group + ": " + std::to_string(n));
  }
  for (pid_t pid : children) EXPECT_EQ(ended[pid], 0);
  EXPECT_TRUE(halves.empty()) << "seen half: " << (halves.empty() ? "" : *halves.begin()) << " ("
                              << reads << " reads)";
  HCERTSTORE store = openUserStore(u"MY", CERT_STORE_READONLY_FLAG);
  std::map<std::string, int> perGroup;
  for (const std::string& name : certificateNames(store)) ++perGroup[name.substr(0, name.rfind(' '))];
  CertCloseStore(store, 0);
  EXPECT_EQ(perGroup.size(), static_cast<std::size_t>(kGroups));
  for (const auto& [group, n] : perGroup) EXPECT_EQ(group.substr(0, 4) + std::to_string(n), "New 4");
  const Snapshot folder = folderSnapshot(stores_.root() / "MY");
  EXPECT_EQ(halfEntries(folder), "");
  EXPECT_EQ(folder.size(), static_cast<std::size_t>(2 * kGroups * kSize)) << names(folder);  // each with its key
}

// The calls themselves: a change of several calls is seen by nobody until it is made; one that is
// forgotten leaves the folder as it was and the handle with what the folder holds; another handle
// of the same process that would change the store meanwhile is refused rather than left waiting.
TEST(WinapiStoreChange, OfSeveralCallsIsSeenOnlyOnceMadeAndForgottenLeavesNothing) {
  TempCertStores stores;
  CertPtr kept = makeCert({{{"CN", "Kept"}}, 1});
  addToUserStore(u"MY", kept.get(), testKey(0));
  const fs::path folder = stores.root() / "MY";
  const Snapshot before = folderSnapshot(folder);
  CertPtr a = makeCert({{{"CN", "A"}}, 2, -1, 365, false, 1});
  CertPtr b = makeCert({{{"CN", "B"}}, 3, -1, 365, false, 2});
  for (const bool made : {false, true}) {
    HCERTSTORE store = openUserStore(u"MY");
    ASSERT_TRUE(TelkodaCertStoreBeginChange(store));
    for (X509* x : {a.get(), b.get()}) {
      const std::vector<BYTE> bytes = der(x);
      EXPECT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, bytes.data(),
                                                   static_cast<DWORD>(bytes.size()),
                                                   CERT_STORE_ADD_NEW, nullptr));
    }
    PCCERT_CONTEXT first = CertEnumCertificatesInStore(store, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(CertDeleteCertificateFromStore(first));  // Kept, with its key
    EXPECT_EQ(certificateNames(store), (std::vector<std::string>{"A", "B"}));
    HCERTSTORE other = openUserStore(u"MY");
    EXPECT_EQ(certificateNames(other), (std::vector<std::string>{"Kept"}));
    const std::vector<BYTE> bytes = der(kept.get());
    EXPECT_FALSE(CertAddEncodedCertificateToStore(other, X509_ASN_ENCODING, bytes.data(),
                                                  static_cast<DWORD>(bytes.size()),
                                                  CERT_STORE_ADD_ALWAYS, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
    CertCloseStore(other, 0);
    EXPECT_EQ(visible(folderSnapshot(folder)), before);
    ASSERT_TRUE(TelkodaCertStoreEndChange(store, made ? TRUE : FALSE));
    const std::vector<std::string> expected =
        made ? std::vector<std::string>{"A", "B"} : std::vector<std::string>{"Kept"};
    EXPECT_EQ(certificateNames(store), expected);
    CertCloseStore(store, 0);
    HCERTSTORE fresh = openUserStore(u"MY", CERT_STORE_READONLY_FLAG);
    EXPECT_EQ(certificateNames(fresh), expected);
    CertCloseStore(fresh, 0);
    EXPECT_EQ(halfEntries(folderSnapshot(folder)), "");
    if (!made) {
      EXPECT_EQ(folderSnapshot(folder), before);
    }
  }
  EXPECT_EQ(storeFiles(folder).size(), 2u);  // A and B; Kept went with its key
}

// One call of the library, each a change of its own, stopped after each of its steps in a child
// process: a deletion takes the key with the certificate, an addition brings the key with it.
TEST(WinapiStoreChange, OneCallStoppedAfterAnyStepIsWholeOrNotMadeAtTheNextOpen) {
  TempCertStores stores;
  CertPtr stays = makeCert({{{"CN", "Stays"}}, 1});
  CertPtr goes = makeCert({{{"CN", "Goes"}}, 2, -1, 365, false, 1});
  CertPtr comes = makeCert({{{"CN", "Comes"}}, 3, -1, 365, false, 2});
  addToUserStore(u"MY", stays.get(), testKey(0));
  addToUserStore(u"MY", goes.get(), testKey(1));
  const fs::path folder = stores.root() / "MY";
  const Snapshot before = folderSnapshot(folder);
  for (const bool deleting : {true, false}) {
    bool ended = false;
    for (int step = 1; step < 40 && !ended; ++step) {
      restore(folder, before);
      const pid_t pid = fork();
      if (pid == 0) {
        setenv("TELKODA_STORE_STOP", std::to_string(step).c_str(), 1);
        HCERTSTORE store = openUserStore(u"MY");
        bool ok = false;
        if (deleting) {
          CRYPT_HASH_BLOB hash{20, nullptr};
          const std::vector<BYTE> sha1 = unhex(thumbprintOf(goes.get()));
          hash.pbData = const_cast<BYTE*>(sha1.data());
          PCCERT_CONTEXT c = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                        CERT_FIND_SHA1_HASH, &hash, nullptr);
          ok = c != nullptr && CertDeleteCertificateFromStore(c);
        } else {
          PCCERT_CONTEXT withKey = contextWithKey(comes.get(), testKey(2));
          ok = CertAddCertificateContextToStore(store, withKey, CERT_STORE_ADD_NEW, nullptr);
        }
        _exit(ok ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ended = WIFEXITED(status);
      if (ended) {
        ASSERT_EQ(WEXITSTATUS(status), 0);
      } else {
        ASSERT_EQ(WTERMSIG(status), SIGKILL);
      }
      openAsReader(u"MY");
      const Snapshot seen = folderSnapshot(folder);
      EXPECT_EQ(halfEntries(seen), "") << (deleting ? "delete" : "add") << ", step " << step;
      const std::size_t expected = deleting ? before.size() - 2 : before.size() + 2;
      EXPECT_TRUE(seen == before || seen.size() == expected)
          << (deleting ? "delete" : "add") << ", step " << step << ": " << names(seen);
      if (ended) {
        EXPECT_EQ(seen.size(), expected);
      }
    }
    EXPECT_TRUE(ended);
  }
}

TEST(WinapiStoreChange, ClosingTheHandleForgetsAChangeUnderWay) {
  TempCertStores stores;
  CertPtr a = makeCert({{{"CN", "A"}}, 2});
  HCERTSTORE store = openUserStore(u"MY");
  ASSERT_TRUE(TelkodaCertStoreBeginChange(store));
  const std::vector<BYTE> bytes = der(a.get());
  EXPECT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, bytes.data(),
                                               static_cast<DWORD>(bytes.size()),
                                               CERT_STORE_ADD_NEW, nullptr));
  CertCloseStore(store, 0);
  EXPECT_EQ(folderSnapshot(stores.root() / "MY"), Snapshot());
  HCERTSTORE again = openUserStore(u"MY");
  EXPECT_TRUE(TelkodaCertStoreBeginChange(again));  // the lock went with the handle
  EXPECT_TRUE(TelkodaCertStoreEndChange(again, FALSE));
  CertCloseStore(again, 0);
}

// Staged files that a reader may not remove (the folder is closed to writing) are passed over.
TEST(WinapiStoreChange, StagedFilesInAFolderTheReaderMayNotChangeDoNotStopIt) {
  UnprivilegedDir dir;
  const fs::path root = dir.path() / "stores";
  const std::string failed = runUnprivileged([&]() -> std::string {
    setenv("TELKODA_CERT_STORES", root.c_str(), 1);
    CertPtr a = makeCert({{{"CN", "A"}}, 2});
    addToUserStore(u"MY", a.get());
    writeFile(root / "MY" / ".stage-abcdef", "left by a change that ended midway");
    chmod((root / "MY" / ".stage-abcdef").c_str(), 0600);
    chmod((root / "MY").c_str(), 0500);
    HCERTSTORE store = openUserStore(u"MY", CERT_STORE_READONLY_FLAG);
    std::string wrong;
    if (store == nullptr) wrong = std::string("not opened: ") + TelkodaCertStoreLastError();
    if (store != nullptr && certificateNames(store) != std::vector<std::string>{"A"})
      wrong = "the certificate is not listed";
    if (store != nullptr) CertCloseStore(store, 0);
    chmod((root / "MY").c_str(), 0700);
    return wrong;
  });
  EXPECT_EQ(failed, "");
}

TEST(WinapiStoreChange, DamagedJournalStopsTheOpenNamingIt) {
  TempCertStores stores;
  CertPtr a = makeCert({{{"CN", "A"}}, 2});
  addToUserStore(u"MY", a.get());
  const fs::path journal = stores.root() / "MY" / ".journal";
  writeFile(journal, "telkoda store change 1\nput ../elsewhere 00000002-x.pem\nend\n");
  chmod(journal.c_str(), 0600);
  EXPECT_EQ(openUserStore(u"MY", CERT_STORE_READONLY_FLAG), nullptr);
  EXPECT_NE(std::string(TelkodaCertStoreLastError()).find(journal.string() + ": damaged"),
            std::string::npos)
      << TelkodaCertStoreLastError();
  EXPECT_TRUE(fs::exists(journal));
}

}  // namespace
