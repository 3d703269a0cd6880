// SPDX-License-Identifier: Apache-2.0
// The advisory lock of a system store's folder: every change of a store (an
// added or removed certificate, a written key) happens while it is held, so
// that processes working on one store at once see each other's changes and
// give out every sequence number once.
#ifndef TELKODA_WINAPI_STORELOCK_H
#define TELKODA_WINAPI_STORELOCK_H

#include <filesystem>

namespace telkoda::winapi {

class StoreLock {
 public:
  StoreLock() = default;
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  // Waits for the exclusive lock of the folder (its ".lock" file); false with the store error
  // set when the lock file cannot be made or locked.
  bool acquire(const std::filesystem::path& folder);
  // Takes the lock only when nobody holds it; false (and no store error) otherwise.
  bool tryAcquire(const std::filesystem::path& folder);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  bool take(const std::filesystem::path& folder, bool wait);

  int fd_ = -1;
};

}  // namespace telkoda::winapi

#endif
