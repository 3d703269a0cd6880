// SPDX-License-Identifier: Apache-2.0
// Where the crypt command's password comes from: a file, or the terminal with echo off. Never the
// command line.
#ifndef TELKODA_PASSWORD_SOURCE_H
#define TELKODA_PASSWORD_SOURCE_H

#include <cstddef>
#include <string>

namespace cli {

// A password is UTF-8 text without NUL bytes; anything else is refused with the offset of the
// first byte that is not.

// The file's text without one final line break; false after one error line that names the file
// (it cannot be read, holds no password, or no password text).
bool passwordFromFile(const std::string& path, std::string& password);
// A PIN file: the text of a password file (above) that holds one PIN, so nothing but at most one
// final line break ("\n" or "\r\n"). Another line break or control character, or more than
// `longest` bytes (the most that `token` takes), is refused before any login, so that a file that
// could not hold the PIN costs the token no try. False after one error line that names the file.
bool pinFromFile(const std::string& path, size_t longest, const std::string& token,
                 std::string& pin);
// Typed at the terminal without echo; the echo comes back however the prompt ends, also when the
// user interrupts it, and while the program is stopped. With `askTwice` it must be typed again
// the same. False after one error line when standard input is no terminal, the text is no
// password text or the two differ.
bool passwordFromTerminal(std::string& password, bool askTwice = false,
                          const std::string& prompt = "Password: ");
// Whether standard input is a terminal that a secret can be typed at.
bool terminalInput();
// Overwrites a secret before its memory is given back.
void wipe(std::string& secret);

}  // namespace cli

#endif  // TELKODA_PASSWORD_SOURCE_H
