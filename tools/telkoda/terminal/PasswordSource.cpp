// SPDX-License-Identifier: Apache-2.0
#include "PasswordSource.h"

#include "Cli.h"
#include "EchoOffAcrossStops.h"
#include "FileError.h"
#include "InputFile.h"
#include "InterruptCleanup.h"
#include "PathFacts.h"
#include "PipeText.h"
#include "StandardOutput.h"
#include "TerminalText.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace cli {

namespace {
// More than any password needs; a pipe that gives more is no password file.
const size_t kLongestPassword = size_t(kPasswordFileLimit.bytes);

// Turns the echo of typed characters off while it lives; ok() is false when standard input is
// no terminal. An interrupt meanwhile puts the echo back before the program ends; a stop puts it
// back until the program continues.
class TerminalEchoOff {
 public:
#ifdef _WIN32
  TerminalEchoOff() : m_hInput(GetStdHandle(STD_INPUT_HANDLE)) {
    if (GetConsoleMode(m_hInput, &m_saved) == FALSE) return;
    restoreTerminalOnInterrupt(&m_saved);
    m_bOk = SetConsoleMode(m_hInput, m_saved & ~DWORD(ENABLE_ECHO_INPUT)) != FALSE;
  }
  ~TerminalEchoOff() {
    if (m_bOk) SetConsoleMode(m_hInput, m_saved);
    restoreTerminalOnInterrupt(nullptr);
  }
#else
  TerminalEchoOff() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &m_saved) != 0) return;
    restoreTerminalOnInterrupt(&m_saved);
    termios quiet = m_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    m_bOk = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    if (m_bOk) m_pStops.reset(new EchoOffAcrossStops(m_saved, quiet));
  }
  ~TerminalEchoOff() {
    m_pStops.reset();
    if (m_bOk) tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
    restoreTerminalOnInterrupt(nullptr);
  }
#endif
  TerminalEchoOff(const TerminalEchoOff&) = delete;
  TerminalEchoOff& operator=(const TerminalEchoOff&) = delete;
  bool ok() const {
    return m_bOk;
  }

 private:
  bool m_bOk = false;
#ifdef _WIN32
  HANDLE m_hInput;
  DWORD m_saved = 0;
#else
  termios m_saved{};
  std::unique_ptr<EchoOffAcrossStops> m_pStops;
#endif
};

// Why the bytes are no password text, with the offset of the first byte that is not; empty when
// they are. A NUL would end the password early, and a byte that is not UTF-8 would become U+FFFD,
// so that different passwords gave one key.
std::string passwordTextProblem(const std::string& password, bool utf8 = true) {
  for (size_t at = 0; at < password.size();) {
    if (password[at] == '\0') return "holds a NUL byte at byte offset " + std::to_string(at);
    const size_t length = utf8 ? utf8SequenceLength(password, at) : 1;
    if (length == 0) return "is not UTF-8 at byte offset " + std::to_string(at);
    at += length;
  }
  return std::string();
}

// The next line of standard input, without its line break; as much as there is at the end of the
// input. A grown buffer wipes the one it leaves, so the typed password stays in one place only.
void readTypedLine(std::string& line) {
  wipe(line);
  for (int c = std::getc(stdin); c != EOF && c != '\n'; c = std::getc(stdin)) {
    if (line.size() == line.capacity()) {
      std::string larger;
      larger.reserve(2 * line.capacity() + 16);
      larger = line;
      wipe(line);
      line.swap(larger);
    }
    line.push_back(char(c));
  }
}
}  // namespace

void wipe(std::string& secret) {
  if (!secret.empty()) SecureZeroMemory(&secret[0], secret.size());
  secret.clear();
}

namespace {
// The text of a password or PIN file (`what` names which in messages), as passwordFromFile says.
// A password file may also be a pipe that a program writes the password into.
bool secretFromFile(const std::string& path, const std::string& what, std::string& password) {
  const std::string name = InputFile::nameOf(path);  // as messages name it
  try {
    if (examinePath(path).kind == PathKind::kFifo) {
      password = readPipeText(path, kLongestPassword);
    } else {
      std::vector<unsigned char> bytes;
      std::string reason;
      const bool read = readFile(path, kPasswordFileLimit, bytes, reason);
      password.assign(bytes.begin(), bytes.end());
      if (!bytes.empty()) SecureZeroMemory(bytes.data(), bytes.size());
      if (!read) throw FileError(name, reason);
    }
  } catch (const FileError& e) {
    wipe(password);
    fileError(e.file(), e.reason());
    return false;
  }
  // One final line break is not part of the password.
  if (!password.empty() && password.back() == '\n') {
    password.pop_back();
    if (!password.empty() && password.back() == '\r') password.pop_back();
  }
  if (password.empty()) {
    fileError(name, "holds no " + what);
    return false;
  }
  const std::string problem = passwordTextProblem(password);
  if (!problem.empty()) {
    wipe(password);
    fileError(name, "the " + what + " " + problem);
    return false;
  }
  return true;
}

// Why the text is no PIN: a line break or another control character left in it, with its offset;
// "" when there is none.
std::string pinTextProblem(const std::string& pin) {
  for (size_t at = 0; at < pin.size(); ++at) {
    const auto c = static_cast<unsigned char>(pin[at]);
    if (c == '\n' || c == '\r')
      return "holds a line break at byte offset " + std::to_string(at) +
             ": a PIN file holds one PIN and at most one final line break";
    if (c < 0x20 || c == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(c));
      return std::string("holds the control character ") + code + " at byte offset " +
             std::to_string(at);
    }
  }
  return std::string();
}
}  // namespace

bool passwordFromFile(const std::string& path, std::string& password) {
  return secretFromFile(path, "password", password);
}

bool pinFromFile(const std::string& path, size_t longest, const std::string& token,
                 std::string& pin) {
  if (!secretFromFile(path, "PIN", pin)) return false;
  std::string problem = pinTextProblem(pin);
  if (problem.empty() && pin.size() > longest)
    problem = "is " + std::to_string(pin.size()) + " bytes long; token '" + token +
              "' takes at most " + std::to_string(longest);
  if (problem.empty()) return true;
  wipe(pin);
  fileError(InputFile::nameOf(path), "the PIN " + problem);
  return false;
}

bool terminalInput() {
#ifdef _WIN32
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE;
#else
  return isatty(STDIN_FILENO) != 0;
#endif
}

bool passwordFromTerminal(std::string& password, bool askTwice, const std::string& prompt) {
  TerminalEchoOff echoOff;
  if (!echoOff.ok()) {
    error("no password: give --password-file FILE or type it at a terminal");
    return false;
  }
  printErr(prompt);
  readTypedLine(password);
  printErr("\n");
#ifdef _WIN32
  // A console gives the bytes of its code page, which the platform's strings take as such.
  const std::string problem = passwordTextProblem(password, false);
#else
  const std::string problem = passwordTextProblem(password);
#endif
  if (!problem.empty()) {
    wipe(password);
    error("the password typed " + problem);
    return false;
  }
  if (!askTwice) return true;
  std::string again;
  printErr("Password again: ");
  readTypedLine(again);
  printErr("\n");
  const bool same = again == password;
  wipe(again);
  if (same) return true;
  wipe(password);
  error("the two passwords typed differ; nothing was done");
  return false;
}

}  // namespace cli
