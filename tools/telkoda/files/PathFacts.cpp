// SPDX-License-Identifier: Apache-2.0
#include "PathFacts.h"

#include "FileError.h"
#include "WideText.h"
#include "WindowsFileName.h"

#include "OdString.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <windows.h>
typedef struct _stat64 StatRecord;
#else
#include <unistd.h>
typedef struct stat StatRecord;
#endif

namespace cli {

namespace {
// On false the reason is in errno, which the caller must read before another call changes it.
bool statOf(const std::string& path, StatRecord& record) {
#ifdef _WIN32
  // The UTF-16 name, as the platform's file stream opens it; a name that Windows would take for
  // another file, or for a device, is refused here, before anything is opened.
  return ::_wstat64(fileSystemName(path).c_str(), &record) == 0;
#else
  return ::stat(path.c_str(), &record) == 0;
#endif
}

PathKind kindOf(const StatRecord& record) {
  if (S_ISREG(record.st_mode)) return PathKind::kRegular;
  if (S_ISDIR(record.st_mode)) return PathKind::kDirectory;
#ifdef S_ISFIFO
  // Where the macro is not defined, a pipe falls through to kSpecial.
  if (S_ISFIFO(record.st_mode)) return PathKind::kFifo;
#endif
  return PathKind::kSpecial;
}

#ifndef _WIN32
// Filled for directories and devices too; only `regular` tells them apart.
FileIdentity identityOf(const StatRecord& record) {
  FileIdentity identity;
  identity.known = true;
  identity.regular = S_ISREG(record.st_mode);
  identity.device = std::uint64_t(record.st_dev);
  identity.inode = std::uint64_t(record.st_ino);
  identity.size = std::uint64_t(record.st_size);
  identity.modified = std::int64_t(record.st_mtim.tv_sec);
  // Two writes of equal length within one second differ only here.
  identity.modifiedNanos = std::int64_t(record.st_mtim.tv_nsec);
  return identity;
}
#endif

}  // namespace

// Combines what stat says of the path with the identity used to compare files. A missing file
// returns the defaults: kMissing, size 0 and an unknown identity, which sameFileAs never matches.
PathFacts examinePath(const std::string& path) {
  PathFacts facts;
  StatRecord record;
  if (!statOf(path, record)) {
    const int err = errno;
    // Only ENOENT counts as missing. A path that runs through a regular file, such as "a.txt/b",
    // gives ENOTDIR and throws.
    if (err == ENOENT) return facts;
    throw FileError(path, std::strerror(err));
  }
  facts.kind = kindOf(record);
  // For other kinds st_size doesn't measure content, so it is left at 0.
  facts.size = facts.kind == PathKind::kRegular ? std::uint64_t(record.st_size) : 0;
#ifdef _WIN32
  // Stat gives no file index here: the file's handle does.
  const HANDLE h = ::CreateFileW(fileSystemName(path).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A file that can't be opened keeps its kind and size, with its identity unknown.
  if (h != INVALID_HANDLE_VALUE) {
    facts.identity = identityOfOpenFile(h);
    ::CloseHandle(h);
  }
#else
  facts.identity = identityOf(record);
  // When standard output is closed, fstat fails, the identity is unknown and this is false.
  facts.isStandardOutput = facts.identity.sameFileAs(identityOfOpenFile(STDOUT_FILENO));
#endif
  return facts;
}

#ifdef _WIN32
// Leaves the handle open; closing it is up to the caller.
FileIdentity identityOfOpenFile(void* handle) {
  FileIdentity identity;
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileInformationByHandle(static_cast<HANDLE>(handle), &info) == FALSE) return identity;
  identity.known = true;
  // The disk check keeps devices and pipes from passing as regular files.
  identity.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                     ::GetFileType(static_cast<HANDLE>(handle)) == FILE_TYPE_DISK;
  identity.device = info.dwVolumeSerialNumber;
  // Joins two 32-bit halves: high 1 and low 2 give 4294967298.
  identity.inode = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // The ticks already hold the fraction of a second, so modifiedNanos stays 0.
  identity.modified = std::int64_t((std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                   info.ftLastWriteTime.dwLowDateTime);
  return identity;
}
#else
// A failed fstat gives an unknown identity rather than an error.
FileIdentity identityOfOpenFile(int descriptor) {
  StatRecord record;
  return ::fstat(descriptor, &record) == 0 ? identityOf(record) : FileIdentity();
}
#endif

// Gives only the reason, without the file's name; FileError takes the name separately.
std::string unreadableKindReason(PathKind kind) {
  switch (kind) {
    case PathKind::kMissing:
      return std::strerror(ENOENT);
    case PathKind::kRegular:
      // Callers can test for empty to learn that the file is readable.
      return std::string();
    case PathKind::kDirectory:
      return std::strerror(EISDIR);
    case PathKind::kFifo:
      return "is a named pipe (FIFO); only regular files can be read";
    case PathKind::kSpecial:
      break;
  }
  return "is not a regular file (a device or a socket); only regular files can be read";
}

}  // namespace cli
