// SPDX-License-Identifier: Apache-2.0
#include "FileIdentity.h"

#ifndef _WIN32
#include "FileError.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

namespace cli {

namespace {
[[noreturn]] void fail(const std::string& path, const std::string& what, int err) {
  throw FileError(path, "cannot give the new version " + what + ": " + std::strerror(err));
}

// A process that may not give a file away keeps what it may: the old group when it belongs to
// it, and else its own owner and group. Root may always, so a failure there is an error.
void takeOwner(const std::string& path, const struct stat& old, int fd) {
  if (::fchown(fd, old.st_uid, old.st_gid) == 0) return;
  int err = errno;
  if (err == EPERM && ::geteuid() != 0) {
    if (::fchown(fd, uid_t(-1), old.st_gid) == 0 || errno == EPERM) return;
    err = errno;
  }
  fail(path, "the old file's owner and group", err);
}

#ifdef __linux__
// The attributes that carry the user's data or the file's access rules: losing one is an error.
// Others (security.*, trusted.*) are kept where the process may set them.
bool mustKeep(const std::string& name) {
  return name.compare(0, 5, "user.") == 0 || name.compare(0, 17, "system.posix_acl_") == 0;
}

// The names, each ended by a NUL; empty when the file system keeps no attributes.
std::vector<char> attributeNames(const std::string& path) {
  for (;;) {
    const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
    if (size < 0 && errno == ENOTSUP) return {};
    if (size < 0) fail(path, "the old file's extended attributes", errno);
    std::vector<char> names(static_cast<size_t>(size));
    const ssize_t got = ::llistxattr(path.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(size_t(got));
      return names;
    }
    if (errno != ERANGE) fail(path, "the old file's extended attributes", errno);
    // The list grew in between: ask again.
  }
}

// False when the attribute went away in between.
bool attributeValue(const std::string& path, const std::string& name, std::vector<char>& value) {
  for (;;) {
    const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0 && errno == ENODATA) return false;
    if (size < 0) fail(path, "the old file's extended attribute " + name, errno);
    value.assign(size_t(size), '\0');
    const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(size_t(got));
      return true;
    }
    if (errno == ENODATA) return false;
    if (errno != ERANGE) fail(path, "the old file's extended attribute " + name, errno);
  }
}

void copyAttributes(const std::string& path, int fd) {
  const std::vector<char> names = attributeNames(path);
  for (size_t at = 0; at < names.size();) {
    const std::string name(&names[at], ::strnlen(&names[at], names.size() - at));
    at += name.size() + 1;
    std::vector<char> value;
    if (name.empty() || !attributeValue(path, name, value)) continue;
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0) continue;
    const int err = errno;
    if (!mustKeep(name) && (err == EPERM || err == EACCES || err == ENOTSUP)) continue;
    fail(path, "the old file's extended attribute " + name, err);
  }
}
#endif
}  // namespace

void takeIdentity(const std::string& oldPath, const struct stat& old, int fd) {
  // The owner first: a change of owner clears the set-user-ID and set-group-ID bits.
  takeOwner(oldPath, old, fd);
#ifdef __linux__
  copyAttributes(oldPath, fd);
#endif
  // The mode last: it also sets an ACL's mask, which the ACL just copied agrees with.
  if (::fchmod(fd, old.st_mode & 07777) != 0) fail(oldPath, "the old file's mode", errno);
}

}  // namespace cli
#endif  // _WIN32
