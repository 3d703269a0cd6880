// SPDX-License-Identifier: Apache-2.0
// Modules on the dynamic loader: a module handle is a dlopen handle, which on
// glibc is the object's link map, so handles are checked against the loader's
// own list of loaded objects before use and a foreign value never reaches it.
#include <windows.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <string>
#include <unistd.h>

#include "Utf.h"

namespace {

// Answers the Win32 module calls with dlopen, dlsym, dlclose and the loader's linked list of
// objects. LoadLibraryW hands out the dlopen pointer itself as the handle; GetProcAddress,
// FreeLibrary and, for a handle that is not null, GetModuleFileNameW look it up with findLoaded,
// which walks the list reached through mainLinkMap. No table of handles is kept here, so the
// loader's list is the only record of what is loaded.
const link_map* mainLinkMap() {
  void* self = dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
  link_map* map = nullptr;
  if (self == nullptr || dlinfo(self, RTLD_DI_LINKMAP, &map) != 0) map = nullptr;
  if (self != nullptr) dlclose(self);
  return map;
}

// The loaded object a handle names, or nullptr when it names none.
const link_map* findLoaded(HMODULE module) {
  // Rewinds to the head through l_prev first, so that no object ahead of the starting map is
  // missed. The handle is compared as an address and not read through.
  const link_map* map = mainLinkMap();
  while (map != nullptr && map->l_prev != nullptr) map = map->l_prev;
  for (; map != nullptr; map = map->l_next) {
    if (reinterpret_cast<const void*>(map) == reinterpret_cast<const void*>(module)) return map;
  }
  return nullptr;
}

std::string executablePath() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  // readlink writes no terminator and returns the byte count, hence the resize; a failure becomes
  // an empty path, which GetModuleFileNameW reports as ERROR_GEN_FAILURE.
  if (n <= 0) return {};
  path.resize(static_cast<std::size_t>(n));
  return path;
}

std::string absolutePath(const char* name) {
  // glibc leaves the main program's l_name empty, so an empty name stands for the executable.
  if (name == nullptr || name[0] == '\0') return executablePath();
  if (name[0] == '/') return name;
  char resolved[PATH_MAX];
  if (realpath(name, resolved) != nullptr) return resolved;
  return name;
}

}  // namespace

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  std::string path;
  if (hModule == nullptr) {
    path = executablePath();
  } else {
    const link_map* map = findLoaded(hModule);
    if (map == nullptr) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = absolutePath(map->l_name);
  }
  if (path.empty()) {
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  const std::u16string wide = telkoda::winapi::utf8ToUtf16(path);
  if (nSize == 0 || lpFilename == nullptr) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The terminator needs a unit too: a path of 10 units is cut to 9 in a buffer of 10 and fits a
  // buffer of 11. Both return 10, so only the last error tells them apart.
  if (wide.size() >= nSize) {
    // Windows cuts the path to the buffer, terminates it and returns nSize.
    std::memcpy(lpFilename, wide.data(), (nSize - 1) * sizeof(WCHAR));
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(lpFilename, wide.data(), wide.size() * sizeof(WCHAR));
  lpFilename[wide.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(wide.size());
}

BOOL WINAPI DisableThreadLibraryCalls(HMODULE /*hLibModule*/) {
  return TRUE;
}

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
  if (lpLibFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string name =
      telkoda::winapi::utf16ToUtf8(lpLibFileName, telkoda::winapi::utf16Length(lpLibFileName));
  // RTLD_NOW makes unresolved functions fail the load here rather than at their first call.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return static_cast<HMODULE>(handle);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  // A null handle must stop here: glibc's dlsym takes null as RTLD_DEFAULT and would search the
  // global scope.
  if (hModule == nullptr || findLoaded(hModule) == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (lpProcName == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = dlsym(static_cast<void*>(hModule), lpProcName);
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  FARPROC proc = nullptr;
  static_assert(sizeof(proc) == sizeof(symbol), "function and object pointers differ");
  std::memcpy(&proc, &symbol, sizeof(proc));
  return proc;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  if (hLibModule == nullptr || findLoaded(hLibModule) == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // Gives back one reference; the object stays listed, and its handle valid, while others remain.
  if (dlclose(static_cast<void*>(hLibModule)) != 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}
