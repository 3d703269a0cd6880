// SPDX-License-Identifier: Apache-2.0
// What a failed step of a system store was, beyond its Win32 error code: the
// text that TelkodaCertStoreLastError gives, one per thread.
#ifndef TELKODA_WINAPI_STOREERROR_H
#define TELKODA_WINAPI_STOREERROR_H

#include <windows.h>

#include <filesystem>
#include <string>

namespace telkoda::winapi {

// Forgets the text of an earlier failure; store calls begin with it.
void clearStoreError();
// Sets the last error to `code` and the text; always false.
bool storeError(DWORD code, const std::string& text);
// A failed POSIX step: the code for errno `err` and "<path>: cannot <what>: <reason>".
bool storeErrno(int err, const std::filesystem::path& path, const std::string& what);
// The Win32 error code that stands for an errno value.
DWORD win32ErrorOf(int err);

}  // namespace telkoda::winapi

#endif
