// SPDX-License-Identifier: Apache-2.0
// Consistency reports and debug traces. Both go to replaceable handlers; execution always goes on.
#ifndef OD_DIAGNOSTICS_H
#define OD_DIAGNOSTICS_H

#include "OdaCommon.h"

typedef void (*OdAssertFuncPtr)(const char* expression, const char* sourceName, int lineNumber);
typedef void (*OdTraceFuncPtr)(const OdChar* text);

// Reports a failed consistency check. The source name and line are fixed texts chosen by the
// caller, so reports stay the same whichever file the check lives in.
PLATFORM_EXPORT void OdAssert(const char* expression, const char* sourceName, int lineNumber);
// Passes a UTF-16 text to the debug trace.
PLATFORM_EXPORT void OdTrace(const OdChar* text);

// Install a handler; null restores the default. Each returns the handler it replaced.
// Default assertion handler: one line on standard error. Default trace handler: silent unless
// odSetTraceToStderr(true) was called.
PLATFORM_EXPORT OdAssertFuncPtr odSetAssertFunc(OdAssertFuncPtr handler);
PLATFORM_EXPORT OdTraceFuncPtr odSetTraceFunc(OdTraceFuncPtr handler);
PLATFORM_EXPORT void odSetTraceToStderr(bool enabled);

#endif  // OD_DIAGNOSTICS_H
