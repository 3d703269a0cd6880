// SPDX-License-Identifier: Apache-2.0
#include "OdDiagnostics.h"

#include "OdAnsiString.h"
#include "OdString.h"

#include <atomic>
#include <cstdio>

namespace {
void defaultAssert(const char* expression, const char* sourceName, int lineNumber) {
  std::fprintf(stderr, "Assertion failed: %s, %s, line %d\n", expression ? expression : "",
               sourceName ? sourceName : "", lineNumber);
}

std::atomic<bool> g_traceToStderr{false};

void defaultTrace(const OdChar* text) {
  if (!g_traceToStderr.load() || text == nullptr) return;
  OdAnsiString utf8{OdString(text)};
  std::fputs(utf8.c_str(), stderr);
}

std::atomic<OdAssertFuncPtr> g_assert{defaultAssert};
std::atomic<OdTraceFuncPtr> g_trace{defaultTrace};
}  // namespace

void OdAssert(const char* expression, const char* sourceName, int lineNumber) {
  g_assert.load()(expression, sourceName, lineNumber);
}

void OdTrace(const OdChar* text) {
  g_trace.load()(text);
}

OdAssertFuncPtr odSetAssertFunc(OdAssertFuncPtr handler) {
  // Null restores the default, so OdAssert can call the stored pointer unchecked. The previous
  // handler is returned so that the caller can put it back.
  return g_assert.exchange(handler ? handler : defaultAssert);
}

OdTraceFuncPtr odSetTraceFunc(OdTraceFuncPtr handler) {
  return g_trace.exchange(handler ? handler : defaultTrace);
}

void odSetTraceToStderr(bool enabled) {
  g_traceToStderr.store(enabled);
}
