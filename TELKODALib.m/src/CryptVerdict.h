// SPDX-License-Identifier: Apache-2.0
// The verdict texts of a signature verification.
#ifndef CRYPT_VERDICT_H
#define CRYPT_VERDICT_H

#include "OdString.h"

class CryptVerdict {
 public:
  // After a verification that succeeded: whether the signer's chain could be built, and the
  // chain's error status when it could.
  static OdString ofChain(bool chainBuilt, OdUInt32 errorStatus);
  // After a verification that failed: the error code it left.
  static OdString ofError(OdUInt32 errorCode);
};

#endif  // CRYPT_VERDICT_H
