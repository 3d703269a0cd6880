// SPDX-License-Identifier: Apache-2.0
// Standard handles, file types and writing through them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Puts another descriptor in place of a standard one for the test's span.
class StdFdSwap {
 public:
  // The duplicate is taken in the initializer list, before dup2 overwrites the slot in the body;
  // the other order would save the replacement and lose the original descriptor.
  StdFdSwap(int stdFd, int replacement) : stdFd_(stdFd), saved_(dup(stdFd)) {
    dup2(replacement, stdFd_);
  }
  ~StdFdSwap() {
    // dup2 also closes the replacement's copy in the slot, so the caller only has to close the
    // descriptor it passed in.
    dup2(saved_, stdFd_);
    close(saved_);
  }
  // A copy would restore the slot twice and close saved_ twice, the second time perhaps hitting an
  // unrelated descriptor that had reused the number.
  StdFdSwap(const StdFdSwap&) = delete;
  StdFdSwap& operator=(const StdFdSwap&) = delete;

 private:
  int stdFd_;
  int saved_;
};

TEST(WinapiConsole, StandardHandleOfRegularFileIsDisk) {
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  StdFdSwap swap(0, fileno(file));
  EXPECT_EQ(GetFileType(GetStdHandle(STD_INPUT_HANDLE)), static_cast<DWORD>(FILE_TYPE_DISK));
  // Descriptor 0 is a duplicate of its own and stays open until swap is destroyed, after this
  // call.
  fclose(file);
}

TEST(WinapiConsole, StandardHandleOfPipeIsPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  StdFdSwap swap(0, fds[0]);
  EXPECT_EQ(GetFileType(GetStdHandle(STD_INPUT_HANDLE)), static_cast<DWORD>(FILE_TYPE_PIPE));
  close(fds[0]);
  close(fds[1]);
}

TEST(WinapiConsole, ClosedStandardDescriptorHasNoHandle) {
  const int saved = dup(0);
  // Nothing may open a descriptor until the dup2 below, since it would get 0, the lowest free
  // number.
  close(0);
  EXPECT_EQ(GetStdHandle(STD_INPUT_HANDLE), nullptr);
  dup2(saved, 0);
  close(saved);
}

TEST(WinapiConsole, ForeignHandleIsRefused) {
  int dummy = 0;
  SetLastError(0);
  EXPECT_EQ(GetFileType(&dummy), static_cast<DWORD>(FILE_TYPE_UNKNOWN));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Starts nonzero so that the 0 expected below must have been stored by the failed call.
  DWORD written = 7;
  EXPECT_FALSE(WriteFile(&dummy, "x", 1, &written, nullptr));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(WinapiConsole, WriteFileWritesBytesUnchangedAndConsoleWriteRefusesAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    StdFdSwap swap(2, fds[1]);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    const char bytes[] = "caf\xC3\xA9\n";
    DWORD written = 0;
    // Six bytes: three letters, two for the accented one and the newline, without the terminating
    // null.
    EXPECT_TRUE(WriteFile(err, bytes, 6, &written, nullptr));
    EXPECT_EQ(written, 6u);
    DWORD chars = 9;
    EXPECT_FALSE(WriteConsoleW(err, u"x", 1, &chars, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(chars, 0u);
  }
  close(fds[1]);
  // The zeroes beyond the six bytes read end the string built from the buffer.
  char buffer[16] = {};
  EXPECT_EQ(read(fds[0], buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer), "caf\xC3\xA9\n");
  close(fds[0]);
}

TEST(WinapiConsole, WriteToClosedPipeFailsWithoutEndingTheProcess) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With no reader left, a write raises SIGPIPE, whose default action ends the process.
  close(fds[0]);
  StdFdSwap swap(2, fds[1]);
  close(fds[1]);
  DWORD written = 0;
  EXPECT_FALSE(WriteFile(GetStdHandle(STD_ERROR_HANDLE), "lost", 4, &written, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
}

TEST(WinapiConsole, ConsoleWriteToATerminalIsUtf8) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  {
    StdFdSwap swap(2, slave);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    EXPECT_EQ(GetFileType(err), static_cast<DWORD>(FILE_TYPE_CHAR));
    DWORD written = 0;
    // "Grüße ✓" and a character outside the BMP, as UTF-16.
    const char16_t text[] = u"Gr\u00FC\u00DFe \u2713\U0001F600";
    // The count is in UTF-16 units: seven characters of one unit each plus a surrogate pair make
    // 9, which come out as 15 bytes of UTF-8.
    EXPECT_TRUE(WriteConsoleW(err, text, 9, &written, nullptr));
    EXPECT_EQ(written, 9u);
  }
  char buffer[64] = {};
  const ssize_t n = read(master, buffer, sizeof buffer - 1);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0),
            "Gr\xC3\xBC\xC3\x9F"
            "e \xE2\x9C\x93\xF0\x9F\x98\x80");
  close(slave);
  close(master);
}

TEST(WinapiLastError, IsKeptPerThread) {
  SetLastError(1234);
  DWORD other = 0;
  // The join comes before the checks, so other is written before it is read.
  std::thread([&] {
    SetLastError(99);
    other = GetLastError();
  }).join();
  EXPECT_EQ(other, 99u);
  EXPECT_EQ(GetLastError(), 1234u);
}

}  // namespace
