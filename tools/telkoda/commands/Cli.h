// SPDX-License-Identifier: Apache-2.0
// Small helpers shared by the host program's commands.
#ifndef TELKODA_CLI_H
#define TELKODA_CLI_H

#include "SizeLimit.h"

#include <string>
#include <string_view>
#include <vector>

namespace cli {

enum ExitStatus { kOk = 0, kFailed = 1, kUsage = 2 };

// Writes one line "telkoda: <text>" to standard error; here and in the two below, control
// characters and bytes that are not UTF-8 are shown escaped (TerminalText.h).
void error(const std::string& text);
// Writes one line "telkoda: <file>: <reason>" to standard error.
void fileError(const std::string& file, const std::string& reason);
// Bad usage: the line, a hint to --help, and kUsage.
int usage(const std::string& text);

// Bad usage of one form for every level: "<where>: unknown command 'NAME'" ("" for the program
// itself), and kUsage.
int unknownCommand(const std::string& where, const std::string& name);

bool isHelp(const std::string& arg);

// Equal when only the case of the letters A to Z differs.
bool sameIgnoringAsciiCase(std::string_view a, std::string_view b);

// Options of the form --name VALUE (or --name=VALUE) and plain operands, in order.
struct Parsed {
  std::vector<std::string> operands;
  std::vector<std::pair<std::string, std::string>> options;
  bool help = false;
  // The value of --name, or fallback.
  std::string get(const std::string& name, const std::string& fallback = std::string()) const;
  bool has(const std::string& name) const;
};
// Parses args; `valued` names the options that take a value and `flags` those that do not.
// Unknown options, a missing value or a text value that is not UTF-8 give false and a message in
// `problem`. Every option value is text except those of the options that name a file (-o,
// --output, --password-file, --pin-file, --crl), whose values are bytes, as operands are.
bool parse(const std::vector<std::string>& args, const std::vector<std::string>& valued,
           const std::vector<std::string>& flags, Parsed& out, std::string& problem);

// True when "-" (standard input) is at most one of the inputs.
bool atMostOneStandardInput(const std::vector<std::string>& inputs);

// Reads a whole regular file (or standard input, "-") into bytes, refused past the limit before a
// byte is read where its size is known; false and a reason on failure (larger than the limit, a
// folder, a named pipe or another special file, a file that cannot be opened or read).
bool readFile(const std::string& path, const SizeLimit& limit, std::vector<unsigned char>& bytes,
              std::string& reason);
// Writes the bytes as OutputTarget does ("-" is standard output; an existing regular file is
// replaced only once the new content is complete); false and a reason on failure.
bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes,
               std::string& reason);

}  // namespace cli

#endif  // TELKODA_CLI_H
