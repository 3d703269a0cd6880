// SPDX-License-Identifier: Apache-2.0
#include "PipeText.h"

#include "FileError.h"

#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace cli {

#ifdef _WIN32
std::string readPipeText(const std::string& path, size_t) {
  throw FileError(path, "is a named pipe; only regular files can be read");
}
#else
namespace {
// Closes the descriptor when it goes.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

std::string readPipeText(const std::string& path, size_t most) {
  // Opened without waiting: a reader waits for a writer otherwise, and may wait for ever.
  Descriptor pipe{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (pipe.fd < 0) throw FileError(path, std::strerror(errno));
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe.fd, buffer, sizeof buffer);
    if (n > 0) {
      if (text.size() + size_t(n) > most)
        throw FileError(path, "holds more than " + std::to_string(most) + " bytes");
      text.append(buffer, size_t(n));
      continue;
    }
    if (n == 0) break;  // no writer: the end, or none was ever there
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN) throw FileError(path, std::strerror(err));
    pollfd ready{pipe.fd, POLLIN, 0};  // a writer is there; its bytes are still to come
    if (::poll(&ready, 1, -1) < 0 && errno != EINTR) throw FileError(path, std::strerror(errno));
  }
  if (text.empty()) throw FileError(path, "is a named pipe that nothing was written to");
  return text;
}
#endif

}  // namespace cli
