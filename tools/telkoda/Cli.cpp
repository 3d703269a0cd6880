/*
 * Splits a command's arguments into options and operands, reads and writes whole files, and prints
 * messages to stderr with the program's name in front. A command runs parse first, passes its
 * problem text to usage for the exit status, and then queries the filled Parsed. No state is kept
 * between calls; the file functions report failure as false with a reason that the caller prints.
 */
#include "Cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

namespace cli {

void error(const std::string& text) {
  std::cerr << "telkoda: " << text << std::endl;
}

void fileError(const std::string& file, const std::string& reason) {
  std::cerr << "telkoda: " << file << ": " << reason << std::endl;
}

int usage(const std::string& text) {
  std::cerr << "telkoda: " << text << " (see --help)" << std::endl;
  return kUsage;
}

bool isHelp(const std::string& arg) {
  return arg == "--help" || arg == "-h";
}

// The first match wins when an option is repeated.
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
    // A lone "-" is shorter than two characters and so counts as an operand, as does everything
    // after "--".
    if (onlyOperands || a.size() < 2 || a[0] != '-') {
      out.operands.push_back(a);
      continue;
    }
    if (a == "--") {
      onlyOperands = true;
      continue;
    }
    if (isHelp(a)) {
      out.help = true;
      continue;
    }
    std::string name = a, value;
    size_t eq = a.find('=');
    bool hasValue = false;
    // "--store=MY" splits into "--store" and "MY"; only the first '=' counts.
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
        // The next argument is taken whatever it looks like, even with a leading '-'.
        value = args[++i];
      }
      // A flag written with a value, such as "--ca=x", matches neither branch and ends as an
      // unknown option.
      out.options.emplace_back(name, value);
    } else if (contains(flags, name) && !hasValue) {
      out.options.emplace_back(name, std::string());
    } else {
      problem = "unknown option " + a;
      return false;
    }
  }
  return true;
}

bool readFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& reason) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    reason = std::strerror(errno);
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    reason = "read error";
    return false;
  }
  return true;
}

bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes,
               std::string& reason) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    reason = std::strerror(errno);
    return false;
  }
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Buffered data may fail only when it is flushed, so the stream is closed before its state is
  // checked.
  out.close();
  if (!out) {
    reason = "write error";
    return false;
  }
  return true;
}

}  // namespace cli
