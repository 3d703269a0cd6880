// SPDX-License-Identifier: Apache-2.0
#include "StoreLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "StoreError.h"

namespace telkoda::winapi {

StoreLock::~StoreLock() {
  release();
}

void StoreLock::release() {
  if (fd_ >= 0) close(fd_);  // closing lets go of the lock
  fd_ = -1;
}

bool StoreLock::acquire(const std::filesystem::path& folder) {
  return take(folder, true);
}

bool StoreLock::tryAcquire(const std::filesystem::path& folder) {
  return take(folder, false);
}

bool StoreLock::take(const std::filesystem::path& folder, bool wait) {
  release();
  const std::filesystem::path file = folder / ".lock";
  fd_ = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd_ < 0) return storeErrno(errno, folder, "change the store");
  fchmod(fd_, 0600);  // the umask may have taken bits away; the mode does not matter beyond that
  // flock, not fcntl: two handles of one process exclude each other too.
  while (flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    release();
    return wait ? storeErrno(err, file, "lock the store") : false;
  }
  return true;
}

}  // namespace telkoda::winapi
