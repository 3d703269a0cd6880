#include "FileReplacement.h"

#include "FileError.h"
#include "Host.h"
#include "InterruptCleanup.h"
#include "PathFacts.h"

#include "OdStreamBuf.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>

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

// The file that a chain of links ends in; the path itself when it is no link or leads nowhere.
std::string finalTarget(const std::string& path) {
#ifndef _WIN32
  struct stat record;
  char resolved[PATH_MAX];
  if (::lstat(path.c_str(), &record) == 0 && S_ISLNK(record.st_mode) &&
      ::realpath(path.c_str(), resolved) != nullptr)
    return resolved;
#endif
  return path;
}

std::string randomSuffix() {
  static std::random_device s_random;
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", unsigned(s_random()), unsigned(s_random()));
  return text;
}

#ifdef _WIN32
std::wstring wide(const std::string& path) {
  return std::wstring(OdString(path.c_str()).c_str());
}

std::string lastErrorText() {
  const DWORD code = ::GetLastError();
  char text[512] = {0};
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) --n;
  return n > 0 ? std::string(text, n) : "Windows error " + std::to_string(code);
}
#endif

// Asks the system to put the file's bytes on the disk. A descriptor opened after the writes still
// learns of their failure: the system reports a write-back error to every descriptor that has
// not seen it.
void syncToDisk(const std::string& path) {
#ifdef _WIN32
  const int fd = ::_wopen(wide(path).c_str(), _O_WRONLY | _O_BINARY);
  const bool ok = fd >= 0 && ::_commit(fd) == 0;
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::fsync(fd) == 0;
#endif
  int err = errno;
#ifdef _WIN32
  const bool closed = fd < 0 || ::_close(fd) == 0;
#else
  const bool closed = fd < 0 || ::close(fd) == 0;
#endif
  if (ok && !closed) err = errno;
  if (!ok || !closed) throw FileError(path, std::strerror(err));
}

void renameOver(const std::string& from, const std::string& to) {
#ifdef _WIN32
  if (!::MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw FileError(to, lastErrorText());
#else
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    throw FileError(to, std::strerror(err));
  }
  // The new name on the disk too; a file system that cannot sync a folder loses nothing by it.
  const std::string where = folderOf(to);
  const int folder = ::open(where.empty() ? "." : where.c_str(), O_RDONLY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
#endif
}
}  // namespace

FileReplacement::FileReplacement(const std::string& target)
    : m_name(target), m_target(finalTarget(target)) {
  const PathFacts facts = examinePath(m_target);
  m_bExisted = facts.kind == PathKind::kRegular;
  m_permissions = facts.permissions;
  const std::string folder = folderOf(m_target);
  const std::string base = folder + "." + m_target.substr(folder.size()) + ".telkoda-";
  for (int attempt = 0;; ++attempt) {
    const std::string candidate = base + randomSuffix() + ".tmp";
    try {
      // Made anew, so no other file is ever written or removed under its name.
      OdFileStreamBuf::open(OdString(candidate.c_str()), Oda::kFileWrite, Oda::kShareDenyNo,
                            Oda::kCreateNew);
      m_temporary = candidate;
      break;
    } catch (const OdError& e) {
      if (e.code() == eFileExists && attempt < 16) continue;
      throw FileError(m_name, "cannot make a temporary file beside it: " + reasonOf(e, candidate));
    }
  }
  removeFileOnInterrupt(m_temporary);
}

FileReplacement::~FileReplacement() {
  if (m_bCommitted) return;
  removeFileOnInterrupt(std::string());
#ifdef _WIN32
  ::DeleteFileW(wide(m_temporary).c_str());
#else
  ::unlink(m_temporary.c_str());
#endif
}

void FileReplacement::commit() {
  try {
    syncToDisk(m_temporary);
#ifndef _WIN32
    if (m_bExisted && ::chmod(m_temporary.c_str(), m_permissions) != 0) {
      const int err = errno;
      throw FileError(m_temporary, std::strerror(err));
    }
#endif
    renameOver(m_temporary, m_target);
  } catch (const FileError& e) {
    throw FileError(m_name, e.reason());
  }
  m_bCommitted = true;
  removeFileOnInterrupt(std::string());
}

}  // namespace cli
