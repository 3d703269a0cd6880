// SPDX-License-Identifier: Apache-2.0
#include "TELKExHostAppServices.h"

#include "OdRxSystemServices.h"
#include "TELKConsoleOutput.h"

#include <climits>
#include <cstdarg>

// Serves as host services and as the progress meter in one object. setLimit sets the scale and
// zeroes both counters, each meterProgress call then adds one step, and a line is printed only
// when the share done has grown enough since the last line. The meter's lines go through
// writeLine, which formats them and passes them to the console writer. Output is off at first, so
// nothing is printed until disableOutput(false).
TELKExHostAppServices::TELKExHostAppServices() = default;
TELKExHostAppServices::~TELKExHostAppServices() = default;

OdDbHostAppProgressMeter* TELKExHostAppServices::newProgressMeter() {
  return this;
}

void TELKExHostAppServices::releaseProgressMeter(OdDbHostAppProgressMeter*) {}

void TELKExHostAppServices::warning(const char*, const OdString&) {}

OdDbDatabasePtr TELKExHostAppServices::readFile(const OdString& fileName, bool allowCPConversion,
                                                bool partialLoad, Oda::FileShareMode shareMode,
                                                const OdString& password) {
  OdRxSystemServices* pServices = odSystemServices();
  if (pServices == nullptr) throw OdError(eNotInitializedYet);
  OdStreamBufPtr pStream =
      pServices->createFile(fileName, Oda::kFileRead, shareMode, Oda::kOpenExisting);
  // Through the virtual table, so that a derived class may read the stream its own way.
  return readFile(pStream.get(), allowCPConversion, partialLoad, password);
}

OdHatchPatternManager* TELKExHostAppServices::patternManager() {
  if (m_pPatternManager) return m_pPatternManager.get();
  OdRxClass* pClass = OdHatchPatternManager::desc();
  if (pClass == nullptr) throw OdError(eNotInitializedYet);
  OdRxObjectPtr pObject = pClass->create();
  if (pObject.isNull())
    throw OdError(eNotInitializedYet, OD_T("The hatch pattern manager class made no object"));
  // Raises OdError_NotThatKindOfClass for an object of another class.
  OdHatchPatternManagerPtr pManager(pObject.get());
  // Kept before setApplicationService runs, so that a patternManager call made from inside it gets
  // this manager and does not make a second one.
  m_pPatternManager = pManager;
  m_pPatternManager->setApplicationService(this);
  return m_pPatternManager.get();
}

void TELKExHostAppServices::start(const OdString& displayString) {
  if (!m_bOutputDisabled)
    writeLine(OD_T("%ls------- Started %ls\n"), m_sPrefix.c_str(), displayString.c_str());
}

void TELKExHostAppServices::stop() {
  if (!m_bOutputDisabled) writeLine(OD_T("%ls------- Stopped\n"), m_sPrefix.c_str());
}

void TELKExHostAppServices::meterProgress() {
  // Counting stops at the largest count rather than wrapping into a negative one.
  if (m_nPosition < INT_MAX) ++m_nPosition;
  // The step is counted even while output is off, so the percentage is right if output is enabled
  // halfway.
  if (m_bOutputDisabled) return;
  // With a limit of 200 the first step gives 0.5, which is not above 0.7, so no line; the second
  // gives 1.0 and prints "Progress: 1.00%". The growth is then measured from position 2, so the
  // next line comes at position 4.
  const double percent = double(m_nPosition) / double(m_nLimit) * 100.0;
  const double reported = double(m_nReportedPosition) / double(m_nLimit) * 100.0;
  // A limit of 0 gives a NaN here, and the comparison is false: no line.
  if (percent - reported > 0.7) {
    writeLine(OD_T("%lsProgress: %2.2lf%%\n"), m_sPrefix.c_str(), percent);
    m_nReportedPosition = m_nPosition;
  }
}

void TELKExHostAppServices::setLimit(int max) {
  m_nLimit = max;
  m_nPosition = 0;
  m_nReportedPosition = 0;
  if (!m_bOutputDisabled) writeLine(OD_T("%lsMeter Limit: %d\n"), m_sPrefix.c_str(), max);
}

void TELKExHostAppServices::setPrefix(const OdString& prefix) {
  m_sPrefix = prefix;
}

void TELKExHostAppServices::disableOutput(bool disable) {
  m_bOutputDisabled = disable;
}

void TELKExHostAppServices::writeLine(const OdChar* format, ...) {
  OdString text;
  va_list args;
  va_start(args, format);
  text.formatV(format, args);
  va_end(args);
  TELKConsoleOutput::write(text);
}
