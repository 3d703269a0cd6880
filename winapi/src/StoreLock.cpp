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
  if (fd_ >= 0) close(fd_);  // closing lets go of the lock
}

bool StoreLock::acquire(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / ".lock";
  fd_ = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd_ < 0) return storeErrno(errno, folder, "change the store");
  fchmod(fd_, 0600);  // the umask may have taken bits away; the mode does not matter beyond that
  // flock, not fcntl: two handles of one process exclude each other too.
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) return storeErrno(errno, file, "lock the store");
  }
  return true;
}

}  // namespace telkoda::winapi
