// SPDX-License-Identifier: Apache-2.0
#include "WindowsTestPaths.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace windowstest {
namespace {

std::wstring environment(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  // A value that fits gives its length without the terminator, a longer one the size it needs, so
  // unset, empty and too long all end as an empty string.
  const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(value, n) : std::wstring();
}

std::wstring join(std::wstring folder, const wchar_t* name) {
  if (!folder.empty() && folder.back() != L'/' && folder.back() != L'\\') folder += L'\\';
  return folder + name;
}

}  // namespace

std::wstring libraryPath() {
  return join(environment(L"TELKODA_LIB_DIR"), TELKODA_DLL_NAME);
}

std::wstring fixturePath(const wchar_t* name) {
  return join(environment(L"TELKODA_WINDOWS_FIXTURES"), name);
}

std::vector<unsigned char> readFixture(const wchar_t* name) {
  std::ifstream in(std::filesystem::path(fixturePath(name)), std::ios::binary);
  if (!in) return {};
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

}  // namespace windowstest
