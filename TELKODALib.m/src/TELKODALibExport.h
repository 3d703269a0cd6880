// SPDX-License-Identifier: Apache-2.0
// Export marker of the library's public classes and functions. Everything else stays hidden.
#ifndef TELKODALIB_EXPORT_H
#define TELKODALIB_EXPORT_H

#include "OdaCommon.h"

#ifdef TELKODALIB_BUILD
#define TELKODALIB_EXPORT OD_DLL_EXPORT
#else
#define TELKODALIB_EXPORT OD_DLL_IMPORT
#endif

#endif  // TELKODALIB_EXPORT_H
