// SPDX-License-Identifier: Apache-2.0
// The host program's demo: a short account of its steps, and a folder that is gone however the
// demo ends, an interrupt included.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
class TelkodaDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("TELKODA_BIN_DIR");
    if (bin == nullptr) GTEST_SKIP() << "TELKODA_BIN_DIR is not set";
    m_program = std::string(bin) + "/telkoda";
    // The demo makes its folder in TMPDIR: one of this test's own, so that it can be watched.
    m_tmp = fs::path(::testing::TempDir()) /
            ("telkoda-demo-test-" + std::to_string(::getpid()) + "-" +
             std::to_string(std::random_device()()));
    fs::create_directories(m_tmp);
    m_outside = m_tmp.string() + "-outside";
    std::ofstream(m_outside) << "not the demo's";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_tmp, ignored);
    fs::remove(m_outside, ignored);
  }

  // Starts the demo with standard output on the pipe's write end and standard error to
  // /dev/null; every signal at its default action, as a shell gives it.
  pid_t start(int out) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(s, SIG_DFL);
      ::dup2(out, STDOUT_FILENO);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::setenv("TMPDIR", m_tmp.c_str(), 1);
      ::execl(m_program.c_str(), m_program.c_str(), "demo", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }

  std::vector<fs::path> entries() const {
    std::vector<fs::path> found;
    for (const fs::directory_entry& e : fs::directory_iterator(m_tmp)) found.push_back(e.path());
    return found;
  }

  std::string m_program;
  fs::path m_tmp;
  std::string m_outside;
};

// The process's state letter from /proc (S: asleep, here in a write to a full pipe).
char stateOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string::size_type close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

TEST_F(TelkodaDemo, TellsEachStepOnALineAndRemovesItsFolder) {
  int pipeEnds[2];
  ASSERT_EQ(0, ::pipe(pipeEnds));
  const pid_t pid = start(pipeEnds[1]);
  ::close(pipeEnds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << out;

  std::vector<std::string> lines;
  for (std::string::size_type at = 0, end; (end = out.find('\n', at)) != std::string::npos;
       at = end + 1)
    lines.push_back(out.substr(at, end - at));
  EXPECT_LE(lines.size(), 20u) << out;
  ASSERT_FALSE(lines.empty());
  const std::string lead = "demo: working in ";
  ASSERT_EQ(0u, lines.front().rfind(lead, 0)) << out;
  const std::string folder = lines.front().substr(lead.size());
  EXPECT_EQ(m_tmp.string(), fs::path(folder).parent_path().string());
  EXPECT_NE(std::string::npos, out.find("[demo] Meter Limit: 4\n[demo] Progress: 25.00%\n"));
  EXPECT_NE(std::string::npos, out.find("demo: removed " + folder + " and everything in it\n"));
  EXPECT_EQ("demo: every step held", lines.back());
  EXPECT_TRUE(entries().empty());
}

class TelkodaDemoInterrupt : public TelkodaDemo, public ::testing::WithParamInterface<int> {};

// The demo is held in its first write (a full pipe) while its folder exists and holds a store
// of folders, files and a link to a file outside; then the signal comes.
TEST_P(TelkodaDemoInterrupt, RemovesTheFolderAndEndsByTheSignal) {
  const int signalNumber = GetParam();
  int pipeEnds[2];
  ASSERT_EQ(0, ::pipe(pipeEnds));
  ASSERT_EQ(0, ::fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK));
  const std::string filler(4096, 'x');
  for (size_t size : {filler.size(), size_t(1)})
    while (::write(pipeEnds[1], filler.data(), size) > 0) {
    }
  ASSERT_EQ(EAGAIN, errno);
  ASSERT_EQ(0, ::fcntl(pipeEnds[1], F_SETFL, 0));
  const pid_t pid = start(pipeEnds[1]);
  ::close(pipeEnds[1]);

  fs::path folder;
  for (int i = 0; i < 1000 && (folder.empty() || stateOf(pid) != 'S'); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<fs::path> found = entries();
    if (found.size() == 1) folder = found.front();
  }
  ASSERT_FALSE(folder.empty()) << "the demo made no folder in " << m_tmp;
  fs::create_directories(folder / "certstores" / "MY");
  std::ofstream(folder / "certstores" / "MY" / "a.pem") << "a certificate";
  std::ofstream(folder / "drawing.bin") << "a drawing";
  fs::create_symlink(m_outside, folder / "certstores" / "link");

  ASSERT_EQ(0, ::kill(pid, signalNumber));
  int status = 0;
  ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
  ::close(pipeEnds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(signalNumber, WTERMSIG(status));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_TRUE(entries().empty());
  std::ifstream outside(m_outside);
  EXPECT_EQ("not the demo's", std::string((std::istreambuf_iterator<char>(outside)),
                                          std::istreambuf_iterator<char>()));
}

INSTANTIATE_TEST_SUITE_P(Signals, TelkodaDemoInterrupt, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT    ? "SIGINT"
                                              : info.param == SIGTERM ? "SIGTERM"
                                                                      : "SIGHUP");
                         });
}  // namespace
#endif  // _WIN32
