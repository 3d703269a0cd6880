// SPDX-License-Identifier: Apache-2.0
// The host program's load command, run as the user runs it through a POSIX shell.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Runs the load command through std::system and checks its exit status, standard output and
// standard error together. runTelkoda sends the two streams to separate temporary files, reads
// them back with slurp and deletes them, so one run yields both texts. A status of -1 means that
// the program did not run or did not exit normally.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

RunResult runTelkoda(const std::string& arguments) {
  const char* bin = std::getenv("TELKODA_BIN_DIR");
  RunResult result;
  if (bin == nullptr) return result;
  // The process id keeps test processes running side by side from overwriting each other's files.
  // Calls within one process can share the names, because each call waits for the program and
  // removes its files before returning.
  const std::string base =
      std::string(::testing::TempDir()) + "telkoda-run-" + std::to_string(::getpid());
  const std::string command = "'" + std::string(bin) + "/telkoda' " + arguments + " >'" + base +
                              ".out' 2>'" + base + ".err' </dev/null";
  int raw = std::system(command.c_str());
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = slurp(base + ".out");
  result.err = slurp(base + ".err");
  std::remove((base + ".out").c_str());
  std::remove((base + ".err").c_str());
  return result;
}

class TelkodaLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (std::getenv("TELKODA_BIN_DIR") == nullptr) GTEST_SKIP() << "TELKODA_BIN_DIR is not set";
  }
};

TEST_F(TelkodaLoad, ReadsTheFileWithTheMeterLinesAndOneSummaryLine) {
  const std::string file =
      std::string(::testing::TempDir()) + "telkoda-load-" + std::to_string(::getpid());
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the program opens it.
  std::ofstream(file, std::ios::binary) << std::string(70000, 'd');
  RunResult r = runTelkoda("load '" + file + "'");
  std::remove(file.c_str());
  EXPECT_EQ(0, r.status);
  // A meter limit of 2 gives two progress lines: 1 of 2 is 50.00%, 2 of 2 is 100.00%.
  EXPECT_EQ("[load] ------- Started Loading " + file +
                "\n[load] Meter Limit: 2\n[load] Progress: 50.00%\n[load] Progress: 100.00%\n"
                "[load] ------- Stopped\nRead 70000 bytes from " +
                file + "\n",
            r.out);
  EXPECT_EQ("", r.err);
}

TEST_F(TelkodaLoad, MissingFileGivesOneErrorLineNamingItAndExitOne) {
  // A name of this process's own, so that a file left by another run cannot stand in its way.
  const std::string file =
      std::string(::testing::TempDir()) + "telkoda-absent-" + std::to_string(::getpid());
  std::remove(file.c_str());
  RunResult r = runTelkoda("load '" + file + "'");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("telkoda: " + file + ": No such file or directory\n", r.err);
}

TEST_F(TelkodaLoad, WrongNumberOfOperandsIsBadUsage) {
  RunResult r = runTelkoda("load");
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("", r.out);
  // Only the command's name is looked for, so the wording of the message may change.
  EXPECT_NE(std::string::npos, r.err.find("load"));
}
}  // namespace

#endif  // _WIN32
