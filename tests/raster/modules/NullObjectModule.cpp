// SPDX-License-Identifier: Apache-2.0
// A module file of the right version whose entry point gives no object.
#include "OdRxModule.h"

extern "C" OD_DLL_EXPORT void odrxGetAPIVersion(OdInt32& major, OdInt32& minor, OdInt32& build,
                                                OdInt32& buildMinor) {
  major = 4;
  minor = 3;
  build = 0;
  buildMinor = 0;
}

extern "C" OD_DLL_EXPORT OdRxModule* odrxCreateModuleObject(OdModuleHandle*) {
  return nullptr;
}
