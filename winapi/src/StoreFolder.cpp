// SPDX-License-Identifier: Apache-2.0
#include "StoreFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "StoreError.h"
#include "StoreJournal.h"

namespace fs = std::filesystem;

namespace telkoda::winapi {
namespace {

// Does the file work below a certificate store: makes and checks its folder, lists it, writes new
// files under temporary names and reads existing ones. Folder and write failures go through
// storeErrno or storeError to the thread's last error, while readStoreFile and storeFileProblem
// hand back a reason as text. Reading and checking refuse what another user owns or could write
// to. The synced steps also consult storeStepFails, and a true answer is treated as an I/O error.
struct DirClose {
  void operator()(DIR* d) const { closedir(d); }
};

bool writeAll(int fd, const std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    // A write may take fewer bytes than asked: if 4096 of 10000 go out, the next call starts at
    // offset 4096 with 5904 left.
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, and the callers build their error from it.
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Syncing a file does not make its name durable; that takes an fsync of the folder that holds the
// name.
bool syncStoreFolder(const fs::path& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return storeErrno(errno, dir, "sync the folder");
  const bool failed = storeStepFails("folder synced");
  const bool ok = !failed && fsync(fd) == 0;
  // Taken before close, which may change errno.
  const int err = failed ? EIO : errno;
  close(fd);
  if (!ok) return storeErrno(err, dir, "sync the folder");
  storeStepDone("folder synced");
  return true;
}

// Makes missing parents first by calling itself: for /a/b/c with only /a there, b is made and then
// c. An existing folder is accepted with its mode untouched.
bool makePrivateFolder(const fs::path& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) return true;  // what it is, checkPrivateFolder says
  if (errno != ENOENT) return storeErrno(errno, dir, "reach the folder");
  // The root is its own parent, and a relative name of one part has none; both end the recursion.
  if (dir.has_parent_path() && dir.parent_path() != dir && !makePrivateFolder(dir.parent_path()))
    return false;
  if (mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return true;  // made by another process meanwhile
    return storeErrno(errno, dir, "make the folder");
  }
  // The umask may have taken bits away; the folder is the user's to use.
  if (chmod(dir.c_str(), 0700) != 0) return storeErrno(errno, dir, "set the folder's mode");
  return true;
}

bool checkPrivateFolder(const fs::path& dir) {
  struct stat st {};
  // stat follows links, so for a link the folder it leads to is judged.
  if (stat(dir.c_str(), &st) != 0) return storeErrno(errno, dir, "reach the folder");
  if (!S_ISDIR(st.st_mode)) return storeError(ERROR_DIRECTORY, dir.string() + ": not a folder");
  const uid_t me = geteuid();
  if (st.st_uid != me) {
    return storeError(ERROR_ACCESS_DENIED,
                      dir.string() + ": refused: it belongs to uid " + std::to_string(st.st_uid) +
                          ", not to this user (uid " + std::to_string(me) +
                          "); give it to this user (chown " + std::to_string(me) + " " +
                          dir.string() + ") or use a folder of their own");
  }
  // Reading by others is allowed: mode 0755 passes, 0775 does not.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return storeError(ERROR_ACCESS_DENIED,
                      dir.string() +
                          ": refused: others than its owner may write to it, so anyone could "
                          "plant what it trusts; run chmod 700 " +
                          dir.string());
  }
  return true;
}

bool listFolder(const fs::path& dir, std::vector<std::string>& names) {
  std::unique_ptr<DIR, DirClose> d(opendir(dir.c_str()));
  if (!d) return storeErrno(errno, dir, "read the store");
  names.clear();
  // readdir returns null both at the end and on an error, and errno alone tells them apart. It is
  // cleared again after each entry because building the string and the vector may set it.
  errno = 0;
  while (const dirent* entry = readdir(d.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  if (errno != 0) return storeErrno(errno, dir, "read the store");
  return true;
}

bool writeHiddenFile(const fs::path& dir, const std::string& prefix, const std::string& content,
                     std::string& name, std::uint64_t* inode) {
  std::string temp = (dir / (prefix + "XXXXXX")).string();
  // mkstemp replaces the X's in temp itself, so from here temp is the real path that unlink and
  // the messages need.
  const int fd = mkstemp(temp.data());
  if (fd < 0) return storeErrno(errno, dir, "write to the store");
  struct stat st {};
  // The chain stops at the first failure, so errno is that step's when it is saved below.
  bool ok = fchmod(fd, 0600) == 0 && writeAll(fd, content) && fstat(fd, &st) == 0;
  if (ok && storeStepFails("file synced")) {
    ok = false;
    errno = EIO;
  }
  ok = ok && fsync(fd) == 0;
  int err = ok ? 0 : errno;
  // A failed close can mean lost data, so it counts as a failed write, but it does not replace an
  // earlier error.
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    // No partly written file is left in the store. name and inode are set on success alone, and
    // the file keeps its temporary name for the caller to deal with.
    unlink(temp.c_str());
    return storeErrno(err, temp, "write");
  }
  name = fs::path(temp).filename().string();
  if (inode != nullptr) *inode = static_cast<std::uint64_t>(st.st_ino);
  storeStepDone("file synced");
  return true;
}

// An empty string means the file is acceptable. The link case needs a status from lstat, since
// stat would describe the target.
std::string storeFileProblem(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "refused: a symbolic link, not a file of the store";
  if (!S_ISREG(st.st_mode)) return "refused: not a regular file";
  const uid_t me = geteuid();
  if (st.st_uid != me) {
    return "refused: it belongs to uid " + std::to_string(st.st_uid) + ", not to this user (uid " +
           std::to_string(me) + ")";
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    // The mask drops the file type bits: 0100664 is shown as 0664.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("refused: others than its owner may write to it (mode ") + mode + ")";
  }
  return std::string();
}

bool statStoreName(const fs::path& file, struct stat& st) {
  // lstat does not follow a link, so the name itself is described.
  return lstat(file.c_str(), &st) == 0;
}

bool readStoreFile(const fs::path& file, std::string& content, std::string& reason,
                   struct stat* status) {
  content.clear();
  // O_NOFOLLOW makes a link in the last part of the path fail with ELOOP, and O_NONBLOCK keeps a
  // FIFO without a writer from hanging the open before its type can be checked.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    reason = errno == ELOOP ? "refused: a symbolic link, not a file of the store"
                            : std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Asks the open descriptor, not the path, so the file that is checked is the file that is read
  // even if the name is replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    reason = std::string("cannot be read: ") + std::strerror(errno);
  } else {
    reason = storeFileProblem(st);
    if (reason.empty() && static_cast<std::uint64_t>(st.st_size) > kMaxStoreFile)
      reason = "too large for a store file (more than 1 MiB)";
  }
  if (reason.empty()) content.reserve(static_cast<std::size_t>(st.st_size));  // no stray copies
  char buffer[4096];
  while (reason.empty()) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) reason = std::string("cannot be read: ") + std::strerror(errno);
    if (n <= 0) break;
    if (content.size() + static_cast<std::size_t>(n) > kMaxStoreFile)
      reason = "too large for a store file (more than 1 MiB)";  // it grew while being read
    if (reason.empty()) content.append(buffer, static_cast<std::size_t>(n));
  }
  // The bytes may be a private key, so the buffer is wiped whether or not the read worked.
  SecureZeroMemory(buffer, sizeof buffer);
  close(fd);
  if (!reason.empty()) {
    // clear only sets the length to 0, so what was read so far has to be wiped first.
    SecureZeroMemory(content.data(), content.size());
    content.clear();
    return false;
  }
  // This status was taken before the first read, so a change made during the read can show up as a
  // difference from a later one.
  if (status != nullptr) *status = st;
  return true;
}

bool fileExists(const fs::path& file) {
  struct stat st {};
  // Follows links, so a link to nothing counts as absent, as does a path that cannot be reached.
  return stat(file.c_str(), &st) == 0;
}

}  // namespace telkoda::winapi
