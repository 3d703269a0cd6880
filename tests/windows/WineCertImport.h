// SPDX-License-Identifier: Apache-2.0
// Puts certificates and their keys into the current user's system stores through the CryptoAPI's
// own import, in the form that signing needs: each key in a container of its own in the RSA and
// AES provider (SHA-2 hashes), and key provider data that names the key as it was stored.
#ifndef WINE_CERT_IMPORT_H
#define WINE_CERT_IMPORT_H

#include <windows.h>

#include <string>
#include <vector>

namespace wincert {

typedef std::vector<BYTE> Bytes;

// Imports the certificates of a PKCS #12 file (PFXImportCertStore) into the store: each one that
// has a private key gets it moved into a container named after its SHA-1 thumbprint, and the
// certificate is added with CertAddCertificateContextToStore. Gives the number of certificates
// added, or -1 with the reason in `error` (which never holds the password).
int importPfx(const Bytes& pfx, const std::wstring& password, const wchar_t* storeName,
              std::string& error);

// Adds one DER certificate to the store (CertAddEncodedCertificateToStore).
bool addCertificate(const Bytes& der, const wchar_t* storeName, std::string& error);

// Removes every certificate of the store whose subject contains the text; gives the count.
int removeCertificates(const wchar_t* storeName, const std::wstring& subjectText);

// The name of the key container that importPfx uses for a certificate.
std::wstring containerNameFor(const Bytes& sha1Thumbprint);

}  // namespace wincert

#endif  // WINE_CERT_IMPORT_H
