// SPDX-License-Identifier: Apache-2.0
// The host program where it meets real files, run as a user runs it: arguments that are folders,
// named pipes or devices, writes onto a full file system or device, the input as its own
// output, standard output as the target, an output with two names, an interrupt or a stop at the
// password prompt, and passwords that are no text.
#ifndef _WIN32
#include "BmpFixtures.h"
#include "ReachableCopy.h"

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
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {
// Drives the built telkoda program from outside and judges it by its exit status, its two output
// streams and the files it leaves behind. The fixture gives each test a fresh folder with a
// password file, a data file and a picture; its run() puts a shell command together, waits for it
// and hands back what was collected. What needs a real terminal goes through TerminalRun, which
// starts the program in a session of its own and is polled by the test. Tests that sign set up
// StoresOfTheTest first and then call makeSigner(), because the program learns of the stores
// through the environment it inherits.
struct CommandRun {
  int status = -1;
  std::string out, err;
};

// A file that is missing or cannot be opened gives an empty string, the same as an empty file.
// Equal contents therefore do not prove that two files exist; where that matters, a test has to
// check the status or the name as well.
std::string contentOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The stream is a temporary, so it is flushed and closed at the end
// of the statement, and a program started afterwards sees the whole content.
void writeContent(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Within single quotes the shell takes blanks, dollar signs and backslashes as they stand. The
// text itself must hold no single quote, since that would end the quoting.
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
  // Each row is padded to a multiple of 4 bytes: w * 3 is rounded up by adding 3 and dropping the
  // remainder. For 7 x 5 pixels, 21 + 3 = 24 gives rows of 24 bytes and 120 bytes in all; for 9 x
  // 4, 27 + 3 = 30 comes down to 28, which makes 112.
  file.pixels = bmpfix::counting(size_t((w * 3 + 3) / 4 * 4) * h, 7);
  const bmpfix::Bytes bytes = file.bytes();
  return std::string(bytes.begin(), bytes.end());
}

// Counts line feeds, so a last line without one is not counted. At a terminal, where a line ends
// in a carriage return and a line feed, the count stays one for each line.
size_t lineCount(const std::string& text) {
  return size_t(std::count(text.begin(), text.end(), '\n'));
}

class TelkodaFileBoundary : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("TELKODA_BIN_DIR");
    // A skip in SetUp keeps the test body from running, but TearDown still runs. It must therefore
    // cope with an empty m_dir and an empty m_mounted.
    if (bin == nullptr) GTEST_SKIP() << "TELKODA_BIN_DIR is not set";
    m_program = std::string(bin) + "/telkoda";
    // The random number keeps test processes that run side by side out of each other's folders.
    m_dir =
        fs::temp_directory_path() / ("telkoda-boundary-" + std::to_string(std::random_device()()));
    fs::create_directories(m_dir);
    // These three files are the fixed starting content.
    // OutputNamesUpToTheFolderLimitAreWrittenAndReplaced counts the regular files in the folder
    // and relies on there being exactly three here, so a further file must be added to its number
    // too.
    writeContent(m_dir / "pw", "a password\n");
    writeContent(m_dir / "data.bin", std::string(5000, 'd'));
    writeContent(m_dir / "picture.bmp", bmp24(7, 5));
  }
  void TearDown() override {
    // The mount has to go first: the folder it sits on cannot be removed while it is mounted.
    // MNT_DETACH takes it out of the tree even if something still holds a file open there.
    if (!m_mounted.empty()) ::umount2(m_mounted.c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }
  std::string path(const std::string& name) const { return (m_dir / name).string(); }

  // Runs telkoda through the shell with standard input from /dev/null, or from a pipe that the
  // file `piped` is written into; `tail` is put after the arguments as it stands (a redirection,
  // a pipe). A run that hangs ends after 30 seconds.
  CommandRun run(const std::string& arguments, const std::string& tail = std::string(),
                 const std::string& piped = std::string()) {
    const std::string out = path("run.out"), err = path("run.err");
    // With no tail the parts become: timeout 30 'program' arguments </dev/null 2>'run.err'
    // >'run.out'. A tail takes the place of the last redirection, so the output of such a run is
    // empty unless the tail itself writes to run.out. Standard error is redirected before the tail
    // and is collected in either case.
    const std::string command =
        (piped.empty() ? std::string() : "cat " + shellQuoted(piped) + " | ") + "timeout 30 " +
        shellQuoted(m_program) + " " + arguments + (piped.empty() ? " </dev/null" : "") + " 2>" +
        shellQuoted(err) + (tail.empty() ? " >" + shellQuoted(out) : " " + tail);
    // The shell's status is that of the last command in a pipeline. Behind the cat of a piped file
    // that is telkoda's own status, passed on by timeout; with a tail that starts a pipe it is the
    // status of the tail's last command. A run that timeout had to end gives 124, which no test
    // expects.
    const int raw = std::system(command.c_str());
    CommandRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = contentOf(out);
    r.err = contentOf(err);
    // Both files are removed again so that a test can compare the folder's names before and after
    // a run, and so that the next run cannot pick up old output.
    fs::remove(out);
    fs::remove(err);
    return r;
  }
  // The command failed with exactly one line on standard error that names the file and holds
  // the reason, and wrote nothing to standard output.
  void expectOneErrorLine(const CommandRun& r, const std::string& file, const std::string& reason,
                          const std::string& what) {
    // These are all non-fatal checks, so a loop over many commands goes on after a failure; `what`
    // tells which command it was. The file's name must be followed by a colon and a blank, so a
    // longer name that merely begins the same way does not pass.
    EXPECT_EQ(1, r.status) << what << "\n" << r.err;
    EXPECT_EQ("", r.out) << what;
    EXPECT_EQ(1u, lineCount(r.err)) << what << "\n" << r.err;
    EXPECT_NE(std::string::npos, r.err.find(file + ": ")) << what << "\n" << r.err;
    EXPECT_NE(std::string::npos, r.err.find(reason)) << what << "\n" << r.err;
  }
  // A small tmpfs at `name`, nearly full after `keep` is written into it; false when this
  // process may not mount one.
  bool mountFullFileSystem(const std::string& name, const std::string& keep) {
    // Mounting needs privileges, and even root may be refused, for instance in a container. Both
    // cases return false so that the caller can skip its test.
    if (::geteuid() != 0) return false;
    fs::create_directories(m_dir / name);
    if (::mount("tmpfs", path(name).c_str(), "tmpfs", 0, "size=256k") != 0) return false;
    // Noted as soon as the mount stands and before anything is written, so that TearDown unmounts
    // it however the test ends.
    m_mounted = path(name);
    // The file to keep is written while there is still room; after the filler it would not fit.
    writeContent(m_dir / name / "old.bin", keep);
    std::ofstream filler(m_dir / name / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    // The flush sends each block to the file system at once, so the round that finds no room is
    // the one that ends the loop. 256 KiB are 64 blocks of 4096 bytes, and as old.bin takes some
    // of that, the loop ends before 64 blocks are stored.
    while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {
    }
    return true;
  }

  // A signer in MY issued by a root in Root, in the stores that TELKODA_CERT_STORES names.
  void makeSigner() {
    // The root comes first because the second command looks it up in store Root by its subject.
    // TELKODA_CERT_STORES must be set by then. A failed ASSERT leaves only this method, not the
    // test that called it, so the test's next command fails as well.
    ASSERT_EQ(0, run("cert new --subject 'Test Root' --ca --serial 0a --store Root").status);
    ASSERT_EQ(0, run("cert new --subject 'Test Signer' --issuer-subject 'Test Root' "
                     "--issuer-store Root --serial 01")
                     .status);
  }
  // The names in the test's folder.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(m_dir))
      found.push_back(entry.path().filename().string());
    // A folder is listed in no particular order; sorting makes two lists comparable with ==.
    std::sort(found.begin(), found.end());
    return found;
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
  // One case for each sort of thing that is not a regular file: a folder, a pipe that would block
  // and a device that never ends. A program that simply read on would hang on the last two until
  // the time limit of run().
  const Kind kinds[] = {{path("folder"), "Is a directory"},
                        {path("fifo"), "is a named pipe"},
                        {"/dev/zero", "not a regular file"}};
  const std::string pw = shellQuoted(path("pw")), data = shellQuoted(path("data.bin"));
  // This test makes no certificate with that subject and issuer. The expected line is nevertheless
  // about the file, so the file has to be refused before the certificate is looked for.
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
    // The command is taken as a copy, because the X in it is replaced and the list is used again
    // for the next kind. Only the first capital X is replaced, so none may stand before the
    // placeholder. Ten commands with three kinds make 30 runs.
    for (std::string command : commands) {
      command.replace(command.find('X'), 1, shellQuoted(kind.file));
      expectOneErrorLine(run(command), kind.file, kind.reason, command);
    }
  }
  // The outputs are looked for once at the end: if one of the refused commands had made its
  // output, it would still be there.
  EXPECT_FALSE(fs::exists(m_dir / "copy.bmp") || fs::exists(m_dir / "enc") ||
               fs::exists(m_dir / "sig"));
}

TEST_F(TelkodaFileBoundary, FolderAsOutputGetsOneLineAndStatusOne) {
  fs::create_directory(m_dir / "folder");
  const std::string folder = shellQuoted(path("folder"));
  // The inputs are good here, so the folder given as output is the only thing left to complain
  // about. For sign this again means that the output is looked at before the certificate, which
  // does not exist.
  for (const std::string& command : {"bmp copy " + shellQuoted(path("picture.bmp")) + " " + folder,
                                     "crypt encrypt --password-file " + shellQuoted(path("pw")) +
                                         " " + shellQuoted(path("data.bin")) + " " + folder,
                                     "sign --subject S --issuer I --serial 01 -o " + folder + " " +
                                         shellQuoted(path("data.bin"))})
    expectOneErrorLine(run(command), path("folder"), "Is a directory", command);
}

TEST_F(TelkodaFileBoundary, EmptyFilesWhereDataIsNeededAreRefused) {
  writeContent(m_dir / "empty", "");
  // The two cases have reasons of their own: an empty signature is called empty, while an empty
  // password file is said to hold no password.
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
  // The doubled backslash reaches printf as \n within single quotes, and printf turns it into a
  // line feed. The pipe thus carries the same bytes as the file pw.
  const std::string command = "printf 'a password\\n' | " + shellQuoted(m_program) +
                              " crypt encrypt --password-file /dev/stdin " + data + " " +
                              shellQuoted(path("from-pipe")) + " >/dev/null 2>&1";
  EXPECT_EQ(0, std::system(command.c_str()));
  // Comparing the encrypted files works because the same password and data give the same bytes
  // each time; several other tests build on this as well.
  EXPECT_EQ(contentOf(m_dir / "from-file"), contentOf(m_dir / "from-pipe"));
}

TEST_F(TelkodaFileBoundary, UnreadableFileIsNamedWithTheSystemsReason) {
  writeContent(m_dir / "locked.bmp", bmp24(2, 2));
  ::chmod(path("locked.bmp").c_str(), 0);
  std::string as;
  // Permission bits do not hold root back, so under root the refusal could not be seen without
  // giving up that user. For any other user the prefix stays empty and the program runs directly.
  if (::geteuid() == 0) {
    // Root reads anything: the program runs as nobody, who may enter the folder.
    if (std::system("command -v setpriv >/dev/null") != 0)
      GTEST_SKIP() << "needs setpriv (Debian package util-linux)";
    ::chmod(m_dir.c_str(), 0755);
    as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // Tells whether the program can be started under the current prefix. It captures by reference,
    // so the second call below tries the changed m_program and prefix.
    const auto runs = [&] {
      return std::system((as + shellQuoted(m_program) + " --version >/dev/null 2>&1").c_str()) == 0;
    };
    if (!runs()) {
      // The build tree is closed to nobody (a clone under /root): a copy where nobody may run it.
      static const telkoda::test::ReachableCopy s_copy(m_program);
      // From here on m_program names the copy. Its settings are handed over as arguments of env,
      // each quoted for the shell, because the prefix must stay a plain command line that the
      // program's path can follow.
      m_program = s_copy.program();
      as += "env ";
      for (const std::string& setting : s_copy.environment()) as += shellQuoted(setting) + " ";
    }
    if (!runs()) GTEST_SKIP() << "nobody may not run the program, nor a copy of it in /tmp";
  }
  for (const char* command : {"load", "bmp info"}) {
    // Standard error is merged into standard output, so the comparison below covers both: the one
    // error line must be all that the program prints.
    const std::string line = as + shellQuoted(m_program) + " " + std::string(command) + " " +
                             shellQuoted(path("locked.bmp")) + " </dev/null 2>&1";
    FILE* p = ::popen(line.c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::string output;
    char buffer[512];
    // Reads to the end before pclose, so that the program can write everything and is not cut off
    // by a closed pipe.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) output.append(buffer, n);
    const int raw = ::pclose(p);
    EXPECT_EQ(1, WIFEXITED(raw) ? WEXITSTATUS(raw) : -1) << output;
    EXPECT_EQ("telkoda: " + path("locked.bmp") + ": Permission denied\n", output) << command;
  }
}

TEST_F(TelkodaFileBoundary, FullDeviceFailsTheWriteWithTheSystemsReason) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  // Writing to /dev/full always fails with ENOSPC. The device is there under the user's own
  // rights, so this failure can be tested without root, unlike the full file system below.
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
  // 300000 bytes are more than the 262144 of the whole file system, so this one would not fit even
  // if it were empty.
  writeContent(m_dir / "big.bin", std::string(300000, 'b'));
  // The third command encrypts the 30 bytes of old.bin onto themselves. Even so small a result
  // needs a block of its own, and none is left, so the old file must survive this too.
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
    // The list must be exactly these two names: a leftover temporary file would show as a third,
    // and a lost old file as one too few.
    EXPECT_EQ((std::vector<std::string>{"filler", "old.bin"}), names) << command;
  }
}

TEST_F(TelkodaFileBoundary, InputMayBeTheOutput) {
  const std::string picture = bmp24(9, 4);
  writeContent(m_dir / "same.bmp", picture);
  CommandRun r =
      run("bmp copy " + shellQuoted(path("same.bmp")) + " " + shellQuoted(path("same.bmp")));
  EXPECT_EQ(0, r.status) << r.err;
  // The copy can be compared byte for byte because bmp24() makes pictures that the program writes
  // back unchanged. If the output were emptied before the input was read, this comparison would
  // fail.
  EXPECT_EQ(picture, contentOf(m_dir / "same.bmp"));

  const std::string plain = contentOf(m_dir / "data.bin");
  const std::string pw = " --password-file " + shellQuoted(path("pw")) + " ";
  const std::string inOut = shellQuoted(path("data.bin")) + " " + shellQuoted(path("data.bin"));
  r = run("crypt encrypt" + pw + inOut);
  EXPECT_EQ(0, r.status) << r.err;
  // Shows that the file was really changed; without it, two commands that did nothing would pass
  // the round trip.
  EXPECT_NE(plain, contentOf(m_dir / "data.bin"));
  r = run("crypt decrypt" + pw + inOut);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(plain, contentOf(m_dir / "data.bin"));
}

TEST_F(TelkodaFileBoundary, StandardOutputGetsOnlyTheData) {
  const std::string pw = " --password-file " + shellQuoted(path("pw")) + " ";
  const std::string data = shellQuoted(path("data.bin"));
  // The same work is first done into named files, and their content then serves as the expected
  // standard output in the cases below.
  ASSERT_EQ(0, run("crypt encrypt" + pw + data + " " + shellQuoted(path("enc"))).status);
  ASSERT_EQ(
      0, run("bmp copy " + shellQuoted(path("picture.bmp")) + " " + shellQuoted(path("copy.bmp")))
             .status);
  struct Case {
    std::string arguments, tail, expected, status;
  };
  // Makes standard output a real pipe, with cat storing what comes through where run() collects
  // it. The status of such a run is cat's, so these cases rest on the comparison of the data and
  // of the line on standard error.
  const std::string piped = "| cat >" + shellQuoted(path("run.out"));
  const Case cases[] = {
      {"crypt encrypt" + pw + data + " -", piped, contentOf(m_dir / "enc"),
       "Encrypted 5000 bytes to standard output\n"},
      {"crypt encrypt" + pw + data + " /dev/stdout", "", contentOf(m_dir / "enc"), "Encrypted"},
      {"bmp copy " + shellQuoted(path("picture.bmp")) + " -", piped, contentOf(m_dir / "copy.bmp"),
       "Copied " + path("picture.bmp") + " to standard output ("},
  };
  for (const Case& c : cases) {
    const CommandRun r = run(c.arguments, c.tail);
    EXPECT_EQ(0, r.status) << c.arguments << "\n" << r.err;
    // Compared within EXPECT_TRUE, so that a failure does not print thousands of binary bytes.
    EXPECT_TRUE(r.out == c.expected) << c.arguments << ": standard output is not the data alone";
    // Position 0 means that standard error begins with the summary and nothing comes before it.
    EXPECT_EQ(0u, r.err.find(c.status)) << c.arguments << ": " << r.err;
  }
}

// telkoda at a pseudo-terminal, as a user's shell runs it: a small shell of its own leads the
// terminal's session and starts the program in a process group of its own in the terminal's
// foreground, so that a stop from the terminal stops it as it would at a real one.
class TerminalRun {
 public:
  // Two processes are made: the shell, which leads the terminal's session, and the program as its
  // child in another process group. This matters for Ctrl-Z: a terminal stop is discarded in a
  // group whose members have no parent elsewhere in the session. If anything fails on the way,
  // m_program stays or becomes -1 and started() is false. The first argument must be a path, as
  // execv does not search PATH.
  explicit TerminalRun(const std::vector<std::string>& args) {
    int pids[2];
    if (::pipe(pids) != 0) return;
    m_shell = ::forkpty(&m_master, nullptr, nullptr, nullptr);
    if (m_shell == 0) {
      // Both sides of this fork call setpgid, so the group exists whichever of them runs first.
      const pid_t child = ::fork();
      if (child == 0) {
        ::setpgid(0, 0);
        ::signal(SIGTTOU, SIG_IGN);  // a group not yet in the foreground puts itself there
        ::tcsetpgrp(STDIN_FILENO, ::getpid());
        ::signal(SIGTTOU, SIG_DFL);
        // The pointers lead into args, which stays as it is until execv replaces the process.
        // execv does not change the strings, which is why the cast is harmless, and it needs the
        // null pointer at the end.
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
      }
      ::setpgid(child, child);
      // The test is not the program's parent and cannot learn its process id from fork, so the
      // shell sends it through the pipe. If the shell ends before that, the read in the
      // constructor finds the end of the pipe and the start counts as failed.
      if (::write(pids[1], &child, sizeof child) != ssize_t(sizeof child)) ::_exit(126);
      // The wait below does not ask for stopped children, so it lasts through a Ctrl-Z and ends
      // only with the program. An end by signal is passed on as 128 plus its number, so SIGINT,
      // which is 2, gives 130.
      int status = 0;
      ::waitpid(child, &status, 0);
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    ::close(pids[1]);
    if (m_shell < 0 || ::read(pids[0], &m_program, sizeof m_program) != ssize_t(sizeof m_program))
      m_program = -1;
    ::close(pids[0]);
    ::fcntl(m_master, F_SETFL, O_NONBLOCK);
  }
  // The program is killed first, as the shell ends only after it and the wait for the shell
  // blocks. The tests for a positive number are essential: kill with -1 would signal each process
  // that this user may signal. After a finish() in time both numbers are -1 and only the terminal
  // is left to close.
  ~TerminalRun() {
    if (m_program > 0) ::kill(m_program, SIGKILL);
    if (m_shell > 0) ::waitpid(m_shell, nullptr, 0);
    if (m_master >= 0) ::close(m_master);
  }
  bool started() const { return m_program > 0; }
  pid_t program() const { return m_program; }
  const std::string& seen() const { return m_seen; }

  // Waits until the terminal has shown `text` `count` times in all; false after 20 seconds.
  bool waitFor(const std::string& text, size_t count = 1) {
    // Counts in everything shown since the start, not just in what is new. To wait for a second
    // showing of the same text, the caller has to ask for a count of 2.
    return waitUntil([&] {
      size_t found = 0;
      for (size_t at = m_seen.find(text); at != std::string::npos; at = m_seen.find(text, at + 1))
        ++found;
      return found >= count;
    });
  }
  // What is written here passes through the terminal like keystrokes: it is shown only if the echo
  // is on, and a control character such as Ctrl-C becomes a signal to the foreground group instead
  // of input.
  void type(const std::string& bytes) {
    ASSERT_EQ(ssize_t(bytes.size()), ::write(m_master, bytes.data(), bytes.size()));
  }
  // The settings are read from the test's own end of the terminal, so this still works after the
  // program and the shell have ended, until the destructor closes that end.
  termios terminal() const {
    termios state{};
    ::tcgetattr(m_master, &state);
    return state;
  }
  bool echoing() const { return (terminal().c_lflag & ECHO) != 0; }
  // The program's state letter as the system shows it (T: stopped).
  char state() const {
    // The program's name stands in parentheses and may itself hold blanks or parentheses, so the
    // last ") " is looked for. In "123 (telkoda) T 1" the letter after it is T. Without such a
    // line, as when the process is gone, the answer is a question mark.
    const std::string stat = contentOf("/proc/" + std::to_string(m_program) + "/stat");
    const size_t at = stat.rfind(") ");
    return at == std::string::npos || at + 2 >= stat.size() ? '?' : stat[at + 2];
  }
  // Waits up to 20 seconds for `done`, reading what the terminal shows meanwhile.
  template <class Condition>
  bool waitUntil(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tested before the time, so one that already holds succeeds at once. Reading
    // goes on while waiting because a program whose output nobody takes would block once the
    // terminal's buffer is full. The terminal is set not to block, so a read without data returns
    // at once and the loop sleeps 10 milliseconds.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      char buffer[256];
      const ssize_t n = ::read(m_master, buffer, sizeof buffer);
      if (n > 0)
        m_seen.append(buffer, size_t(n));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // The program's exit status (128 + the signal that ended it); -1 when it did not end in time.
  int finish() {
    int status = 0;
    // Each round asks for the shell's end without blocking and keeps the terminal drained in
    // between. After a timeout the process numbers are kept, so the destructor can still kill the
    // program.
    if (!waitUntil([&] { return ::waitpid(m_shell, &status, WNOHANG) == m_shell; })) return -1;
    char buffer[256];
    // The last lines may have arrived after the last read of the loop above, so what is left is
    // fetched before the caller looks at seen().
    for (ssize_t n; (n = ::read(m_master, buffer, sizeof buffer)) > 0;) m_seen.append(buffer, size_t(n));
    // The shell is collected now and its number may be given to another process, so neither number
    // may be used for a signal or a wait again.
    m_shell = -1;
    m_program = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int m_master = -1;
  pid_t m_shell = -1;
  pid_t m_program = -1;
  std::string m_seen;
};

TEST_F(TelkodaFileBoundary, InterruptAtThePasswordPromptLeavesTheEchoOn) {
  // The prompt appears because no --password-file is given. The arguments go to execv one by one,
  // so they are not quoted as they are for run().
  TerminalRun prompt({m_program, "crypt", "encrypt", path("data.bin"), path("enc")});
  ASSERT_TRUE(prompt.started());
  ASSERT_TRUE(prompt.waitFor("Password: ")) << prompt.seen();
  EXPECT_FALSE(prompt.echoing()) << "the prompt should not echo";
  // The character is taken from the terminal's own settings, so the test holds whichever key is
  // set to interrupt.
  prompt.type(std::string(1, char(prompt.terminal().c_cc[VINTR])));  // Ctrl-C
  EXPECT_EQ(128 + SIGINT, prompt.finish()) << prompt.seen();
  EXPECT_TRUE(prompt.echoing()) << "the terminal was left without echo";
  // Neither the output nor the temporary file made for it before the prompt is left.
  for (const auto& entry : fs::directory_iterator(m_dir))
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find("enc"))
        << entry.path().filename();
}

TEST_F(TelkodaFileBoundary, StopAtThePasswordPromptGivesTheEchoBackUntilItContinues) {
  TerminalRun prompt({m_program, "crypt", "encrypt", path("data.bin"), path("enc")});
  ASSERT_TRUE(prompt.started());
  ASSERT_TRUE(prompt.waitFor("Password: ")) << prompt.seen();
  ASSERT_FALSE(prompt.echoing());
  prompt.type(std::string(1, char(prompt.terminal().c_cc[VSUSP])));  // Ctrl-Z
  // The stop arrives some time after the key is typed, so the state is polled. Looking at the echo
  // before the program has stopped would tell nothing.
  ASSERT_TRUE(prompt.waitUntil([&] { return prompt.state() == 'T'; })) << "the program did not stop";
  EXPECT_TRUE(prompt.echoing()) << "stopped with the echo off: the shell would be typed blind";
  // The shell of TerminalRun does no job control, so the test itself has to wake the program up.
  // The echo is then switched off again by the program in its own time, hence the waiting below
  // before the password is typed.
  ASSERT_EQ(0, ::kill(prompt.program(), SIGCONT));  // fg
  EXPECT_TRUE(prompt.waitUntil([&] { return !prompt.echoing(); }))
      << "continued with the echo on: the password would be shown";
  prompt.type("a password\n");
  ASSERT_TRUE(prompt.waitFor("Password again: ")) << prompt.seen();
  prompt.type("a password\n");
  EXPECT_EQ(0, prompt.finish()) << prompt.seen();
  EXPECT_TRUE(prompt.echoing());
  // Encrypts the same data with the same password from a file. Equal results show that the stop
  // neither lost characters of the typed password nor added any.
  const CommandRun r = run("crypt encrypt --password-file " + shellQuoted(path("pw")) + " " +
                           shellQuoted(path("data.bin")) + " " + shellQuoted(path("enc-file")));
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(contentOf(m_dir / "enc") == contentOf(m_dir / "enc-file"))
      << "the password typed after the stop is not the password";
}

TEST_F(TelkodaFileBoundary, PasswordTypedAtTheTerminal) {
  struct Case {
    std::string mode;
    std::vector<std::string> lines;  // typed at the prompts, in order
    int status;
    std::string message;
  };
  // The strings with a NUL byte are given their length, because a plain literal would end at it;
  // the 3 bytes before it make the offset 3. The decrypt case works on data that was never
  // encrypted and still expects success: it shows that decrypt asks once where encrypt asks twice.
  // The last case types one line only, since a bad password is refused before it is asked for
  // again.
  const Case cases[] = {
      {"encrypt", {"a password", "a password"}, 0, "Encrypted 5000 bytes"},
      {"encrypt", {"a password", "a passwort"}, 1, "the two passwords typed differ"},
      {"decrypt", {"a password"}, 0, "Decrypted 5000 bytes"},
      {"decrypt", {std::string("sec\0ret", 7)}, 1, "holds a NUL byte at byte offset 3"},
      {"encrypt", {"pass\xff"}, 1, "is not UTF-8 at byte offset 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.message);
    fs::remove(m_dir / "out");
    TerminalRun prompt({m_program, "crypt", c.mode, path("data.bin"), path("out")});
    ASSERT_TRUE(prompt.started());
    for (size_t i = 0; i < c.lines.size(); ++i) {
      // "Password" is part of both prompts, so the first round waits for one showing and the
      // second for two. Typing before the prompt is up could put the text on the screen while the
      // echo is still on.
      ASSERT_TRUE(prompt.waitFor("Password", i + 1)) << prompt.seen();
      prompt.type(c.lines[i] + "\n");
    }
    EXPECT_EQ(c.status, prompt.finish()) << prompt.seen();
    EXPECT_NE(std::string::npos, prompt.seen().find(c.message)) << prompt.seen();
    EXPECT_EQ(c.status == 0, fs::exists(m_dir / "out"));
    if (c.status != 0) {
      // The typed line feed is not echoed, so each prompt has to end its own line. Two differing
      // passwords thus make 2 + 1 = 3 lines, and a password refused at once makes 1 + 1 = 2.
      EXPECT_EQ(c.lines.size() + 1, lineCount(prompt.seen())) << "one line each prompt, one error line\n" << prompt.seen();
    }
  }
}

TEST_F(TelkodaFileBoundary, PasswordFileThatIsNoTextIsRefusedWithTheOffset) {
  struct Case {
    std::string bytes, reason;  // an empty reason: the password is taken
  };
  // The offset is that of the byte where the bad sequence begins, not the one where it breaks: in
  // pass\xc3\n the byte c3 at 4 is named, although the line feed after it is what does not fit. In
  // the lone continuation case the first three bytes are a valid character, so the offset is 3.
  const Case cases[] = {
      {std::string("sec\0ret\n", 8), "holds a NUL byte at byte offset 3"},
      {std::string("\0", 1), "holds a NUL byte at byte offset 0"},
      {"\xff", "is not UTF-8 at byte offset 0"},
      {"pass\xc3\n", "is not UTF-8 at byte offset 4"},             // cut short
      {"ab\xc0\x80", "is not UTF-8 at byte offset 2"},             // the long form of NUL
      {"ok\xed\xa0\x80", "is not UTF-8 at byte offset 2"},         // a surrogate
      {"x\xf4\x90\x80\x80", "is not UTF-8 at byte offset 1"},      // past U+10FFFF
      {"\xe2\x82\xac\x80", "is not UTF-8 at byte offset 3"},       // a lone continuation byte
      {"p\xc3\xa4ssw\xc3\xb6rd \xe2\x82\xac \xf0\x9f\x94\x91\r\n", ""},
      {"a password\n", ""},
  };
  for (const Case& c : cases) {
    writeContent(m_dir / "pw-case", c.bytes);
    // The output of an accepted password must not remain, or the check below that a refused one
    // makes no output would find it.
    fs::remove(m_dir / "out");
    const CommandRun r = run("crypt encrypt --password-file " + shellQuoted(path("pw-case")) + " " +
                             shellQuoted(path("data.bin")) + " " + shellQuoted(path("out")));
    if (c.reason.empty()) {
      EXPECT_EQ(0, r.status) << r.err;
      continue;
    }
    expectOneErrorLine(r, path("pw-case"), "the password " + c.reason, c.reason);
    EXPECT_FALSE(fs::exists(m_dir / "out"));
  }
}

TEST_F(TelkodaFileBoundary, OutputNamesUpToTheFolderLimitAreWrittenAndReplaced) {
  const long limit = ::pathconf(m_dir.c_str(), _PC_NAME_MAX);
  // Keeps both lengths within what the folder takes. A usual limit is 255, so names of 226 and 255
  // bytes are tried, the latter with 251 letters and the extension.
  ASSERT_GE(limit, 226);
  for (size_t length : {size_t(226), size_t(limit)}) {
    const std::string name = path(std::string(length - 4, 'o') + ".bmp");
    for (int round = 0; round < 2; ++round) {  // made, then replaced
      // At the full limit no longer name is possible in this folder, so a temporary file beside
      // the output cannot get its name by adding to the output's.
      const std::string command =
          "bmp copy " + shellQuoted(path("picture.bmp")) + " " + shellQuoted(name);
      const CommandRun r = run(command);
      EXPECT_EQ(0, r.status) << length << " bytes: " << r.err;
      EXPECT_EQ(contentOf(m_dir / "picture.bmp"), contentOf(name));
    }
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(m_dir)) files += entry.is_regular_file();
    // The four are pw, data.bin, picture.bmp and the output itself; run() has already removed its
    // own two files.
    EXPECT_EQ(4u, files) << "a temporary file was left beside the " << length << "-byte name";
    fs::remove(name);
  }
}

TEST_F(TelkodaFileBoundary, OutputWithTwoHardLinksIsRefusedBeforeAnyWork) {
  writeContent(m_dir / "first", "one file, two names");
  fs::create_hard_link(m_dir / "first", m_dir / "second");
  const CommandRun r = run("crypt encrypt --password-file " + shellQuoted(path("pw")) + " " +
                           shellQuoted(path("data.bin")) + " " + shellQuoted(path("second")));
  expectOneErrorLine(r, path("second"), "has 2 hard links", "crypt encrypt onto a second name");
  EXPECT_EQ("one file, two names", contentOf(m_dir / "first"));
  EXPECT_EQ("one file, two names", contentOf(m_dir / "second"));
  // Equal contents could also come from two separate files. The count of 2 shows that both names
  // still belong to one file.
  EXPECT_EQ(2u, fs::hard_link_count(m_dir / "first"));
}

// A certificate store of the test's own for the commands that sign or list, for the span of one
// test: a signer in MY issued by a root in Root, so that its signatures verify.
class StoresOfTheTest {
 public:
  // The variable is set in the test process and reaches the program by inheritance, through run()
  // as well as through TerminalRun. It is one setting for the whole process, so only one such
  // object may be in use at a time.
  explicit StoresOfTheTest(const std::string& folder) {
    ::setenv("TELKODA_CERT_STORES", folder.c_str(), 1);
  }
  ~StoresOfTheTest() { ::unsetenv("TELKODA_CERT_STORES"); }
};
// Quoted for the shell and thus only for run(). For TerminalRun the same names are given as
// separate arguments without quotes.
const char kSigner[] = "--subject 'Test Signer' --issuer 'Test Root' --serial 01";

// The progress line of a long job: drawn at a terminal (here from the start, which the testing
// knob asks for; otherwise from half a second of work on), redrawn in place and gone before the
// summary line; never with --quiet, never into a file.
TEST_F(TelkodaFileBoundary, LongJobsShowOneProgressLineAtATerminalOnly) {
  StoresOfTheTest stores(path("stores"));
  makeSigner();
  // Made before the progress setting below is switched on; the verify case needs this signature.
  ASSERT_EQ(0, run("sign " + std::string(kSigner) + " -o " + shellQuoted(path("data.p7s")) + " " +
                   shellQuoted(path("data.bin")))
                   .status);
  ::setenv("TELKODA_PROGRESS_AFTER_MS", "0", 1);
  // The sizes are whole KiB, rounded down: the 5000 bytes of data.bin are 4.88 KiB and show as 4,
  // and the small picture shows as 0.
  const struct {
    std::vector<std::string> args;
    std::string line, summary;
  } cases[] = {
      {{"sign", "--subject", "Test Signer", "--issuer", "Test Root", "--serial", "01", "-o",
        path("again.p7s"), path("data.bin")},
       "telkoda: sign: reading 0% (0 of 4 KiB)",
       "Signed 1 file"},
      {{"verify", path("data.p7s"), path("data.bin")},
       "telkoda: verify: reading 0% (0 of 4 KiB)",
       "Verdict: The digital signature is valid."},
      {{"crypt", "encrypt", "--password-file", path("pw"), path("data.bin"), path("enc")},
       "telkoda: crypt: reading 0% (0 of 4 KiB)",
       "Encrypted 5000 bytes"},
      {{"bmp", "copy", path("picture.bmp"), path("copy.bmp")},
       "telkoda: bmp copy: reading 0% (0 of 0 KiB)",
       "Copied"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{m_program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    TerminalRun shown(args);
    ASSERT_TRUE(shown.started());
    EXPECT_EQ(0, shown.finish()) << shown.seen();
    const std::string& seen = shown.seen();
    // The carriage return before the text shows that the line is drawn from the left edge and can
    // be drawn over. Both positions are then used to check the order: drawn, blanked out, summary.
    const size_t drawn = seen.find("\r" + c.line), summary = seen.find(c.summary);
    EXPECT_NE(std::string::npos, drawn) << c.args[0] << ":\n" << seen;
    // The last drawing is blanked out before the summary, on the same terminal line.
    const size_t blanked = seen.rfind("   \r", summary);
    EXPECT_TRUE(drawn < blanked && blanked != std::string::npos && summary != std::string::npos)
        << c.args[0] << ":\n" << seen;
    // The progress line is the only text here with a percent sign, so none after the summary means
    // that the line was not drawn again.
    EXPECT_EQ(std::string::npos, seen.find('%', summary)) << seen;

    // Index 2 is the place right after the command word, which gives sign --quiet and crypt
    // --quiet encrypt. For bmp the swap then moves the option behind the subcommand, so the
    // program gets bmp copy --quiet.
    args.insert(args.begin() + 2, "--quiet");
    if (c.args[0] == "bmp") std::swap(args[2], args[3]);  // bmp --quiet copy
    TerminalRun quiet(args);
    ASSERT_TRUE(quiet.started());
    EXPECT_EQ(0, quiet.finish()) << quiet.seen();
    // Quiet covers the progress line only; the summary is still expected on the next line.
    EXPECT_EQ(std::string::npos, quiet.seen().find("\rtelkoda: ")) << quiet.seen();
    EXPECT_NE(std::string::npos, quiet.seen().find(c.summary)) << quiet.seen();
  }
  // A failure after the line was drawn is told on a line of its own.
  TerminalRun failed({m_program, "sign", "--subject", "Test Signer", "--issuer", "Test Root",
                      "--serial", "02", "-o", path("none.p7s"), path("data.bin")});
  ASSERT_TRUE(failed.started());
  EXPECT_EQ(1, failed.finish()) << failed.seen();
  // No certificate has serial 02, so sign fails after it has begun to show progress. The search is
  // for the beginning of that error line.
  const size_t told = failed.seen().find("telkoda: sign: CN=Test Signer");
  ASSERT_NE(std::string::npos, told) << failed.seen();
  // The pattern is three blanks and a carriage return, 4 characters. If the error text starts
  // exactly 4 after it, nothing stands between the blanked line and the message.
  EXPECT_EQ(told, failed.seen().rfind("   \r", told) + 4) << failed.seen();
  // Standard error into a file gets no progress line.
  const CommandRun intoFile = run("crypt encrypt --password-file " + shellQuoted(path("pw")) + " " +
                                  shellQuoted(path("data.bin")) + " -", ">/dev/null");
  ::unsetenv("TELKODA_PROGRESS_AFTER_MS");
  EXPECT_EQ(0, intoFile.status);
  // An exact comparison: with the delay at 0 a progress line would have been drawn at once, so the
  // summary alone shows that the file got none.
  EXPECT_EQ("Encrypted 5000 bytes to standard output\n", intoFile.err);
}

TEST_F(TelkodaFileBoundary, TextOutputThatCannotBeWrittenFailsEveryCommandWithOneLine) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  StoresOfTheTest stores(path("stores"));
  makeSigner();
  const std::string data = shellQuoted(path("data.bin")), sig = shellQuoted(path("data.sig"));
  // Both commands are first run with a working standard output, so that the failures below can
  // only come from the broken one.
  ASSERT_EQ(0, run("sign " + std::string(kSigner) + " -o " + sig + " " + data).status);
  ASSERT_EQ(0, run("verify " + sig + " " + data).status);
  const std::string picture = shellQuoted(path("picture.bmp"));
  // Each command, with what it made for good that the line tells all the same.
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"--help", ""},
      {"--version", ""},
      {"load --help", ""},
      {"bmp --help", ""},
      {"crypt --help", ""},
      {"sign --help", ""},
      {"verify --help", ""},
      {"cert --help", ""},
      {"cert new --help", ""},
      {"demo --help", ""},
      {"load " + data, ""},
      {"bmp info " + picture, ""},
      {"bmp detect " + picture, ""},
      {"bmp copy " + picture + " " + shellQuoted(path("copy.bmp")), ""},
      {"crypt encrypt --password-file " + shellQuoted(path("pw")) + " " + data + " " +
           shellQuoted(path("enc")),
       ""},
      {"sign " + std::string(kSigner) + " -o " + shellQuoted(path("again.sig")) + " " + data,
       ""},
      {"verify " + sig + " " + data, ""},
      {"cert list", ""},
      {"cert new --subject Other --serial 02",
       "; the certificate is added to store MY all the same"},
      {"cert remove --serial 02",
       "; the removal is made all the same: 1 certificate is removed from store MY"},
      {"demo", ""},
  };
  struct Broken {
    const char* redirection;
    std::string reason;
  };
  // The reasons are copied into strings at once, as a later call of strerror may reuse its buffer.
  // /dev/full accepts being opened and fails on writing; >&- starts the program with descriptor 1
  // closed.
  const Broken ways[] = {{">/dev/full", std::strerror(ENOSPC)}, {">&-", std::strerror(EBADF)}};
  for (const Broken& way : ways) {
    // The order of the commands matters: cert new makes the certificate with serial 02 that cert
    // remove takes away again. Both take effect despite the failure, so the second way starts from
    // the same stores as the first.
    for (const auto& [command, made] : commands) {
      const CommandRun r = run(command, way.redirection);
      EXPECT_EQ(1, r.status) << command << " " << way.redirection << "\n" << r.err;
      EXPECT_EQ(1u, lineCount(r.err)) << command << " " << way.redirection << "\n" << r.err;
      // The whole of standard error is compared. For cert new and cert remove it must also say
      // what was done, because status 1 alone would suggest that nothing had changed.
      EXPECT_EQ("telkoda: standard output: " + way.reason + made + "\n", r.err)
          << command << " " << way.redirection;
    }
  }
}

TEST_F(TelkodaFileBoundary, DashIsStandardInputReadWholeForEveryCommandThatTakesAFile) {
  StoresOfTheTest stores(path("stores"));
  makeSigner();
  const std::string data = shellQuoted(path("data.bin")),
                    picture = shellQuoted(path("picture.bmp"));
  const std::string pw = " --password-file " + shellQuoted(path("pw")) + " ";
  ASSERT_EQ(
      0, run("sign " + std::string(kSigner) + " -o " + shellQuoted(path("data.sig")) + " " + data)
             .status);
  struct Case {
    std::string named, dashed, piped;  // X stands for the output file
  };
  // Each case gives one command twice, with the file named and with a dash in its place, and the
  // file that is then piped in. The sign case puts the dash before a second file, and the two
  // verify cases use it once for the signature and once for the data.
  const Case cases[] = {
      {"load " + data, "load -", path("data.bin")},
      {"bmp info " + picture, "bmp info -", path("picture.bmp")},
      {"bmp detect " + picture, "bmp detect -", path("picture.bmp")},
      {"bmp detect " + data, "bmp detect -", path("data.bin")},
      {"bmp copy " + picture + " X", "bmp copy - X", path("picture.bmp")},
      {"crypt encrypt" + pw + data + " X", "crypt encrypt" + pw + "- X", path("data.bin")},
      {"sign " + std::string(kSigner) + " -o X " + data + " " + picture,
       "sign " + std::string(kSigner) + " -o X - " + picture, path("data.bin")},
      {"verify " + shellQuoted(path("data.sig")) + " " + data, "verify - " + data,
       path("data.sig")},
      {"verify " + shellQuoted(path("data.sig")) + " " + data,
       "verify " + shellQuoted(path("data.sig")) + " -", path("data.bin")},
  };
  // Looks for the X with the blank before it and replaces only the X. A command without an output
  // file comes back unchanged, so the cases can all go through here.
  const auto withOutput = [](std::string command, const std::string& output) {
    const size_t x = command.find(" X");
    if (x != std::string::npos) command.replace(x + 1, 1, shellQuoted(output));
    return command;
  };
  for (const Case& c : cases) {
    const CommandRun named = run(withOutput(c.named, path("named.out")));
    ASSERT_EQ(0, named.status) << c.named << "\n" << named.err;
    const CommandRun dashed = run(withOutput(c.dashed, path("dashed.out")), "", c.piped);
    EXPECT_EQ(0, dashed.status) << c.dashed << "\n" << dashed.err;
    // The same lines, standard input named where the file was; the same output bytes.
    std::string expected = named.out;
    // Turns the output of the first run into what the second should print. For load, the path of
    // data.bin becomes "standard input"; where an output is named, named.out becomes dashed.out.
    // The search starts anew after each replacement, which ends because neither new text holds the
    // old one.
    const std::pair<std::string, std::string> renamed[] = {{c.piped, "standard input"},
                                                           {path("named.out"), path("dashed.out")}};
    for (const auto& r : renamed)
      for (size_t at; (at = expected.find(r.first)) != std::string::npos;)
        expected.replace(at, r.first.size(), r.second);
    EXPECT_EQ(expected, dashed.out) << c.dashed;
    // For commands without an output file both sides are empty and the check passes by itself. For
    // sign it asks for the same signature bytes in both runs.
    EXPECT_TRUE(contentOf(m_dir / "named.out") == contentOf(m_dir / "dashed.out")) << c.dashed;
    fs::remove(m_dir / "named.out");
    fs::remove(m_dir / "dashed.out");
  }
  // Standard input is read once: a second - is bad usage.
  for (const std::string& command :
       {"sign " + std::string(kSigner) + " -o " + shellQuoted(path("x.sig")) + " - -",
        std::string("verify - -"), "verify " + shellQuoted(path("data.sig")) + " - " + data + " -",
        std::string("crypt encrypt --password-file - - ") + shellQuoted(path("x.enc"))}) {
    const CommandRun r = run(command, "", path("data.bin"));
    // Status 2 stands for bad usage, in contrast to the 1 that the other tests expect for a file
    // that fails.
    EXPECT_EQ(2, r.status) << command << "\n" << r.err;
    EXPECT_NE(std::string::npos, r.err.find("standard input (-) can be read only once")) << r.err;
  }
  EXPECT_FALSE(fs::exists(m_dir / "x.sig") || fs::exists(m_dir / "x.enc"));
}

// Most files of /sys say 4096 bytes whatever they hold; they too are read on to their end.
TEST_F(TelkodaFileBoundary, FileWhoseSizeIsNoMeasureOfItsContentIsReadOnToItsEnd) {
  std::string file;
  for (const char* candidate : {"/sys/kernel/mm/transparent_hugepage/enabled",
                                "/sys/devices/system/cpu/online", "/sys/class/net/lo/address"}) {
    std::error_code error;
    const auto size = fs::file_size(candidate, error);
    // The error has to be tested first: on failure file_size returns the largest number there is,
    // which would pass as more than the content. The first file that claims more than it holds is
    // taken; which one that is depends on the system.
    if (!error && size > contentOf(candidate).size()) {
      file = candidate;
      break;
    }
  }
  if (file.empty()) GTEST_SKIP() << "no file of /sys that says more than it holds";
  const CommandRun r = run("load " + file);
  EXPECT_EQ(0, r.status) << r.err;
  // The number of bytes must be that of the real content, not the size that the system reports.
  EXPECT_NE(std::string::npos,
            r.out.find("Read " + std::to_string(contentOf(file).size()) + " bytes from " + file))
      << r.out;
}

TEST_F(TelkodaFileBoundary, FileOfSizeZeroIsReadOnToItsEnd) {
  std::error_code error;
  // A missing file does not give 0 either, so the first comparison already leads to the skip in
  // that case.
  if (fs::file_size("/proc/version", error) != 0 || error) GTEST_SKIP() << "no /proc/version";
  const std::string text = contentOf("/proc/version");
  ASSERT_FALSE(text.empty());
  // An ordinary copy with a true size. Encrypting and signing must give the same for it as for the
  // original; a program that trusted the size 0 would have worked on nothing.
  writeContent(m_dir / "version", text);
  const std::string pw = " --password-file " + shellQuoted(path("pw")) + " ";
  CommandRun r = run("load /proc/version");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos,
            r.out.find("Read " + std::to_string(text.size()) + " bytes from /proc/version\n"))
      << r.out;
  r = run("crypt encrypt" + pw + "/proc/version " + shellQuoted(path("from-proc")));
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Encrypted " + std::to_string(text.size()) + " bytes to " + path("from-proc") + "\n",
            r.out);
  ASSERT_EQ(0, run("crypt encrypt" + pw + shellQuoted(path("version")) + " " +
                   shellQuoted(path("from-copy")))
                   .status);
  EXPECT_TRUE(contentOf(m_dir / "from-proc") == contentOf(m_dir / "from-copy"));
  StoresOfTheTest stores(path("stores"));
  makeSigner();
  ASSERT_EQ(0, run("sign " + std::string(kSigner) + " -o " + shellQuoted(path("proc.sig")) +
                   " /proc/version")
                   .status);
  // The signature was made over /proc/version and is checked against the copy, so it holds only if
  // the whole text was signed.
  r = run("verify " + shellQuoted(path("proc.sig")) + " " + shellQuoted(path("version")));
  EXPECT_EQ(0, r.status) << r.out << r.err;
}

TEST_F(TelkodaFileBoundary, OutputThatWouldDestroyAnInputIsRefusedBeforeAnyWork) {
  writeContent(m_dir / "doc.bin", "the document");
  writeContent(m_dir / "notes.txt", "the notes and their password\n");
  // The target is relative and is resolved from the folder of the link, so it leads to the doc.bin
  // beside it.
  fs::create_symlink("doc.bin", m_dir / "doc-link");
  fs::create_hard_link(m_dir / "notes.txt", m_dir / "notes-link");
  const std::string signer = "sign --subject S --issuer I --serial 01 -o ";
  const std::string doc = shellQuoted(path("doc.bin")), notes = shellQuoted(path("notes.txt"));
  struct Case {
    std::string command, output, reason;
  };
  // The same file is met by its own name, by a symbolic link and by a hard link, so comparing
  // names would not be enough. In the third case the input is the output, which is allowed by
  // itself; the password file is the reason. notes.txt has two names, yet the expected reason is
  // the password file and not the number of links.
  const Case cases[] = {
      {signer + doc + " " + doc, path("doc.bin"), "is the data file " + path("doc.bin")},
      {signer + shellQuoted(path("doc-link")) + " " + shellQuoted(path("data.bin")) + " " + doc,
       path("doc-link"), "is the data file " + path("doc.bin")},
      {"crypt encrypt --password-file " + notes + " " + notes + " " + notes, path("notes.txt"),
       "is the password file " + path("notes.txt")},
      {"crypt decrypt --password-file " + notes + " " + shellQuoted(path("data.bin")) + " " +
           shellQuoted(path("notes-link")),
       path("notes-link"), "is the password file " + path("notes.txt")},
  };
  // Taken after the links are made, so that any difference later comes from the program.
  const std::vector<std::string> before = names();
  for (const Case& c : cases) {
    expectOneErrorLine(run(c.command), c.output, c.reason, c.command);
    EXPECT_EQ("the document", contentOf(m_dir / "doc.bin")) << c.command;
    EXPECT_EQ("the notes and their password\n", contentOf(m_dir / "notes.txt")) << c.command;
    EXPECT_EQ(before, names()) << c.command;
  }
  // Signed data written to standard output that is one of the data files.
  const CommandRun r = run(signer + "- " + doc, ">>" + doc);
  // The tail appends with >> on purpose: a single > would have the shell empty the document before
  // the program starts. The refusal must come from the program recognising the file behind its
  // standard output.
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("standard output: is the data file")) << r.err;
  EXPECT_EQ("the document", contentOf(m_dir / "doc.bin"));
}

// Names are bytes: one that is not UTF-8 reaches exactly its own file, never the file whose name
// has U+FFFD where the byte is, and messages show the byte escaped.
TEST_F(TelkodaFileBoundary, NamesThatAreNotUtf8ReachTheirOwnFiles) {
  // These three bytes are U+FFFD in UTF-8, which commonly takes the place of a byte that cannot be
  // decoded.
  const std::string replacement = "\xEF\xBF\xBD";
  struct Name {
    std::string stem, twin, shown;  // twin: the stem with U+FFFD for each stray byte
  };
  // The second stem has three stray bytes, so its twin has three replacement characters. The third
  // has none and therefore no twin; it tests the length instead.
  const Name table[] = {
      {"bad\xFF", "bad" + replacement, "bad\\xff"},
      {"\xED\xB2\x80", replacement + replacement + replacement, "\\xed\\xb2\\x80"},  // a surrogate
      {std::string(251, 'n'), std::string(), std::string(251, 'n')},  // 255 bytes with ".bmp"
  };
  const std::string data = shellQuoted(path("data.bin"));
  // The expected result is made with the ordinary names, so that later only the way the names are
  // handled can make a difference.
  ASSERT_EQ(0, run("crypt encrypt --password-file " + shellQuoted(path("pw")) + " " + data + " " +
                   shellQuoted(path("expected.enc")))
                   .status);
  for (const Name& name : table) {
    SCOPED_TRACE(name.shown);
    const std::string file = path(name.stem + ".bmp");
    writeContent(file, bmp24(3, 2));
    writeContent(m_dir / (name.stem + ".pw"), "a password\n");
    if (!name.twin.empty()) {
      // The twins are decoys with another size and another password. Were one of them opened by
      // mistake, the byte count, the width of 40 instead of 3 or the encrypted bytes would give it
      // away.
      writeContent(path(name.twin + ".bmp"), bmp24(40, 30));
      writeContent(path(name.twin + ".pw"), "another password\n");
    }
    CommandRun r = run("load " + shellQuoted(file));
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Read " + std::to_string(bmp24(3, 2).size()) +
                                            " bytes from " + path(name.shown + ".bmp") + "\n"))
        << r.out;
    r = run("bmp info " + shellQuoted(file));
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0u, r.out.find("width: 3\nheight: 2\n")) << r.out;
    // The password file, and an output of such a name (not for the longest: the name with its
    // extension would be too long).
    const std::string output = name.twin.empty() ? path("long.enc") : path(name.stem + ".enc");
    r = run("crypt encrypt --password-file " + shellQuoted(path(name.stem + ".pw")) + " " + data +
            " " + shellQuoted(output));
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(contentOf(output) == contentOf(m_dir / "expected.enc"));
    if (!name.twin.empty()) {
      // The output must not have gone to the name with the replacement characters either.
      EXPECT_FALSE(fs::exists(path(name.twin + ".enc")));
    }
    // A missing file of such a name is named with the byte escaped.
    r = run("load " + shellQuoted(path(name.stem + ".m")));
    // Even the longest stem stays within the limit here, 251 + 2 = 253 bytes, so the reason is the
    // missing file and not the length of its name.
    EXPECT_EQ("telkoda: " + path(name.shown + ".m") + ": No such file or directory\n", r.err);
  }
  // Nothing beside what the test made and the outputs: no temporary file left behind.
  for (const std::string& found : names())
    EXPECT_TRUE(found.find(".bmp") != std::string::npos || found.find(".pw") != std::string::npos ||
                found.find(".enc") != std::string::npos || found == "pw" || found == "data.bin")
        << found;
}

#endif  // _WIN32
