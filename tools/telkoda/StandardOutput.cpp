#include "StandardOutput.h"

#include "Cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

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
// std::cout's buffer: hands every byte on to the C library's stdout at once, as the standard
// synchronised buffer does, and keeps the errno of the first write or flush that failed.
class WatchedOutput : public std::streambuf {
 public:
  int firstError() const { return m_error; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    errno = 0;
    if (std::fputc(c, stdout) == EOF) {
      note();
      return traits_type::eof();
    }
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    errno = 0;
    const size_t done = std::fwrite(s, 1, size_t(n), stdout);
    if (done < size_t(n)) note();
    return std::streamsize(done);
  }
  int sync() override {
    errno = 0;
    if (std::fflush(stdout) == 0) return 0;
    note();
    return -1;
  }

 private:
  void note() {
    if (m_error == 0) m_error = errno != 0 ? errno : EIO;
  }
  int m_error = 0;
};

// Never destroyed: std::cout may still be flushed while the program's statics go.
WatchedOutput* g_pWatched = nullptr;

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
  if (g_pWatched == nullptr) g_pWatched = new WatchedOutput;
  std::cout.rdbuf(g_pWatched);
}

int finishStandardOutput(int status) {
  std::cout.flush();
  int err = g_pWatched != nullptr ? g_pWatched->firstError() : 0;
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
  fileError("standard output", std::strerror(err));
  return status == kOk ? kFailed : status;
}

}  // namespace cli
