// SPDX-License-Identifier: Apache-2.0
// Sends file descriptor 1 to a regular file, a pipe or a pseudo-terminal for the life of the
// object and gives back the bytes that arrived there. A pipe holds what its buffer holds (64 KiB
// here), which is plenty for the texts of these tests.
#ifndef HOST_TESTS_STDOUT_CAPTURE_H
#define HOST_TESTS_STDOUT_CAPTURE_H

#include <string>

class StdoutCapture {
 public:
  enum Kind { kFile, kPipe, kTerminal, kClosed };

  explicit StdoutCapture(Kind kind);
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Everything written to descriptor 1 so far; standard output is put back first.
  std::string finish();

 private:
  void restore();
  std::string drain();

  Kind m_kind;
  int m_savedFd = -1;
  int m_readFd = -1;  // the pipe's or terminal's other end, or the file read back
  std::string m_path;
  bool m_restored = false;
};

// A pseudo-terminal is there on POSIX systems only.
bool terminalCaptureAvailable();

// The number of line feeds in a text.
std::string::size_type countLines(const std::string& text);

#endif  // HOST_TESTS_STDOUT_CAPTURE_H
