// SPDX-License-Identifier: Apache-2.0
#include "WindowsFileName.h"

#include "FileError.h"
#include "WideText.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace cli {

namespace {

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// "\\?\..." (Windows takes the rest literally) or "\\.\..." (the device namespace), either slash.
bool hasPrefix(const std::string& path, char mark) {
  return path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) && path[2] == mark &&
         isSeparator(path[3]);
}

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The device names that Windows takes in any folder: COM and LPT with a digit, or with the
// superscript one, two or three that Windows takes as one too.
bool isDeviceName(std::string base) {
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (base == device) return true;
  if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0))
    return false;
  const std::string number = base.substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

// What of a file name Windows compares with the device names: up to the extension (or a
// stream's colon), without the spaces before it ("nul .txt" is NUL).
std::string deviceBase(const std::string& name) {
  std::string base = name.substr(0, name.find_first_of(".:"));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  return base;
}

// A part of a name without the dots and spaces at its end, as Windows opens it; "." and ".."
// stay what they are.
std::string trimmed(const std::string& part) {
  if (part == "." || part == "..") return part;
  size_t n = part.size();
  while (n > 0 && (part[n - 1] == '.' || part[n - 1] == ' ')) --n;
  return part.substr(0, n);
}

#ifdef _WIN32
// Where CreateDirectoryW stops, the tightest of the plain file calls.
const size_t kLongFrom = MAX_PATH - 12;

std::wstring fullPathOf(const std::wstring& name) {
  std::wstring full(MAX_PATH, L'\0');
  for (int tries = 0; tries < 4; ++tries) {
    const DWORD n = ::GetFullPathNameW(name.c_str(), DWORD(full.size()), &full[0], nullptr);
    if (n == 0) return std::wstring();
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);
  }
  return std::wstring();
}

bool startsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wcslen(prefix), prefix) == 0;
}
#endif

}  // namespace

std::string windowsNameProblem(const std::string& path) {
  if (hasPrefix(path, '?')) return std::string();
  if (hasPrefix(path, '.') && !(path.size() >= 6 && isLetter(path[4]) && path[5] == ':'))
    return "is a device, not a file";
  std::string used;  // the name as Windows would open it
  std::string last;
  for (size_t start = 0;;) {
    const size_t end = path.find_first_of("/\\", start);
    last = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    used += trimmed(last);
    if (end == std::string::npos) break;
    used += path[end];
    start = end + 1;
  }
  // A drive's own folder: "C:nul" is NUL too.
  std::string name = last;
  if (path.find_first_of("/\\") == std::string::npos && name.size() >= 2 && isLetter(name[0]) &&
      name[1] == ':')
    name = name.substr(2);
  if (isDeviceName(deviceBase(name))) return "is a device, not a file";
  if (used == path) return std::string();
  if (trimmed(last).empty() && !last.empty())
    return "Windows drops the dots and spaces at the end of a name, and nothing of this one "
           "would be left";
  return "Windows drops the dots and spaces at the end of each part of a name: this would be "
         "the file " +
         used + "; give that name if it is the one meant";
}

#ifdef _WIN32
std::wstring longPathForm(const std::wstring& name) {
  if (startsWith(name, L"\\\\?\\") || startsWith(name, L"\\\\.\\")) return name;
  const std::wstring full = fullPathOf(name);
  if (full.size() < kLongFrom) return name;
  if (startsWith(full, L"\\\\?\\") || startsWith(full, L"\\\\.\\")) return full;
  if (startsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring fileSystemName(const std::string& path) {
  const std::string problem = windowsNameProblem(path);
  if (!problem.empty()) throw FileError(path, problem);
  const std::wstring name = wideName(path);
  if (hasPrefix(path, '?') || hasPrefix(path, '.')) return name;
  // Windows' own word on the devices it knows, for any that the rule above does not.
  if (startsWith(fullPathOf(name), L"\\\\.\\")) throw FileError(path, "is a device, not a file");
  return longPathForm(name);
}

OdString odFileName(const std::string& path) {
  return OdString(fileSystemName(path).c_str());
}
#else
OdString odFileName(const std::string& path) {
  return odText(path);
}
#endif

}  // namespace cli
