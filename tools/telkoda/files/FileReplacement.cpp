// SPDX-License-Identifier: Apache-2.0
#include "FileReplacement.h"

#include "FileError.h"
#include "FileIdentity.h"
#include "InterruptCleanup.h"
#include "WideText.h"
#include "WindowsFileName.h"

#include "OdString.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace cli {

namespace {
#ifdef _WIN32
const char kSeparators[] = "/\\:";
#else
const char kSeparators[] = "/";
#endif

// The folder part of a path with its last separator (empty for a bare name).
std::string folderOf(const std::string& path) {
  const size_t cut = path.find_last_of(kSeparators);
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

#ifdef _WIN32
std::wstring wide(const std::string& path) {
  return fileSystemName(path);
}

// The full name of a path, as ReplaceFileW needs it: with a relative one it makes its backup
// and temporary names where no folder is, and fails with "The directory name is invalid".
std::wstring fullName(const std::string& path) {
  const std::wstring name = wide(path);
  std::wstring full(MAX_PATH, L'\0');
  for (int tries = 0; tries < 4; ++tries) {
    const DWORD n = ::GetFullPathNameW(name.c_str(), DWORD(full.size()), &full[0], nullptr);
    if (n == 0) return name;
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);
  }
  return name;
}

std::string lastErrorText() {
  return windowsErrorText(::GetLastError());
}

bool exists(const std::string& path) {
  return ::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}
#endif

// The file that a chain of links ends in, also when that file does not exist (a dangling link
// makes its target); the path itself when it is no link.
std::string finalTarget(const std::string& path) {
#ifndef _WIN32
  std::string at = path;
  for (int hops = 0;; ++hops) {
    struct stat record;
    if (::lstat(at.c_str(), &record) != 0 || !S_ISLNK(record.st_mode)) return at;
    if (hops == 40) throw FileError(path, std::strerror(ELOOP));
    std::vector<char> text(PATH_MAX);
    const ssize_t n = ::readlink(at.c_str(), text.data(), text.size());
    if (n < 0 || size_t(n) == text.size()) {
      const int err = n < 0 ? errno : ENAMETOOLONG;
      throw FileError(path, std::strerror(err));
    }
    const std::string next(text.data(), size_t(n));
    at = next.empty() || next[0] == '/' ? next : folderOf(at) + next;
  }
#else
  return path;
#endif
}

// How many names the file has; 0 when it cannot be told (a missing file).
unsigned long linkCount(const std::string& path) {
#ifdef _WIN32
  const HANDLE h = ::CreateFileW(wide(path).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  const unsigned long n = ::GetFileInformationByHandle(h, &info) ? info.nNumberOfLinks : 0;
  ::CloseHandle(h);
  return n;
#else
  struct stat record;
  return ::lstat(path.c_str(), &record) == 0 && S_ISREG(record.st_mode) ? record.st_nlink : 0;
#endif
}

// The longest name that the folder takes.
size_t nameLimit(const std::string& folder) {
#ifdef _WIN32
  (void)folder;
  return 255;  // UTF-16 units; the UTF-8 bytes compared with it are never fewer
#else
  const long n = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return n > 0 ? size_t(n) : 255;
#endif
}

std::string randomSuffix() {
  static std::random_device s_random;
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", unsigned(s_random()), unsigned(s_random()));
  return text;
}

// A hidden name that tells whose temporary file it is; a short one when the target's name is too
// long to be part of it.
std::string temporaryName(const std::string& base, size_t limit) {
  const std::string tail = ".telkoda-" + randomSuffix() + ".tmp";
  const std::string name = "." + base + tail;
  return name.size() <= limit ? name : tail;
}

// Makes the file anew (so no other file is ever written or removed under its name) with mode
// 0600, whatever the umask. On POSIX `fd` is the open file; on Windows it is closed again, as a
// file open here could not be renamed over its target.
bool createPrivate(const std::string& path, int& fd) {
#ifdef _WIN32
  fd = ::_wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
  if (fd < 0) return false;
  ::_close(fd);
  fd = -1;
  return true;
#else
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::fchmod(fd, 0600) == 0) return true;
  const int err = errno;
  ::close(fd);
  ::unlink(path.c_str());
  fd = -1;
  errno = err;
  return false;
#endif
}

std::string systemSync(int fd) {
#ifdef _WIN32
  const bool ok = ::_commit(fd) == 0;
#else
  const bool ok = ::fsync(fd) == 0;
#endif
  return ok ? std::string() : std::strerror(errno);
}

std::string systemReplace(const std::string& from, const std::string& to) {
#ifdef _WIN32
  // ReplaceFileW keeps the replaced file's attributes and security; a new file has neither.
  const bool ok =
      exists(to) ? ::ReplaceFileW(fullName(to).c_str(), fullName(from).c_str(), nullptr, 0,
                                  nullptr, nullptr) != FALSE
                 : ::MoveFileExW(fullName(from).c_str(), fullName(to).c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  return ok ? std::string() : lastErrorText();
#else
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::string() : std::strerror(errno);
#endif
}

std::atomic<std::string (*)(int)> g_sync{systemSync};
std::atomic<std::string (*)(const std::string&, const std::string&)> g_replace{systemReplace};

#ifndef _WIN32
mode_t newFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}
#endif
}  // namespace

ReplacementCalls systemReplacementCalls() {
  return ReplacementCalls{systemSync, systemReplace};
}

ReplacementCalls setReplacementCalls(const ReplacementCalls& calls) {
  return ReplacementCalls{g_sync.exchange(calls.sync), g_replace.exchange(calls.replace)};
}

FileReplacement::FileReplacement(const std::string& target)
    : m_name(target), m_target(finalTarget(target)) {
  const unsigned long links = linkCount(m_target);
  if (links > 1)
    throw FileError(m_name, "has " + std::to_string(links) +
                                " hard links; a new version would have this name only, so the "
                                "file is left as it is");
  const std::string folder = folderOf(m_target);
  const std::string base = m_target.substr(folder.size());
  const size_t limit = nameLimit(folder);
  for (int attempt = 0;; ++attempt) {
    const std::string candidate = folder + temporaryName(base, limit);
    if (createPrivate(candidate, m_fd)) {
      m_temporary = candidate;
      break;
    }
    const int err = errno;
    if (err == EEXIST && attempt < 16) continue;
    throw FileError(m_name, std::string("cannot make a temporary file beside it: ") +
                                std::strerror(err));
  }
  removeFileOnInterrupt(m_temporary);
}

FileReplacement::~FileReplacement() {
  if (m_bCommitted) return;
  removeFileOnInterrupt(std::string());
#ifdef _WIN32
  ::DeleteFileW(wide(m_temporary).c_str());
#else
  if (m_fd >= 0) ::close(m_fd);
  ::unlink(m_temporary.c_str());
#endif
}

void FileReplacement::commit() {
  const auto sync = g_sync.load();
  const auto replace = g_replace.load();
  try {
#ifdef _WIN32
    const int fd = ::_wopen(wide(m_temporary).c_str(), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      const int err = errno;
      throw FileError(m_temporary, std::strerror(err));
    }
    const std::string reason = sync(fd);
    if (::_close(fd) != 0 && reason.empty()) {
      const int err = errno;
      throw FileError(m_temporary, std::strerror(err));
    }
    if (!reason.empty()) throw FileError(m_temporary, reason);
#else
    struct stat old;
    if (::lstat(m_target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
      takeIdentity(m_target, old, m_fd);
    else if (::fchmod(m_fd, newFileMode()) != 0) {
      const int err = errno;
      throw FileError(m_temporary, std::strerror(err));
    }
    // A write that the system could not put on the disk shows here, on the descriptor that was
    // open before the writes.
    const std::string reason = sync(m_fd);
    if (!reason.empty()) throw FileError(m_temporary, reason);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
      const int err = errno;
      throw FileError(m_temporary, std::strerror(err));
    }
#endif
    const std::string replaced = replace(m_temporary, m_target);
    if (!replaced.empty()) throw FileError(m_target, replaced);
#ifndef _WIN32
    // The new name on the disk too; a file system that cannot sync a folder loses nothing by it.
    const std::string where = folderOf(m_target);
    const int folder = ::open(where.empty() ? "." : where.c_str(), O_RDONLY | O_CLOEXEC);
    if (folder >= 0) {
      sync(folder);
      ::close(folder);
    }
#endif
  } catch (const FileError& e) {
    throw FileError(m_name, e.reason());
  }
  m_bCommitted = true;
  removeFileOnInterrupt(std::string());
}

}  // namespace cli
