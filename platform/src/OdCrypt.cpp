// SPDX-License-Identifier: Apache-2.0
#include "OdCrypt.h"

#include "OdRxClass.h"

ODRX_DEFINE_INTERFACE_MEMBERS(OdCrypt, OdRxObject)

bool OdCrypt::digitalSignatureModeLaunched() {
  return false;
}
