// The host program where it meets real files, run as a user runs it: arguments that are folders,
// named pipes or devices, writes onto a full file system or device, the input as its own
// output, standard output as the target, and an interrupt at the password prompt.
#ifndef _WIN32
#include "BmpFixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {
struct CommandRun {
  int status = -1;
  std::string out, err;
};

std::string contentOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeContent(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string shellQuoted(const std::string& text) {
  return "'" + text + "'";
}

// A bottom-up 24-bit BMP of w x h pixels whose header has nothing to normalise: the module
// writes it back byte for byte.
std::string bmp24(unsigned w, unsigned h) {
  bmpfix::BmpFile file;
  file.width = OdInt32(w);
  file.height = OdInt32(h);
  file.xPelsPerMeter = file.yPelsPerMeter = 2835;
  file.pixels = bmpfix::counting(size_t((w * 3 + 3) / 4 * 4) * h, 7);
  const bmpfix::Bytes bytes = file.bytes();
  return std::string(bytes.begin(), bytes.end());
}

size_t lineCount(const std::string& text) {
  return size_t(std::count(text.begin(), text.end(), '\n'));
}

class TelkodaFileBoundary : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("TELKODA_BIN_DIR");
    if (bin == nullptr) GTEST_SKIP() << "TELKODA_BIN_DIR is not set";
    m_program = std::string(bin) + "/telkoda";
    m_dir =
        fs::temp_directory_path() / ("telkoda-boundary-" + std::to_string(std::random_device()()));
    fs::create_directories(m_dir);
    writeContent(m_dir / "pw", "a password\n");
    writeContent(m_dir / "data.bin", std::string(5000, 'd'));
    writeContent(m_dir / "picture.bmp", bmp24(7, 5));
  }
  void TearDown() override {
    if (!m_mounted.empty()) ::umount2(m_mounted.c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }
  std::string path(const std::string& name) const { return (m_dir / name).string(); }

  // Runs telkoda through the shell with standard input from /dev/null; `tail` is put after the
  // arguments as it stands (a redirection, a pipe). A run that hangs ends after 30 seconds.
  CommandRun run(const std::string& arguments, const std::string& tail = std::string()) {
    const std::string out = path("run.out"), err = path("run.err");
    const std::string command = "timeout 30 " + shellQuoted(m_program) + " " + arguments +
                                " </dev/null 2>" + shellQuoted(err) +
                                (tail.empty() ? " >" + shellQuoted(out) : " " + tail);
    const int raw = std::system(command.c_str());
    CommandRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = contentOf(out);
    r.err = contentOf(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }
  // The command failed with exactly one line on standard error that names the file and holds
  // the reason, and wrote nothing to standard output.
  void expectOneErrorLine(const CommandRun& r, const std::string& file, const std::string& reason,
                          const std::string& what) {
    EXPECT_EQ(1, r.status) << what << "\n" << r.err;
    EXPECT_EQ("", r.out) << what;
    EXPECT_EQ(1u, lineCount(r.err)) << what << "\n" << r.err;
    EXPECT_NE(std::string::npos, r.err.find(file + ": ")) << what << "\n" << r.err;
    EXPECT_NE(std::string::npos, r.err.find(reason)) << what << "\n" << r.err;
  }
  // A small tmpfs at `name`, nearly full after `keep` is written into it; false when this
  // process may not mount one.
  bool mountFullFileSystem(const std::string& name, const std::string& keep) {
    if (::geteuid() != 0) return false;
    fs::create_directories(m_dir / name);
    if (::mount("tmpfs", path(name).c_str(), "tmpfs", 0, "size=256k") != 0) return false;
    m_mounted = path(name);
    writeContent(m_dir / name / "old.bin", keep);
    std::ofstream filler(m_dir / name / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {
    }
    return true;
  }

  std::string m_program;
  fs::path m_dir;
  std::string m_mounted;
};
}  // namespace

TEST_F(TelkodaFileBoundary, EveryFileArgumentThatCannotBeReadGetsOneLineAndStatusOne) {
  fs::create_directory(m_dir / "folder");
  ASSERT_EQ(0, ::mkfifo(path("fifo").c_str(), 0600));  // no writer: opening it would wait
  struct Kind {
    std::string file, reason;
  };
  const Kind kinds[] = {{path("folder"), "Is a directory"},
                        {path("fifo"), "is a named pipe"},
                        {"/dev/zero", "not a regular file"}};
  const std::string pw = shellQuoted(path("pw")), data = shellQuoted(path("data.bin"));
  const std::string signer = "--subject S --issuer I --serial 01";
  // X stands for the argument under test.
  const std::vector<std::string> commands = {
      "load X",
      "bmp info X",
      "bmp detect X",
      "bmp copy X " + shellQuoted(path("copy.bmp")),
      "crypt encrypt --password-file " + pw + " X " + shellQuoted(path("enc")),
      "crypt decrypt --password-file X " + data + " " + shellQuoted(path("dec")),
      "sign " + signer + " -o " + shellQuoted(path("sig")) + " " + data + " X",
      "verify X " + data,
      "verify " + data + " X",
      "cert import X",
  };
  for (const Kind& kind : kinds) {
    for (std::string command : commands) {
      command.replace(command.find('X'), 1, shellQuoted(kind.file));
      expectOneErrorLine(run(command), kind.file, kind.reason, command);
    }
  }
  EXPECT_FALSE(fs::exists(m_dir / "copy.bmp") || fs::exists(m_dir / "enc") ||
               fs::exists(m_dir / "sig"));
}

TEST_F(TelkodaFileBoundary, FolderAsOutputGetsOneLineAndStatusOne) {
  fs::create_directory(m_dir / "folder");
  const std::string folder = shellQuoted(path("folder"));
  for (const std::string& command : {"bmp copy " + shellQuoted(path("picture.bmp")) + " " + folder,
                                     "crypt encrypt --password-file " + shellQuoted(path("pw")) +
                                         " " + shellQuoted(path("data.bin")) + " " + folder,
                                     "sign --subject S --issuer I --serial 01 -o " + folder + " " +
                                         shellQuoted(path("data.bin"))})
    expectOneErrorLine(run(command), path("folder"), "Is a directory", command);
}

TEST_F(TelkodaFileBoundary, EmptyFilesWhereDataIsNeededAreRefused) {
  writeContent(m_dir / "empty", "");
  expectOneErrorLine(
      run("verify " + shellQuoted(path("empty")) + " " + shellQuoted(path("data.bin"))),
      path("empty"), "is empty", "empty signature");
  expectOneErrorLine(run("crypt encrypt --password-file " + shellQuoted(path("empty")) + " " +
                         shellQuoted(path("data.bin")) + " " + shellQuoted(path("enc"))),
                     path("empty"), "holds no password", "empty password file");
}

TEST_F(TelkodaFileBoundary, PasswordMayComeThroughAPipe) {
  const std::string data = shellQuoted(path("data.bin"));
  ASSERT_EQ(0, run("crypt encrypt --password-file " + shellQuoted(path("pw")) + " " + data + " " +
                   shellQuoted(path("from-file")))
                   .status);
  const std::string command = "printf 'a password\\n' | " + shellQuoted(m_program) +
                              " crypt encrypt --password-file /dev/stdin " + data + " " +
                              shellQuoted(path("from-pipe")) + " >/dev/null 2>&1";
  EXPECT_EQ(0, std::system(command.c_str()));
  EXPECT_EQ(contentOf(m_dir / "from-file"), contentOf(m_dir / "from-pipe"));
}

TEST_F(TelkodaFileBoundary, UnreadableFileIsNamedWithTheSystemsReason) {
  writeContent(m_dir / "locked.bmp", bmp24(2, 2));
  ::chmod(path("locked.bmp").c_str(), 0);
  std::string as;
  if (::geteuid() == 0) {
    // Root reads anything: the program runs as nobody, who may enter the folder.
    if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
    ::chmod(m_dir.c_str(), 0755);
    as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (std::system((as + shellQuoted(m_program) + " --version >/dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << "nobody may not run the program where it was built";
  }
  for (const char* command : {"load", "bmp info"}) {
    const std::string line = as + shellQuoted(m_program) + " " + std::string(command) + " " +
                             shellQuoted(path("locked.bmp")) + " </dev/null 2>&1";
    FILE* p = ::popen(line.c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::string output;
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) output.append(buffer, n);
    const int raw = ::pclose(p);
    EXPECT_EQ(1, WIFEXITED(raw) ? WEXITSTATUS(raw) : -1) << output;
    EXPECT_EQ("telkoda: " + path("locked.bmp") + ": Permission denied\n", output) << command;
  }
}

TEST_F(TelkodaFileBoundary, FullDeviceFailsTheWriteWithTheSystemsReason) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  for (const std::string& command : {"bmp copy " + shellQuoted(path("picture.bmp")) + " /dev/full",
                                     "crypt encrypt --password-file " + shellQuoted(path("pw")) +
                                         " " + shellQuoted(path("data.bin")) + " /dev/full"})
    expectOneErrorLine(run(command), "/dev/full", "No space left on device", command);
}

TEST_F(TelkodaFileBoundary, WriteOntoAFullFileSystemLeavesTheOldFileAndNoTemporaryFile) {
  const std::string old = "the old file that must survive";
  if (!mountFullFileSystem("full", old))
    GTEST_SKIP() << "a tmpfs cannot be mounted here (the test needs root)";
  const std::string target = path("full") + "/old.bin";
  writeContent(m_dir / "big.bmp", bmp24(200, 200));  // 120 KB, more than is left
  writeContent(m_dir / "big.bin", std::string(300000, 'b'));
  const std::vector<std::string> commands = {
      "bmp copy " + shellQuoted(path("big.bmp")) + " " + shellQuoted(target),
      "crypt encrypt --password-file " + shellQuoted(path("pw")) + " " +
          shellQuoted(path("big.bin")) + " " + shellQuoted(target),
      "crypt encrypt --password-file " + shellQuoted(path("pw")) + " " + shellQuoted(target) + " " +
          shellQuoted(target)};
  for (const std::string& command : commands) {
    // The new version does not fit beside the old one: a temporary file filled to the end.
    expectOneErrorLine(run(command), target, "No space left on device", command);
    EXPECT_EQ(old, contentOf(target)) << command;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir / "full"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"filler", "old.bin"}), names) << command;
  }
}

TEST_F(TelkodaFileBoundary, InputMayBeTheOutput) {
  const std::string picture = bmp24(9, 4);
  writeContent(m_dir / "same.bmp", picture);
  CommandRun r =
      run("bmp copy " + shellQuoted(path("same.bmp")) + " " + shellQuoted(path("same.bmp")));
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(picture, contentOf(m_dir / "same.bmp"));

  const std::string plain = contentOf(m_dir / "data.bin");
  const std::string pw = " --password-file " + shellQuoted(path("pw")) + " ";
  const std::string inOut = shellQuoted(path("data.bin")) + " " + shellQuoted(path("data.bin"));
  r = run("crypt encrypt" + pw + inOut);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(plain, contentOf(m_dir / "data.bin"));
  r = run("crypt decrypt" + pw + inOut);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(plain, contentOf(m_dir / "data.bin"));
}

TEST_F(TelkodaFileBoundary, StandardOutputGetsOnlyTheData) {
  const std::string pw = " --password-file " + shellQuoted(path("pw")) + " ";
  const std::string data = shellQuoted(path("data.bin"));
  ASSERT_EQ(0, run("crypt encrypt" + pw + data + " " + shellQuoted(path("enc"))).status);
  ASSERT_EQ(
      0, run("bmp copy " + shellQuoted(path("picture.bmp")) + " " + shellQuoted(path("copy.bmp")))
             .status);
  struct Case {
    std::string arguments, tail, expected, status;
  };
  const std::string piped = "| cat >" + shellQuoted(path("run.out"));
  const Case cases[] = {
      {"crypt encrypt" + pw + data + " -", piped, contentOf(m_dir / "enc"), "encrypted 5000"},
      {"crypt encrypt" + pw + data + " /dev/stdout", "", contentOf(m_dir / "enc"), "encrypted"},
      {"bmp copy " + shellQuoted(path("picture.bmp")) + " -", piped, contentOf(m_dir / "copy.bmp"),
       "Copied"},
  };
  for (const Case& c : cases) {
    const CommandRun r = run(c.arguments, c.tail);
    EXPECT_EQ(0, r.status) << c.arguments << "\n" << r.err;
    EXPECT_TRUE(r.out == c.expected) << c.arguments << ": standard output is not the data alone";
    EXPECT_EQ(0u, r.err.find(c.status)) << c.arguments << ": " << r.err;
  }
}

TEST_F(TelkodaFileBoundary, InterruptAtThePasswordPromptLeavesTheEchoOn) {
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(m_program.c_str(), "telkoda", "crypt", "encrypt", path("data.bin").c_str(),
            path("enc").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  while (seen.find("Password: ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    char buffer[256];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0)
      seen.append(buffer, size_t(n));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(std::string::npos, seen.find("Password: ")) << seen;
  termios during;
  ASSERT_EQ(0, ::tcgetattr(master, &during));
  EXPECT_EQ(0u, during.c_lflag & ECHO) << "the prompt should not echo";
  const char interrupt = char(during.c_cc[VINTR]);  // Ctrl-C
  ASSERT_EQ(1, ::write(master, &interrupt, 1));
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  termios after;
  ASSERT_EQ(0, ::tcgetattr(master, &after));
  EXPECT_NE(0u, after.c_lflag & ECHO) << "the terminal was left without echo";
  ::close(master);
  // Neither the output nor the temporary file made for it before the prompt is left.
  for (const auto& entry : fs::directory_iterator(m_dir))
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find("enc"))
        << entry.path().filename();
}

// A certificate store of the test's own for the commands that sign or list, for the span of one
// test: a signer in MY issued by a root in Root, so that its signatures verify.
class StoresOfTheTest {
 public:
  explicit StoresOfTheTest(const std::string& folder) {
    ::setenv("TELKODA_CERT_STORES", folder.c_str(), 1);
  }
  ~StoresOfTheTest() { ::unsetenv("TELKODA_CERT_STORES"); }
};
const char kSigner[] = "--subject 'Test Signer' --issuer 'Test Root' --serial 01";

TEST_F(TelkodaFileBoundary, TextOutputThatCannotBeWrittenFailsEveryCommandWithOneLine) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  StoresOfTheTest stores(path("stores"));
  ASSERT_EQ(0, run("cert new --subject 'Test Root' --ca --serial 0a --store Root").status);
  ASSERT_EQ(0, run("cert new --subject 'Test Signer' --issuer-subject 'Test Root' "
                   "--issuer-store Root --serial 01")
                   .status);
  const std::string data = shellQuoted(path("data.bin")), sig = shellQuoted(path("data.sig"));
  ASSERT_EQ(0, run("sign " + std::string(kSigner) + " -o " + sig + " " + data).status);
  ASSERT_EQ(0, run("verify " + sig + " " + data).status);
  const std::string picture = shellQuoted(path("picture.bmp"));
  const std::vector<std::string> commands = {
      "--help",
      "--version",
      "load --help",
      "bmp --help",
      "crypt --help",
      "sign --help",
      "verify --help",
      "cert --help",
      "cert new --help",
      "demo --help",
      "load " + data,
      "bmp info " + picture,
      "bmp detect " + picture,
      "bmp copy " + picture + " " + shellQuoted(path("copy.bmp")),
      "crypt encrypt --password-file " + shellQuoted(path("pw")) + " " + data + " " +
          shellQuoted(path("enc")),
      "sign " + std::string(kSigner) + " -o " + shellQuoted(path("again.sig")) + " " + data,
      "verify " + sig + " " + data,
      "cert list",
      "cert new --subject Other --serial 02",
      "cert remove --serial 02",
      "demo",
  };
  struct Broken {
    const char* redirection;
    std::string reason;
  };
  const Broken ways[] = {{">/dev/full", std::strerror(ENOSPC)}, {">&-", std::strerror(EBADF)}};
  for (const Broken& way : ways) {
    for (const std::string& command : commands) {
      const CommandRun r = run(command, way.redirection);
      EXPECT_EQ(1, r.status) << command << " " << way.redirection << "\n" << r.err;
      EXPECT_EQ(1u, lineCount(r.err)) << command << " " << way.redirection << "\n" << r.err;
      EXPECT_EQ("telkoda: standard output: " + way.reason + "\n", r.err)
          << command << " " << way.redirection;
    }
  }
}

#endif  // _WIN32
