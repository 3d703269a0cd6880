// SPDX-License-Identifier: Apache-2.0
// An unencrypted PKCS #8 private key into a new key container of the command.
#ifndef TELKODA_CERTKEYIMPORT_H
#define TELKODA_CERTKEYIMPORT_H

#include <windows.h>
#include <wincrypt.h>

#include <vector>

#include "CertHandles.h"
#include "CertKeyContainers.h"
#include "CertText.h"

namespace certcli {

// Makes the container `name` and puts the key into it; `prov` is left open on it. False with
// the last error set (NTE_BAD_ALGID on Windows for a key that is not RSA: the RSA and AES
// provider holds no other).
bool importKey(const std::vector<BYTE>& der, const WideString& name, CertKeyContainers& containers,
               ProvRef& prov);

}  // namespace certcli

#endif  // TELKODA_CERTKEYIMPORT_H
