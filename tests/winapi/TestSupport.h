// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the Win32 stand-in tests.
#ifndef TELKODA_TESTS_WINAPI_TESTSUPPORT_H
#define TELKODA_TESTS_WINAPI_TESTSUPPORT_H

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace telkoda::test {

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points TELKODA_CERT_STORES at a fresh folder for the test's span.
class TempCertStores {
 public:
  TempCertStores();
  ~TempCertStores();
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
};

std::u16string widen(const std::string& ascii);
std::string narrow(const char16_t* text);
std::string hex(const BYTE* data, std::size_t size);
std::vector<BYTE> unhex(const std::string& text);
// Runs a shell command and gives its exit status.
int run(const std::string& command);
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

}  // namespace telkoda::test

#endif
