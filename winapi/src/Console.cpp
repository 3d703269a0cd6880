// SPDX-License-Identifier: Apache-2.0
// Standard handles, file types and console/file writing on POSIX descriptors.
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "StdHandles.h"
#include "Utf.h"

namespace telkoda::winapi {
namespace {
// The three handles are 0x5A0, 0x5A4 and 0x5A8 for descriptors 0, 1 and 2. They are made-up
// values, not pointers to anything, and must not be dereferenced.
constexpr std::uintptr_t kStdHandleBase = 0x5A0;
}

HANDLE stdHandleForFd(int fd) {
  return reinterpret_cast<HANDLE>(kStdHandleBase + static_cast<std::uintptr_t>(fd) * 4);
}

// Compares against the three known values rather than reversing the arithmetic, so null,
// INVALID_HANDLE_VALUE and every other handle give -1.
int fdForStdHandle(HANDLE handle) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (handle == stdHandleForFd(fd)) return fd;
  }
  return -1;
}

namespace {

DWORD errorFromErrno(int err) {
  switch (err) {
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EPIPE:
      return ERROR_NO_DATA;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EFAULT:
      return ERROR_NOACCESS;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_WRITE_FAULT;
  }
}

// Writes all bytes, retrying partial writes and EINTR. A closed pipe gives an
// error code instead of ending the process, as on Windows: SIGPIPE is held
// back for this thread during the write and a SIGPIPE it raised is consumed.
bool writeAll(int fd, const unsigned char* data, std::size_t size, std::size_t& written) {
  sigset_t pipeSet;
  sigset_t oldSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  // Read before the write: a SIGPIPE that was already waiting belongs to someone else and must
  // still be there afterwards.
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);

  written = 0;
  int failure = 0;
  // A size of 0 makes no write call and succeeds, which is also why a null buffer is acceptable
  // with it.
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept at once, because the signal calls below may change errno.
      failure = errno;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // The signal must be taken off before the old mask returns, or it would be delivered then. The
  // zero timeout keeps this from waiting when none is pending, as when the process ignores
  // SIGPIPE.
  if (failure == EPIPE && !alreadyPending) {
    const timespec zero{0, 0};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
  // On failure `written` still holds the bytes that went out before the error.
  if (failure != 0) {
    SetLastError(errorFromErrno(failure));
    return false;
  }
  return true;
}

}  // namespace
}  // namespace telkoda::winapi

using telkoda::winapi::fdForStdHandle;

HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
  int fd = -1;
  if (nStdHandle == STD_INPUT_HANDLE) fd = 0;
  if (nStdHandle == STD_OUTPUT_HANDLE) fd = 1;
  if (nStdHandle == STD_ERROR_HANDLE) fd = 2;
  // An unknown number is an error with INVALID_HANDLE_VALUE, unlike the null returned below for a
  // descriptor that is closed.
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  // A closed descriptor is a process without that standard handle: NULL.
  if (fcntl(fd, F_GETFD) == -1) return nullptr;
  return telkoda::winapi::stdHandleForFd(fd);
}

DWORD WINAPI GetFileType(HANDLE hFile) {
  const int fd = fdForStdHandle(hFile);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FILE_TYPE_UNKNOWN;
  }
  // FILE_TYPE_UNKNOWN is also the answer for an open descriptor of another kind, such as a
  // directory. Clearing the last error lets the caller tell that from a failure.
  SetLastError(NO_ERROR);
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISREG(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

BOOL WINAPI WriteConsoleW(HANDLE hConsoleOutput, CONST VOID* lpBuffer, DWORD nNumberOfCharsToWrite,
                          LPDWORD lpNumberOfCharsWritten, LPVOID /*lpReserved*/) {
  // Zeroed before any check, so every failure, even one after part of the text was written,
  // reports 0 characters.
  if (lpNumberOfCharsWritten != nullptr) *lpNumberOfCharsWritten = 0;
  const int fd = fdForStdHandle(hConsoleOutput);
  // Windows refuses console writes to anything but a console.
  if (fd < 0 || isatty(fd) != 1) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lpBuffer == nullptr && nNumberOfCharsToWrite != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string text =
      telkoda::winapi::utf16ToUtf8(static_cast<const char16_t*>(lpBuffer), nNumberOfCharsToWrite);
  std::size_t written = 0;
  if (!telkoda::winapi::writeAll(fd, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size(), written)) {
    return FALSE;
  }
  // The count is in UTF-16 units as the caller passed them, not in UTF-8 bytes: a single "é" is 1
  // here although 2 bytes were written.
  if (lpNumberOfCharsWritten != nullptr) *lpNumberOfCharsWritten = nNumberOfCharsToWrite;
  return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
  const int fd = fdForStdHandle(hFile);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Standard handles are never opened for overlapped writing.
  if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToWrite != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::size_t written = 0;
  const bool ok = telkoda::winapi::writeAll(fd, static_cast<const unsigned char*>(lpBuffer),
                                            nNumberOfBytesToWrite, written);
  // Stored on failure too, so the caller learns how much of the buffer went out. The cast loses
  // nothing, as `written` cannot exceed the DWORD that was asked for.
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = static_cast<DWORD>(written);
  return ok ? TRUE : FALSE;
}
