// SPDX-License-Identifier: Apache-2.0
#include "StandardOutput.h"

#include "ProgressLine.h"

#include "Cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <io.h>
#define od_dup _dup
#define od_close _close
#else
#include <fcntl.h>
#include <unistd.h>
#define od_dup ::dup
#define od_close ::close
#endif

namespace cli {

namespace {
// The errno of the first write or flush of standard output that failed; 0 while none has.
int g_firstError = 0;
// What is made whatever becomes of standard output; "" for nothing.
std::string g_made;

void note() {
  if (g_firstError == 0) g_firstError = errno != 0 ? errno : EIO;
}

#ifndef _WIN32
void holdIfClosed(int fd, int flags) {
  if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) return;
  const int null = ::open("/dev/null", flags | O_CLOEXEC);
  if (null >= 0 && null != fd) {
    ::dup2(null, fd);  // not expected: the lowest free number is fd itself
    ::close(null);
  }
}
#endif
}  // namespace

void watchStandardOutput() {
#ifndef _WIN32
  holdIfClosed(STDIN_FILENO, O_RDONLY);
  holdIfClosed(STDOUT_FILENO, O_RDONLY);
  holdIfClosed(STDERR_FILENO, O_WRONLY);
#endif
}

void printOut(std::string_view text) {
  ProgressLine::stopCurrent();  // the text goes on a line of its own
  if (g_firstError != 0 || text.empty()) return;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) < text.size()) note();
}

void flushOut() {
  if (g_firstError != 0) return;
  errno = 0;
  if (std::fflush(stdout) != 0) note();
}

void printOutLine(std::string_view text) {
  printOut(text);
  printOut("\n");
  flushOut();
}

void printErr(std::string_view text) {
  ProgressLine::stopCurrent();
  flushOut();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void printErrLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  printErr(line);
}

void madeWhateverTheOutput(const std::string& done) {
  g_made = done;
}

int finishStandardOutput(int status) {
  flushOut();
  int err = g_firstError;
  errno = 0;
  if (std::fflush(stdout) != 0 && err == 0) err = errno != 0 ? errno : EIO;
  if (std::ferror(stdout) && err == 0) err = EIO;  // a failed write of the C library's own
  if (err == 0) {
    // Closing a second descriptor of it asks for an error that a file system reports only when
    // a file is closed (a network file system does).
    const int copy = od_dup(1);
    if (copy >= 0 && od_close(copy) != 0) err = errno;
  }
  if (err == 0) return status;
  fileError("standard output", std::string(std::strerror(err)) + (g_made.empty() ? "" : "; ") +
                                   g_made);
  return status == kOk ? kFailed : status;
}

}  // namespace cli
