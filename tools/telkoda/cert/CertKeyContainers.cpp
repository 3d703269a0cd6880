// SPDX-License-Identifier: Apache-2.0
#include "CertKeyContainers.h"

namespace certcli {
namespace {

#ifdef _WIN32
const bool kKeyStaysInItsContainer = true;
#else
const bool kKeyStaysInItsContainer = false;
#endif

}  // namespace

CertKeyContainers::~CertKeyContainers() {
  for (const WideString& name : made_) {
    // Deleting a key set yields no usable handle, so there is nothing to release afterwards.
    HCRYPTPROV gone = 0;
    CryptAcquireContextW(&gone, name.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                         CRYPT_DELETEKEYSET);
  }
}

bool CertKeyContainers::make(const WideString& name, HCRYPTPROV* prov) {
  if (!CryptAcquireContextW(prov, name.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                            CRYPT_NEWKEYSET)) {
    return false;
  }
  // Noted only once made, so the destructor does not delete a container that already had this
  // name.
  made_.push_back(name);
  return true;
}

void CertKeyContainers::keepWhereKeysLive() {
  // With the list empty the destructor deletes nothing.
  if (kKeyStaysInItsContainer) made_.clear();
}

}  // namespace certcli
