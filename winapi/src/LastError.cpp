// SPDX-License-Identifier: Apache-2.0
// The calling thread's last error code, as Windows keeps it per thread.
#include <windows.h>

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD WINAPI GetLastError() {
  return t_lastError;
}

VOID WINAPI SetLastError(DWORD dwErrCode) {
  t_lastError = dwErrCode;
}
