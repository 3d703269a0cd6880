#include "StdoutCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {
void check(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::abort();  // a test without its standard output cannot go on
  }
}
}  // namespace

StdoutCapture::StdoutCapture(Kind kind) : m_kind(kind) {
  std::fflush(stdout);
  m_savedFd = ::dup(1);
  check(m_savedFd >= 0, "dup");
  int writeFd = -1;
  switch (kind) {
    case kFile: {
      m_path = std::string(::testing::TempDir()) + "stdout-XXXXXX";
      writeFd = ::mkstemp(&m_path[0]);
      check(writeFd >= 0, "mkstemp");
      break;
    }
    case kPipe: {
      int fds[2];
      check(::pipe(fds) == 0, "pipe");
      m_readFd = fds[0];
      writeFd = fds[1];
      break;
    }
    case kTerminal: {
      int master = -1;
      int slave = -1;
      check(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0, "openpty");
      termios raw;
      check(::tcgetattr(slave, &raw) == 0, "tcgetattr");
      ::cfmakeraw(&raw);  // no line feed to carriage return and line feed
      check(::tcsetattr(slave, TCSANOW, &raw) == 0, "tcsetattr");
      m_readFd = master;
      writeFd = slave;
      break;
    }
    case kClosed:
      check(::close(1) == 0, "close");
      return;
  }
  check(::dup2(writeFd, 1) == 1, "dup2");
  ::close(writeFd);
}

StdoutCapture::~StdoutCapture() {
  restore();
  if (m_readFd >= 0) ::close(m_readFd);
  if (!m_path.empty()) ::unlink(m_path.c_str());
}

void StdoutCapture::restore() {
  if (m_restored) return;
  m_restored = true;
  ::dup2(m_savedFd, 1);
  ::close(m_savedFd);
}

std::string StdoutCapture::drain() {
  std::string bytes;
  if (m_kind == kFile) {
    int fd = ::open(m_path.c_str(), O_RDONLY);
    if (fd < 0) return bytes;
    m_readFd = fd;
  } else if (m_kind == kTerminal) {
    // The terminal's writing end is closed now; read what is buffered without waiting.
    ::fcntl(m_readFd, F_SETFL, ::fcntl(m_readFd, F_GETFL) | O_NONBLOCK);
  }
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(m_readFd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // end of file, or nothing more on a terminal (EAGAIN, or EIO once closed)
    }
  }
  return bytes;
}

std::string StdoutCapture::finish() {
  restore();
  if (m_kind == kClosed) return std::string();
  return drain();
}

std::string::size_type countLines(const std::string& text) {
  std::string::size_type lines = 0;
  for (char c : text)
    if (c == '\n') ++lines;
  return lines;
}
