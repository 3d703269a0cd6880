// SPDX-License-Identifier: Apache-2.0
// telkoda-wine-import: puts the fixtures made on the build machine into the current user's
// certificate stores of a Windows (or Wine) user, through the CryptoAPI's own import.
//
//   telkoda-wine-import [--pfx FILE.pfx --password-file FILE] [--root FILE.der]... [--ca
//   FILE.der]...
//
// The key of each PKCS #12 certificate lands in a container of its own; see WineCertImport.h.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "WineCertImport.h"

namespace {

bool readFile(const char* name, wincert::Bytes& out) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The first line of the file, as UTF-16 (the fixtures' passwords are ASCII).
bool readPassword(const char* name, std::wstring& password) {
  std::ifstream in(name, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return false;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  password.assign(line.begin(), line.end());
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: telkoda-wine-import [--pfx FILE --password-file FILE] [--root FILE]... "
               "[--ca FILE]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* pfxFile = nullptr;
  const char* passwordFile = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 >= argc) return usage();
    const char* option = argv[i];
    const char* value = argv[++i];
    std::string error;
    wincert::Bytes der;
    if (std::strcmp(option, "--pfx") == 0) {
      pfxFile = value;
    } else if (std::strcmp(option, "--password-file") == 0) {
      passwordFile = value;
    } else if (std::strcmp(option, "--root") == 0 || std::strcmp(option, "--ca") == 0) {
      const wchar_t* store = option[2] == 'r' ? L"Root" : L"CA";
      if (!readFile(value, der)) {
        std::fprintf(stderr, "telkoda-wine-import: %s: cannot read the file\n", value);
        return 1;
      }
      if (!wincert::addCertificate(der, store, error)) {
        std::fprintf(stderr, "telkoda-wine-import: %s: %s\n", value, error.c_str());
        return 1;
      }
      std::printf("%s: added to %ls\n", value, store);
    } else {
      return usage();
    }
  }
  if ((pfxFile == nullptr) != (passwordFile == nullptr)) return usage();
  if (pfxFile != nullptr) {
    wincert::Bytes pfx;
    std::wstring password;
    std::string error;
    if (!readFile(pfxFile, pfx) || !readPassword(passwordFile, password)) {
      std::fprintf(stderr, "telkoda-wine-import: %s: cannot read the file or its password\n",
                   pfxFile);
      return 1;
    }
    const int added = wincert::importPfx(pfx, password, L"MY", error);
    SecureZeroMemory(&password[0], password.size() * sizeof(wchar_t));
    if (added < 0) {
      std::fprintf(stderr, "telkoda-wine-import: %s: %s\n", pfxFile, error.c_str());
      return 1;
    }
    std::printf("%s: %d certificate(s) added to MY\n", pfxFile, added);
  }
  return 0;
}
