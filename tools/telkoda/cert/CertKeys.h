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
// (CRYPT_E_NO_KEY_PROPERTY: the certificate has no key at all). A key on a token counts as had,
// as its key provider info names it: no login is made to find out.
bool hasPrivateKey(PCCERT_CONTEXT c, DWORD* error = nullptr);
// Whether the certificate's key provider info names a key on a token or smart card: the token's
// label then (from the pkcs11: URI of the stand-in's provider), or the card's container name.
bool keyOnToken(PCCERT_CONTEXT c, std::string& token);
// The token label that a pkcs11: URI names ("" when none), percent-decoded.
std::string tokenLabelOfUri(const std::string& uri);
// Whether the key of a certificate whose key is on a card can be reached now, without a prompt
// (CryptAcquireCertificatePrivateKey, CNG keys allowed); else `error` gets the provider's code.
bool cardKeyReachable(PCCERT_CONTEXT c, DWORD& error);
#ifdef TELKODA_TOKEN_PIN_CALLBACK
// Names a key on a token for a certificate outside any store: the stand-in checks, without a
// login, that the token's public key is the certificate's.
bool linkTokenKey(PCCERT_CONTEXT c, const std::string& uri);
#endif

// A certificate of a PKCS #12 import: its key moves into a container of its own on Windows
// (see docs/windows.md, Wine limitations); the stand-in keeps the key with the context already.
bool keepImportedKey(PCCERT_CONTEXT c, CertKeyContainers& containers);
// Writes the deletions from a system store back, which Wine does only when asked.
bool commitDeletions(HCERTSTORE store);

}  // namespace certcli

#endif  // TELKODA_CERTKEYS_H
