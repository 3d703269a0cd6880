// SPDX-License-Identifier: Apache-2.0
// Finding the signing certificate in the current user's personal store.
#ifndef CRYPT_CERTIFICATE_LOOKUP_H
#define CRYPT_CERTIFICATE_LOOKUP_H

#include "OdString.h"

#include <windows.h>
#include <wincrypt.h>

class CryptCertificateLookup {
 public:
  // The current user's system store "MY", or null.
  static HCERTSTORE openPersonalStore();

  // The first certificate of the store whose subject contains `subject`, when its issuer's
  // simple display name equals `issuer` and its serial text equals `serial` (exact code units,
  // case matters). Later subject matches are not examined. The caller frees the result.
  static PCCERT_CONTEXT findSigningCertificate(HCERTSTORE hStore, const OdString& subject,
                                               const OdString& issuer, const OdString& serial);
};

#endif  // CRYPT_CERTIFICATE_LOOKUP_H
