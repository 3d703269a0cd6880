// SPDX-License-Identifier: Apache-2.0
#include "OdModuleLoader.h"

#include "OdAnsiString.h"
#include "OdError.h"

#include <cstring>
#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>

#include <cstdlib>
#endif

namespace {
// An object of the platform library: its address tells the dynamic loader which file it is in.
const char kPlatformLibraryAnchor = 0;

// The few calls of the operating system's dynamic loader, behind one small switch.
#ifdef _WIN32
const OdChar kPathSeparator = L'\\';

// Accepts only paths that depend on neither the current folder nor the current drive. "C:\a.dll"
// passes; "C:a.dll" and "\a.dll" do not, and hasFolder then keeps them from being taken for bare
// names.
bool isAbsolutePath(const OdString& path) {
  const int n = path.getLength();
  const auto isSlash = [](OdChar c) { return c == L'\\' || c == L'/'; };
  if (n >= 2 && isSlash(path[0]) && isSlash(path[1])) return true;  // \\server\share, \\?\C:
  const OdChar drive = n >= 1 ? path[0] : 0;
  const bool letter = (drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z');
  return n >= 3 && letter && path[1] == L':' && isSlash(path[2]);
}

// The colon counts too, because "C:a.dll" names a drive and its current folder without any slash.
bool hasFolder(const OdString& path) {
  for (int i = 0; i < path.getLength(); ++i)
    if (path[i] == L'\\' || path[i] == L'/' || path[i] == L':') return true;
  return false;
}

// The full path of the platform library's file, or empty with the reason.
OdString platformLibraryPath(std::string& reason) {
  HMODULE self = nullptr;
  // The flags look the module up by an address inside it and leave its reference count alone, so
  // no FreeLibrary is owed for this handle.
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&kPlatformLibraryAnchor), &self)) {
    reason = "the system does not tell which file it is (error " +
             std::to_string(::GetLastError()) + ")";
    return OdString();
  }
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD n = ::GetModuleFileNameW(self, &path[0], size);
    if (n == 0) {
      reason =
          "the system does not give its file name (error " + std::to_string(::GetLastError()) + ")";
      return OdString();
    }
    // The system returns the full buffer size when the name was cut off, so only a smaller count
    // proves that the name is whole. Otherwise the buffer doubles from 260 up to 33280 characters,
    // where the test below gives up.
    if (n < size) {
      path.resize(n);
      return OdString(path.c_str());
    }
    if (size >= 32768) {
      reason = "its file name is longer than the system allows";
      return OdString();
    }
    path.resize(size * 2);
  }
}

OdModuleHandle openFile(const OdString& path, std::string& reason) {
  // The module's own folder and the system's folders serve its dependencies; the current
  // directory and PATH do not.
  HMODULE h = ::LoadLibraryExW(path.c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (h == nullptr)
    reason = "the system could not load it (error " + std::to_string(::GetLastError()) + ")";
  return static_cast<OdModuleHandle>(h);
}
void* findSymbol(OdModuleHandle h, const char* name) {
  FARPROC p = ::GetProcAddress(static_cast<HMODULE>(h), name);
  void* result = nullptr;
  // The bits are copied because the language does not promise a cast between function and object
  // pointers; symbolAs makes the same step back.
  std::memcpy(&result, &p, sizeof(result));
  return result;
}
void closeFile(OdModuleHandle h) {
  ::FreeLibrary(static_cast<HMODULE>(h));
}
#else
const OdChar kPathSeparator = u'/';

bool isAbsolutePath(const OdString& path) {
  return path.getLength() > 0 && path[0] == u'/';
}

bool hasFolder(const OdString& path) {
  for (int i = 0; i < path.getLength(); ++i)
    if (path[i] == u'/') return true;
  return false;
}

// The full path of the platform library's file (symbolic links resolved), or empty with the
// reason.
OdString platformLibraryPath(std::string& reason) {
  Dl_info info{};
  if (::dladdr(&kPlatformLibraryAnchor, &info) == 0 || info.dli_fname == nullptr) {
    reason = "the dynamic loader does not tell which file it is";
    return OdString();
  }
  // A name relative to a directory that may since have changed says nothing reliable.
  if (info.dli_fname[0] != '/') {
    reason = std::string("the dynamic loader knows it only by the relative name '") +
             info.dli_fname + "'";
    return OdString();
  }
  // With a null second argument realpath allocates the result itself, so it has to be released
  // with free once the string is built.
  char* resolved = ::realpath(info.dli_fname, nullptr);
  if (resolved == nullptr) {
    reason = std::string("its file '") + info.dli_fname + "' cannot be resolved";
    return OdString();
  }
  OdString path(resolved);
  std::free(resolved);
  return path;
}

OdModuleHandle openFile(const OdString& path, std::string& reason) {
  // RTLD_NOW binds the symbols at once, so a missing one fails here with a reason and not at some
  // later call. RTLD_LOCAL keeps the module's symbols out of later lookups by other libraries,
  // which matters as modules export the same entry names.
  void* h = ::dlopen(OdAnsiString(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* text = ::dlerror();
    reason = text != nullptr ? text : "the dynamic loader could not load it";
  }
  return h;
}
void* findSymbol(OdModuleHandle h, const char* name) {
  return ::dlsym(h, name);
}
void closeFile(OdModuleHandle h) {
  ::dlclose(h);
}
#endif

template <class Func>
Func symbolAs(OdModuleHandle h, const char* name) {
  void* p = findSymbol(h, name);
  Func f = nullptr;
  static_assert(sizeof(f) == sizeof(p), "function and object pointers differ");
  std::memcpy(&f, &p, sizeof(f));
  return f;
}

// Puts the path and the reason into one text and throws it, so callers need no return after it.
[[noreturn]] void fail(OdResult code, const OdString& path, const std::string& reason) {
  OdString text("module file '");
  text += path;
  text += OdString(("': " + reason).c_str());
  throw OdError(code, text);
}

// Closes the file unless released: keeps a failed load from leaving the file open.
class FileGuard {
 public:
  explicit FileGuard(OdModuleHandle h) : m_h(h) {}
  ~FileGuard() {
    if (m_h != nullptr) closeFile(m_h);
  }
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;
  // Empties the guard and passes the duty to close the file to the caller.
  OdModuleHandle release() { return std::exchange(m_h, nullptr); }

 private:
  OdModuleHandle m_h;
};
}  // namespace

OdString OdModuleLoader::moduleFolder() {
  std::string reason;
  const OdString path = platformLibraryPath(reason);
  if (path.isEmpty()) {
    throw OdError(eInvalidModule, OdString(("the module folder is not known: " + reason).c_str()));
  }
  // Walks back to the last separator. "/opt/x/lib.so" gives "/opt/x"; for "/lib.so" the walk stops
  // at 0 and the root "/" itself is returned.
  int end = path.getLength() - 1;
  while (end > 0 && path[end] != kPathSeparator && path[end] != '/') --end;
  return end > 0 ? path.left(end) : path.left(1);
}

// A full path is used as it stands and a bare file name is placed in the module folder. Other
// names are refused, so the current directory has no say in which file is loaded.
OdString OdModuleLoader::resolvePath(const OdString& fileName) {
  if (fileName.isEmpty()) fail(eInvalidModule, fileName, "no file is named");
  if (isAbsolutePath(fileName)) return fileName;
  if (hasFolder(fileName)) {
    fail(eInvalidModule, fileName,
         "is a relative path, which is not looked up; give the full path, or the file name "
         "alone to load it from the module folder");
  }
  OdString folder = moduleFolder();
  // A root folder already ends in a separator: "/" and "m.so" must give "/m.so", not "//m.so".
  if (folder[folder.getLength() - 1] != kPathSeparator) folder += kPathSeparator;
  return folder + fileName;
}

OdModuleLoader::OdModuleLoader(const OdString& filePath) {
  load(filePath);
}

OdModuleLoader::~OdModuleLoader() {
  try {
    unload();
  } catch (...) {
    // A module's exitApp must not end the process through a destructor.
  }
}

// The source is left with null members, so its destructor finds nothing to unload and the module
// is shut down once.
OdModuleLoader::OdModuleLoader(OdModuleLoader&& other) noexcept
    : m_hFile(std::exchange(other.m_hFile, nullptr)),
      m_pModule(std::exchange(other.m_pModule, nullptr)),
      m_filePath(std::move(other.m_filePath)) {}

OdModuleLoader& OdModuleLoader::operator=(OdModuleLoader&& other) noexcept {
  if (this != &other) {
    // An error must not leave a noexcept function. unload has cleared the members before exitApp
    // can raise, so the new ones can be taken over even after a failure.
    try {
      unload();
    } catch (...) {
    }
    m_hFile = std::exchange(other.m_hFile, nullptr);
    m_pModule = std::exchange(other.m_pModule, nullptr);
    m_filePath = std::move(other.m_filePath);
  }
  return *this;
}

void OdModuleLoader::load(const OdString& fileName) {
  // The module held so far goes first, so if a later step fails the loader is left empty and not
  // with the old module.
  unload();
  const OdString filePath = resolvePath(fileName);
  std::string reason;
  const OdModuleHandle hFile = openFile(filePath, reason);
  if (hFile == nullptr) fail(eInvalidModule, filePath, "cannot be loaded: " + reason);
  // From here on, each error closes the file through the guard.
  FileGuard file(hFile);

  auto getVersion = symbolAs<OdrxGetAPIVersionFunc>(hFile, ODRX_GET_API_VERSION_NAME);
  auto createObject = symbolAs<OdrxCreateModuleObjectFunc>(hFile, ODRX_CREATE_MODULE_OBJECT_NAME);
  if (getVersion == nullptr || createObject == nullptr)
    fail(eInvalidModule, filePath,
         "is not a platform module (no odrxGetAPIVersion or odrxCreateModuleObject)");

  OdInt32 major = 0, minor = 0, build = 0, buildMinor = 0;
  // The version is compared before the module is asked for an object, since an object built for
  // another API could not be relied on to match the calls below. Only major and minor decide; the
  // two build numbers are read but not compared.
  getVersion(major, minor, build, buildMinor);
  if (major != kOdModuleApiMajorVersion || minor != kOdModuleApiMinorVersion)
    fail(eWrongModuleVersion, filePath,
         "is built for platform version " + std::to_string(major) + "." + std::to_string(minor) +
             ", not " + std::to_string(kOdModuleApiMajorVersion) + "." +
             std::to_string(kOdModuleApiMinorVersion));

  // The module takes the handle from the variable (and may clear it); the loader keeps its own.
  OdModuleHandle handleForModule = hFile;
  OdRxModule* pModule = createObject(&handleForModule);
  if (pModule == nullptr) fail(eInvalidModule, filePath, "gave no module object");
  try {
    pModule->initApp();
  } catch (...) {
    // The object's code lies in the file, so it is destroyed here while the guard still holds the
    // file open; the guard closes it as the error goes on.
    pModule->destroyModuleObject();
    throw;
  }
  // The members are set only after initApp has succeeded, so the loader does not hold a module
  // that failed to start.
  m_hFile = file.release();
  m_pModule = pModule;
  m_filePath = filePath;
}

void OdModuleLoader::unload() {
  if (m_hFile == nullptr && m_pModule == nullptr) return;
  // The members are cleared before any module code runs, so a second unload, even one made during
  // exitApp, returns at once.
  OdRxModule* pModule = std::exchange(m_pModule, nullptr);
  // Declared ahead of the calls below, so the file is closed last, on a normal return as well as
  // on an error, after the object whose code it holds is gone.
  FileGuard file(std::exchange(m_hFile, nullptr));
  // This clears the string; isEmpty is the test.
  m_filePath.empty();
  if (pModule == nullptr) return;
  try {
    pModule->exitApp();
  } catch (...) {
    // The object is destroyed and the file closed even when exitApp raises; the error goes on.
    pModule->destroyModuleObject();
    throw;
  }
  pModule->destroyModuleObject();
}
