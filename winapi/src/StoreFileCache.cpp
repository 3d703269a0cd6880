// SPDX-License-Identifier: Apache-2.0
#include "StoreFileCache.h"

namespace telkoda::winapi {
namespace {

// Remembers parsed certificates and decoded keys by path, each with the file status it was read
// under. The keep methods store an entry, and the lookups compare that status with a fresh one
// through unchanged, giving nothing when they differ. The map has no lock of its own, so calls
// must be serialised by the caller.
bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The change time catches a rewrite that keeps the size and sets the modification time back.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mode == b.st_mode && a.st_uid == b.st_uid && sameTime(a.st_mtim, b.st_mtim) &&
         sameTime(a.st_ctim, b.st_ctim);
}

}  // namespace

StoreFileCache& StoreFileCache::instance() {
  static auto& cache = *new StoreFileCache;  // never destroyed: OpenSSL may be gone by then
  return cache;
}

// An outdated entry is not removed here; it stays until a keep method replaces it. The pointer is
// into the map.
const StoreFileCache::Entry* StoreFileCache::unchanged(const std::string& path,
                                                       const struct stat& now) const {
  const auto found = entries_.find(path);
  if (found == entries_.end() || !sameFile(found->second.status, now)) return nullptr;
  return &found->second;
}

std::unique_ptr<CertContextImpl> StoreFileCache::certificate(const std::string& path,
                                                             const struct stat& now) {
  const Entry* entry = unchanged(path, now);
  if (entry == nullptr || !entry->certificate) return nullptr;
  return copyContext(*entry->certificate);
}

// `read` has to be the status under which the parsed bytes were read; a later one could hide a
// change made in between.
void StoreFileCache::keepCertificate(const std::string& path, const struct stat& read,
                                     const CertContextImpl& parsed) {
  Entry& entry = entries_[path];
  // Starts afresh, so an entry holds a certificate or a key for its path, not a leftover of the
  // other kind.
  entry = Entry{};
  entry.status = read;
  entry.certificate = copyContext(parsed);
}

std::shared_ptr<EVP_PKEY> StoreFileCache::key(const std::string& path, const struct stat& now,
                                              const std::array<BYTE, 20>& certificate) {
  const Entry* entry = unchanged(path, now);
  // The same key file asked for on behalf of another certificate counts as not decoded. A hit
  // shares the key object rather than copying it.
  if (entry == nullptr || entry->keyOf != certificate) return nullptr;
  return entry->key;
}

void StoreFileCache::keepKey(const std::string& path, const struct stat& read,
                             const std::array<BYTE, 20>& certificate,
                             std::shared_ptr<EVP_PKEY> key) {
  Entry& entry = entries_[path];
  entry = Entry{};
  entry.status = read;
  entry.key = std::move(key);
  entry.keyOf = certificate;
}

}  // namespace telkoda::winapi
