// SPDX-License-Identifier: Apache-2.0
// Advice to the system about the memory of a large buffer, for whole pages inside it. Only Linux
// takes it; elsewhere the calls do nothing.
#ifndef TELKODA_MEMORY_ADVICE_H
#define TELKODA_MEMORY_ADVICE_H

#include "OdaCommon.h"

namespace cli {

// Huge pages for a buffer about to be filled: its first touch then faults in 2 MiB at a time.
void preferLargePages(OdUInt8* p, OdUInt64 size);
// Gives the pages back to the system; the bytes there read as zeros afterwards.
void releasePages(const OdUInt8* p, OdUInt64 size);

}  // namespace cli

#endif  // TELKODA_MEMORY_ADVICE_H
