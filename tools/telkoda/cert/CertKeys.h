// SPDX-License-Identifier: Apache-2.0
// Private keys in the cert commands: the link from a certificate to its key, matching a key
// with its certificate, and whether a certificate's key can be had.
#ifndef TELKODA_CERTKEYS_H
#define TELKODA_CERTKEYS_H

#include <windows.h>
#include <wincrypt.h>

#include <vector>

#include "CertKeyContainers.h"
#include "CertText.h"

namespace certcli {

// Points a certificate (a context outside any store) at the key of a container.
bool linkKey(PCCERT_CONTEXT c, const WideString& container, DWORD keySpec);
// The public key of a container's key pair and its key spec; false when it holds none.
bool containerPublicKey(HCRYPTPROV prov, std::vector<BYTE>& publicKey, DWORD& keySpec);
bool hasPublicKey(PCCERT_CONTEXT c, const std::vector<BYTE>& publicKey);
// True when the certificate's private key can be had; else `error` gets the reason's code
// (CRYPT_E_NO_KEY_PROPERTY: the certificate has no key at all).
bool hasPrivateKey(PCCERT_CONTEXT c, DWORD* error = nullptr);

// A certificate of a PKCS #12 import: its key moves into a container of its own on Windows
// (see docs/windows.md, Wine limitations); the stand-in keeps the key with the context already.
bool keepImportedKey(PCCERT_CONTEXT c, CertKeyContainers& containers);
// Writes the deletions from a system store back, which Wine does only when asked.
bool commitDeletions(HCERTSTORE store);

}  // namespace certcli

#endif  // TELKODA_CERTKEYS_H
