// SPDX-License-Identifier: Apache-2.0
// The key containers a command makes, in the RSA and AES provider. Windows keeps a
// certificate's key in the container its key provider data names; the stand-in keeps it in the
// store with the certificate, so there a container only carries a key into a store.
#ifndef TELKODA_CERTKEYCONTAINERS_H
#define TELKODA_CERTKEYCONTAINERS_H

#include <windows.h>
#include <wincrypt.h>

#include <vector>

#include "CertText.h"

namespace certcli {

// The key containers a command makes, in the RSA and AES provider: deleted when the command
// ends, unless kept because certificates in a store now name them (on Windows).
class CertKeyContainers {
 public:
  CertKeyContainers() = default;
  ~CertKeyContainers();
  CertKeyContainers(const CertKeyContainers&) = delete;
  CertKeyContainers& operator=(const CertKeyContainers&) = delete;

  // A new container; false with the last error set.
  bool make(const WideString& name, HCRYPTPROV* prov);
  // Once the command has succeeded: the containers stay where keys live in them.
  void keepWhereKeysLive();

 private:
  std::vector<WideString> made_;
};

}  // namespace certcli

#endif  // TELKODA_CERTKEYCONTAINERS_H
