// SPDX-License-Identifier: Apache-2.0
// What this process has parsed of store files: a certificate file is parsed, and a key file
// decoded, once while it stays the same file with the same content, however often a store is
// opened (a command opens the user's MY store several times, and the chain engine opens Root,
// CA, MY and Trust for every chain). A file counts as unchanged while its status is: the same
// inode with the same size, modification and change times, mode and owner. Writing, renaming over
// it, chmod, chown and link all change the change time. The caller holds certLock().
#ifndef TELKODA_WINAPI_STOREFILECACHE_H
#define TELKODA_WINAPI_STOREFILECACHE_H

#include <sys/stat.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "CertInternals.h"

namespace telkoda::winapi {

class StoreFileCache {
 public:
  // The process's one cache.
  static StoreFileCache& instance();

  // A certificate file parsed before, as a new context; nullptr when it was not, or has changed.
  std::unique_ptr<CertContextImpl> certificate(const std::string& path, const struct stat& now);
  void keepCertificate(const std::string& path, const struct stat& read,
                       const CertContextImpl& parsed);
  // A key file decoded before for the certificate with this thumbprint; nullptr when not.
  std::shared_ptr<EVP_PKEY> key(const std::string& path, const struct stat& now,
                                const std::array<BYTE, 20>& certificate);
  void keepKey(const std::string& path, const struct stat& read,
               const std::array<BYTE, 20>& certificate, std::shared_ptr<EVP_PKEY> key);

 private:
  struct Entry {
    struct stat status {};
    std::unique_ptr<CertContextImpl> certificate;
    std::shared_ptr<EVP_PKEY> key;
    std::array<BYTE, 20> keyOf{};
  };
  const Entry* unchanged(const std::string& path, const struct stat& now) const;

  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace telkoda::winapi

#endif
