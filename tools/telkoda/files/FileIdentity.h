// SPDX-License-Identifier: Apache-2.0
// What a new version of a file takes over from the old one before it is renamed over it: the
// owner and group (where the process may set them), the extended attributes (POSIX ACLs included;
// others where the process may set them) and the mode. POSIX systems only: on Windows the
// system's replace call keeps the replaced file's attributes and security itself.
#ifndef TELKODA_FILE_IDENTITY_H
#define TELKODA_FILE_IDENTITY_H

#ifndef _WIN32
#include <string>

#include <sys/stat.h>

namespace cli {

// Gives the file open at `fd` the identity of `old`, the file at `oldPath` (not followed if it is
// a link). Throws FileError naming oldPath and the reason when a part that must be kept cannot be.
void takeIdentity(const std::string& oldPath, const struct stat& old, int fd);

}  // namespace cli
#endif  // _WIN32

#endif  // TELKODA_FILE_IDENTITY_H
