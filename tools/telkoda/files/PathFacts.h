// SPDX-License-Identifier: Apache-2.0
// What a path names, as the host program must know before it reads or writes the file.
#ifndef TELKODA_PATH_FACTS_H
#define TELKODA_PATH_FACTS_H

#include <cstdint>
#include <string>

namespace cli {

enum class PathKind { kMissing, kRegular, kDirectory, kFifo, kSpecial };

// Which file it is (device and inode; on Windows volume and file index) and the state of its
// content (size, time of the last change), as a reader compares them before and after.
struct FileIdentity {
  bool known = false;
  bool regular = false;  // a regular file, which a replacement would destroy
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;       // seconds, or Windows' 100-nanosecond ticks
  std::int64_t modifiedNanos = 0;  // the nanoseconds in that second (POSIX)

  // One file, whatever its content: also through a link or another hard link.
  bool sameFileAs(const FileIdentity& other) const {
    return known && other.known && device == other.device && inode == other.inode;
  }
  // The same file with the same content state.
  bool unchangedFrom(const FileIdentity& before) const {
    return sameFileAs(before) && size == before.size && modified == before.modified &&
           modifiedNanos == before.modifiedNanos;
  }
};

struct PathFacts {
  PathKind kind = PathKind::kMissing;
  std::uint64_t size = 0;         // of a regular file
  bool isStandardOutput = false;  // the very file that standard output writes to (POSIX)
  FileIdentity identity;          // of an existing file, where the system tells it
};

// The facts of the file that the path names, links followed. Throws FileError when the system
// cannot tell (a missing file is a fact, not an error).
PathFacts examinePath(const std::string& path);

// The identity of an open file: a descriptor, or on Windows a HANDLE. Unknown when the system
// cannot tell.
#ifdef _WIN32
FileIdentity identityOfOpenFile(void* handle);
#else
FileIdentity identityOfOpenFile(int descriptor);
#endif

// Why the file cannot be read whole, or empty for a regular file.
std::string unreadableKindReason(PathKind kind);

}  // namespace cli

#endif  // TELKODA_PATH_FACTS_H
