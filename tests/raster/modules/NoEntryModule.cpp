// SPDX-License-Identifier: Apache-2.0
// A library file that is no platform module: it exports neither entry point.
#include "OdaCommon.h"

extern "C" OD_DLL_EXPORT int notAModule() {
  return 0;
}
