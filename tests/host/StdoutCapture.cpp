// SPDX-License-Identifier: Apache-2.0
#include "StdoutCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#ifdef _WIN32
// The C runtime's descriptor calls; _dup2 onto descriptor 1 also sets the standard output handle.
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define read _read
#define unlink _unlink
#else
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#endif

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
#ifdef _WIN32
      static int s_count = 0;
      m_path = std::string(::testing::TempDir()) + "stdout-" + std::to_string(++s_count);
      writeFd = ::_open(m_path.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY, 0600);
#else
      m_path = std::string(::testing::TempDir()) + "stdout-XXXXXX";
      writeFd = ::mkstemp(&m_path[0]);
#endif
      check(writeFd >= 0, "open");
      break;
    }
    case kPipe: {
      int fds[2];
#ifdef _WIN32
      check(::_pipe(fds, 65536, _O_BINARY) == 0, "pipe");
#else
      check(::pipe(fds) == 0, "pipe");
#endif
      m_readFd = fds[0];
      writeFd = fds[1];
      break;
    }
    case kTerminal: {
#ifdef _WIN32
      check(false, "no pseudo-terminal on this system");
#else
      int master = -1;
      int slave = -1;
      check(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0, "openpty");
      termios raw;
      check(::tcgetattr(slave, &raw) == 0, "tcgetattr");
      ::cfmakeraw(&raw);  // no line feed to carriage return and line feed
      check(::tcsetattr(slave, TCSANOW, &raw) == 0, "tcsetattr");
      m_readFd = master;
      writeFd = slave;
#endif
      break;
    }
    case kClosed:
      check(::close(1) == 0, "close");
      return;
  }
  check(::dup2(writeFd, 1) != -1, "dup2");  // 1 on POSIX, 0 from the Windows runtime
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
#ifdef _WIN32
    int fd = ::_open(m_path.c_str(), _O_RDONLY | _O_BINARY);
#else
    int fd = ::open(m_path.c_str(), O_RDONLY);
#endif
    if (fd < 0) return bytes;
    m_readFd = fd;
  }
#ifndef _WIN32
  if (m_kind == kTerminal) {
    // The terminal's writing end is closed now; read what is buffered without waiting.
    ::fcntl(m_readFd, F_SETFL, ::fcntl(m_readFd, F_GETFL) | O_NONBLOCK);
  }
#endif
  char buffer[4096];
  for (;;) {
    auto n = ::read(m_readFd, buffer, sizeof buffer);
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

bool terminalCaptureAvailable() {
#ifdef _WIN32
  return false;
#else
  return true;
#endif
}
