// SPDX-License-Identifier: Apache-2.0
// The thread's account of its last failed store step.
#include "StoreError.h"

#include <wincrypt.h>

#include <cerrno>
#include <cstring>

namespace telkoda::winapi {
namespace {

// Keeps a text for the thread's last store failure alongside its Win32 error code. storeErrno
// turns an errno into both and passes them to storeError, which records them; the exported getter
// reads the text back.
thread_local std::string t_storeError;

}  // namespace

void clearStoreError() {
  t_storeError.clear();
}

// The constant false lets a failing function record the error and leave in one return statement.
bool storeError(DWORD code, const std::string& text) {
  t_storeError = text;
  SetLastError(code);
  return false;
}

bool storeErrno(int err, const std::filesystem::path& path, const std::string& what) {
  return storeError(win32ErrorOf(err),
                    path.string() + ": cannot " + what + ": " + std::strerror(err));
}

// Several errno values can share a code. Any value without a case gives CRYPT_E_FILE_ERROR, an
// HRESULT that needs the cast to DWORD.
DWORD win32ErrorOf(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case ENOENT:
      return ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
      return ERROR_DIRECTORY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EIO:
      return ERROR_GEN_FAILURE;
    default:
      return static_cast<DWORD>(CRYPT_E_FILE_ERROR);
  }
}

}  // namespace telkoda::winapi

LPCSTR WINAPI TelkodaCertStoreLastError() {
  // The pointer is into the thread's own string: it holds until that thread's next store failure
  // or clear, and the text is empty after a clear.
  return telkoda::winapi::t_storeError.c_str();
}
