// SPDX-License-Identifier: Apache-2.0
// ECDSA keys of the crypt tests' fixtures on Windows: persisted keys of the software key storage
// provider (CNG), one per curve and index, made once per process and deleted when it ends.
#ifndef CRYPT_TEST_EC_KEYS_H
#define CRYPT_TEST_EC_KEYS_H

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

namespace cryptest {

// The name of the key for the curve ("P-256", "P-384") and index, made when first asked for.
std::wstring ensureEcKey(const std::string& curve, int index);
// The key's public key as a certificate carries it (CERT_PUBLIC_KEY_INFO and what it points to).
std::vector<BYTE> ecPublicKeyInfo(const std::wstring& keyName);
// The certificate, signed by the key with the given ECDSA signature algorithm, as DER.
std::vector<BYTE> signCertificateWithEcKey(const CERT_INFO& info, const std::wstring& keyName,
                                           LPCSTR algorithmOid);
// Key provider data naming the key, for CERT_KEY_PROV_INFO_PROP_ID.
bool setEcKeyProvInfo(const CERT_CONTEXT* cert, const std::wstring& keyName);

}  // namespace cryptest

#endif  // CRYPT_TEST_EC_KEYS_H
