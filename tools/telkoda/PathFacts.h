// What a path names, as the host program must know before it reads or writes the file.
#ifndef TELKODA_PATH_FACTS_H
#define TELKODA_PATH_FACTS_H

#include <cstdint>
#include <string>

namespace cli {

enum class PathKind { kMissing, kRegular, kDirectory, kFifo, kSpecial };

struct PathFacts {
  PathKind kind = PathKind::kMissing;
  std::uint64_t size = 0;         // of a regular file
  unsigned permissions = 0;       // the mode's permission bits
  bool isStandardOutput = false;  // the very file that standard output writes to
};

// The facts of the file that the path names, links followed. Throws FileError when the system
// cannot tell (a missing file is a fact, not an error).
PathFacts examinePath(const std::string& path);

// Why the file cannot be read whole, or empty for a regular file.
std::string unreadableKindReason(PathKind kind);

}  // namespace cli

#endif  // TELKODA_PATH_FACTS_H
