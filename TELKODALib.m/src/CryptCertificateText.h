// SPDX-License-Identifier: Apache-2.0
// The texts that the crypt service shows of a certificate: names, serial and validity dates.
#ifndef CRYPT_CERTIFICATE_TEXT_H
#define CRYPT_CERTIFICATE_TEXT_H

#include "OdString.h"

#include <windows.h>
#include <wincrypt.h>

class CryptCertificateText {
 public:
  // The simple display name of the subject, or of the issuer with CERT_NAME_ISSUER_FLAG; empty
  // when the name cannot be had.
  static OdString name(PCCERT_CONTEXT pCert, DWORD flags);
  // As name, but false when the CryptoAPI gives no name at all (an empty name is a name).
  static bool tryName(PCCERT_CONTEXT pCert, DWORD flags, OdString& text);
  // The serial in lower-case hexadecimal, most significant byte first (the certificate stores it
  // least significant byte first).
  static OdString serial(PCCERT_CONTEXT pCert);
  // The serial bytes as stored (least significant first) written most significant first.
  static OdString serialOfBytes(const BYTE* pBytes, DWORD count);
  // A certificate time as a long date of the user's locale; empty when it cannot be converted.
  static OdString longDate(const FILETIME& time);
};

#endif  // CRYPT_CERTIFICATE_TEXT_H
