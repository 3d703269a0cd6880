// Where the crypt command's password comes from: a file, or the terminal with echo off. Never the
// command line.
#ifndef TELKODA_PASSWORD_SOURCE_H
#define TELKODA_PASSWORD_SOURCE_H

#include <string>

namespace cli {

// The file's text without one final line break; false after one error line that names the file
// (it cannot be read, or holds no password).
bool passwordFromFile(const std::string& path, std::string& password);
// Typed at the terminal without echo; the echo comes back however the prompt ends, also when the
// user interrupts it. False after one error line when standard input is no terminal.
bool passwordFromTerminal(std::string& password);
// Overwrites a secret before its memory is given back.
void wipe(std::string& secret);

}  // namespace cli

#endif  // TELKODA_PASSWORD_SOURCE_H
