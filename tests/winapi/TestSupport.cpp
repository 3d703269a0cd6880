// SPDX-License-Identifier: Apache-2.0
#include "TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace telkoda::test {

// Gives the tests temporary folders, an environment variable that lasts as long as its object, and
// small text, hex, shell and file helpers. TempCertStores builds on TempDir, whose folder exists
// before the variable names it and goes after the variable is unset.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "winapi-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing from a destructor.
  std::filesystem::remove_all(path_, ignored);
}

TempCertStores::TempCertStores() {
  setenv("TELKODA_CERT_STORES", dir_.path().c_str(), 1);
}

TempCertStores::~TempCertStores() {
  unsetenv("TELKODA_CERT_STORES");
}

std::u16string widen(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

std::string narrow(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

std::string hex(const BYTE* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: 0x5A gives "5a".
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

std::vector<BYTE> unhex(const std::string& text) {
  std::vector<BYTE> out;
  // A last odd digit is dropped: "abc" gives the one byte 0xAB.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<BYTE>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  // A command ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

}  // namespace telkoda::test
