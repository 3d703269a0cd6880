// SPDX-License-Identifier: Apache-2.0
#include "TELKODALibExport.h"

// The library's marker export: tells a loader that this file is TELKODALib. Touches no state.
extern "C" TELKODALIB_EXPORT int VORDANE_HALVIRE_QUBA2_INTERNAL_TELKODALib() {
  return 1;
}
