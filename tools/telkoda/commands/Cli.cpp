// SPDX-License-Identifier: Apache-2.0
#include "Cli.h"

#include "FileError.h"
#include "InputFile.h"
#include "OutputTarget.h"
#include "StandardOutput.h"
#include "TerminalText.h"

#include <new>

namespace cli {

void error(const std::string& text) {
  printErrLine("telkoda: " + escaped(text));
}

void fileError(const std::string& file, const std::string& reason) {
  printErrLine("telkoda: " + escaped(file) + ": " + escaped(reason));
}

// Returns the exit status so that a command can print and leave in one statement.
int usage(const std::string& text) {
  printErrLine("telkoda: " + escaped(text) + " (see --help)");
  return kUsage;
}

int unknownCommand(const std::string& where, const std::string& name) {
  return usage((where.empty() ? std::string() : where + ": ") + "unknown command '" + name + "'");
}

bool isHelp(const std::string& arg) {
  return arg == "--help" || arg == "-h";
}

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Written out instead of tolower, which depends on the locale and is undefined for negative char
  // values. Bytes outside A to Z, those of UTF-8 letters included, must match exactly.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The first occurrence wins when an option is repeated; callers that need all the values walk
// options themselves.
std::string Parsed::get(const std::string& name, const std::string& fallback) const {
  for (const auto& o : options)
    if (o.first == name) return o.second;
  return fallback;
}

bool Parsed::has(const std::string& name) const {
  for (const auto& o : options)
    if (o.first == name) return true;
  return false;
}

namespace {
// Values of these options skip the UTF-8 check in parse, because a path may be any bytes. A new
// option that takes a file name has to be added here.
bool namesAFile(const std::string& option) {
  return option == "-o" || option == "--output" || option == "--password-file" ||
         option == "--pin-file" || option == "--crl";
}
}  // namespace

bool parse(const std::vector<std::string>& args, const std::vector<std::string>& valued,
           const std::vector<std::string>& flags, Parsed& out, std::string& problem) {
  auto contains = [](const std::vector<std::string>& v, const std::string& s) {
    for (const auto& x : v)
      if (x == s) return true;
    return false;
  };
  bool onlyOperands = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The length test makes "-" an operand, as it stands for standard input, and lets an empty
    // argument through as one too.
    if (onlyOperands || a.size() < 2 || a[0] != '-') {
      out.operands.push_back(a);
      continue;
    }
    if (a == "--") {
      onlyOperands = true;
      continue;
    }
    // Parsing goes on after a help option, so a bad option later in the line still gives an error.
    if (isHelp(a)) {
      out.help = true;
      continue;
    }
    std::string name = a, value;
    // Split at the first '=', so "--name=a=b" has the value "a=b", and "--name=" has an empty
    // value rather than a missing one.
    size_t eq = a.find('=');
    bool hasValue = false;
    if (eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      hasValue = true;
    }
    if (contains(valued, name)) {
      if (!hasValue) {
        if (i + 1 >= args.size()) {
          problem = "option " + name + " needs a value";
          return false;
        }
        // The next argument is taken whatever it looks like, so a value may begin with '-', and
        // "--help" in this place is a value.
        value = args[++i];
      }
      if (!namesAFile(name) && !isUtf8(value)) {
        problem = name + " is not valid UTF-8 text";
        return false;
      }
      out.options.emplace_back(name, value);
    } else if (contains(flags, name) && !hasValue) {
      // Stored with an empty value so that has() finds it. A flag written with '=' falls through
      // to the unknown option message.
      out.options.emplace_back(name, std::string());
    } else {
      problem = "unknown option '" + a + "'";
      return false;
    }
  }
  return true;
}

bool atMostOneStandardInput(const std::vector<std::string>& inputs) {
  size_t count = 0;
  for (const std::string& input : inputs) count += input == "-" ? 1 : 0;
  return count <= 1;
}

bool readFile(const std::string& path, const SizeLimit& limit, std::vector<unsigned char>& bytes,
              std::string& reason) {
  try {
    // Sized before a byte is read: a file past the limit costs nothing to refuse.
    InputFile file(path, limit);
    // Checked before the cast to size_t, which could cut a 64-bit size short where size_t has 32
    // bits.
    if (file.size() > bytes.max_size()) throw FileError(file.name(), "too large to be read whole");
    bytes.resize(size_t(file.size()));
    for (OdUInt64 done = 0; done < file.size();) {
      const OdUInt64 left = file.size() - done;
      // readInto is given a 32-bit count, so a larger file is read in pieces: 5 GiB takes one of
      // 4294967295 bytes and one of 1073741825.
      const OdUInt32 piece = OdUInt32(left > 0xFFFFFFFFu ? 0xFFFFFFFFu : left);
      file.readInto(bytes.data() + done, piece);
      done += piece;
    }
    return true;
  } catch (const FileError& e) {
    // Just the reason is passed on, without the file's name, which fileError puts in front itself.
    reason = e.reason();
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
  }
  return false;
}

bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes,
               std::string& reason) {
  try {
    OutputTarget(path).write(bytes.data(), bytes.size());
    return true;
  } catch (const FileError& e) {
    reason = e.reason();
  }
  return false;
}

}  // namespace cli
