/*
 * Classifies what a path names from a single stat record and words the reason why a kind cannot be
 * read whole. examinePath returns its default facts, kind kMissing, for ENOENT and throws
 * FileError for other stat failures.
 */
#include "PathFacts.h"

#include "FileError.h"

#include "OdString.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
typedef struct _stat64 StatRecord;
#else
#include <unistd.h>
typedef struct stat StatRecord;
#endif

namespace cli {

namespace {
bool statOf(const std::string& path, StatRecord& record) {
#ifdef _WIN32
  // The UTF-16 name, as the platform's file stream opens it.
  return ::_wstat64(OdString(path.c_str()).c_str(), &record) == 0;
#else
  return ::stat(path.c_str(), &record) == 0;
#endif
}

PathKind kindOf(const StatRecord& record) {
  if (S_ISREG(record.st_mode)) return PathKind::kRegular;
  if (S_ISDIR(record.st_mode)) return PathKind::kDirectory;
#ifdef S_ISFIFO
  if (S_ISFIFO(record.st_mode)) return PathKind::kFifo;
#endif
  return PathKind::kSpecial;
}

bool sameAsStandardOutput(const StatRecord& record) {
#ifdef _WIN32
  (void)record;
  return false;  // Windows gives no file identity through stat
#else
  StatRecord out;
  // Device and inode together identify a file, whatever name led to it. When standard output is
  // closed, fstat fails and the answer is false.
  return ::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == record.st_dev &&
         out.st_ino == record.st_ino;
#endif
}
}  // namespace

PathFacts examinePath(const std::string& path) {
  PathFacts facts;
  StatRecord record;
  if (!statOf(path, record)) {
    const int err = errno;
    // stat follows links, so a link that leads nowhere counts as missing too.
    if (err == ENOENT) return facts;
    throw FileError(path, std::strerror(err));
  }
  facts.kind = kindOf(record);
  facts.size = facts.kind == PathKind::kRegular ? std::uint64_t(record.st_size) : 0;
  // Drops the file type and keeps the permission, set-id and sticky bits: mode 0100644 gives 0644.
  facts.permissions = unsigned(record.st_mode) & 07777u;
  facts.isStandardOutput = sameAsStandardOutput(record);
  return facts;
}

std::string unreadableKindReason(PathKind kind) {
  switch (kind) {
    case PathKind::kMissing:
      return std::strerror(ENOENT);
    case PathKind::kRegular:
      return std::string();
    case PathKind::kDirectory:
      return std::strerror(EISDIR);
    case PathKind::kFifo:
      return "is a named pipe (FIFO); only regular files can be read";
    case PathKind::kSpecial:
      // Leaves the switch for the shared text below, which a value outside the enumeration gets as
      // well.
      break;
  }
  return "is not a regular file (a device or a socket); only regular files can be read";
}

}  // namespace cli
