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
#endif

namespace {
// The few calls of the operating system's dynamic loader, behind one small switch.
#ifdef _WIN32
OdModuleHandle openFile(const OdString& path, std::string& reason) {
  HMODULE h = ::LoadLibraryW(path.c_str());
  if (h == nullptr)
    reason = "the system could not load it (error " + std::to_string(::GetLastError()) + ")";
  return static_cast<OdModuleHandle>(h);
}
void* findSymbol(OdModuleHandle h, const char* name) {
  FARPROC p = ::GetProcAddress(static_cast<HMODULE>(h), name);
  void* result = nullptr;
  std::memcpy(&result, &p, sizeof(result));
  return result;
}
void closeFile(OdModuleHandle h) {
  ::FreeLibrary(static_cast<HMODULE>(h));
}
#else
OdModuleHandle openFile(const OdString& path, std::string& reason) {
  void* h = ::dlopen(OdAnsiString(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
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
  OdModuleHandle release() { return std::exchange(m_h, nullptr); }

 private:
  OdModuleHandle m_h;
};
}  // namespace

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

OdModuleLoader::OdModuleLoader(OdModuleLoader&& other) noexcept
    : m_hFile(std::exchange(other.m_hFile, nullptr)),
      m_pModule(std::exchange(other.m_pModule, nullptr)),
      m_filePath(std::move(other.m_filePath)) {}

OdModuleLoader& OdModuleLoader::operator=(OdModuleLoader&& other) noexcept {
  if (this != &other) {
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

void OdModuleLoader::load(const OdString& filePath) {
  unload();
  std::string reason;
  const OdModuleHandle hFile = openFile(filePath, reason);
  if (hFile == nullptr) fail(eInvalidModule, filePath, "cannot be loaded: " + reason);
  FileGuard file(hFile);

  auto getVersion = symbolAs<OdrxGetAPIVersionFunc>(hFile, ODRX_GET_API_VERSION_NAME);
  auto createObject = symbolAs<OdrxCreateModuleObjectFunc>(hFile, ODRX_CREATE_MODULE_OBJECT_NAME);
  if (getVersion == nullptr || createObject == nullptr)
    fail(eInvalidModule, filePath,
         "is not a platform module (no odrxGetAPIVersion or odrxCreateModuleObject)");

  OdInt32 major = 0, minor = 0, build = 0, buildMinor = 0;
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
    pModule->destroyModuleObject();
    throw;
  }
  m_hFile = file.release();
  m_pModule = pModule;
  m_filePath = filePath;
}

void OdModuleLoader::unload() {
  if (m_hFile == nullptr && m_pModule == nullptr) return;
  OdRxModule* pModule = std::exchange(m_pModule, nullptr);
  FileGuard file(std::exchange(m_hFile, nullptr));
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
