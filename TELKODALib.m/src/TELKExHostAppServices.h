// SPDX-License-Identifier: Apache-2.0
// The library's host application services: a progress meter that reports to the console (the
// object is its own meter), reading a drawing file, a pattern manager made on first use, and
// warnings that are dropped. The reference operations stay abstract: the application completes
// them.
#ifndef TELK_EX_HOST_APP_SERVICES_H
#define TELK_EX_HOST_APP_SERVICES_H

#include "OdDbHostAppProgressMeter.h"
#include "OdDbHostAppServices.h"
#include "OdHatchPatternManager.h"
#include "TELKODALibExport.h"

class TELKODALIB_EXPORT TELKExHostAppServices : public OdDbHostAppServices2,
                                                public OdDbHostAppProgressMeter {
 public:
  TELKExHostAppServices();
  ~TELKExHostAppServices() override;

  using OdDbHostAppServices2::readFile;
  using OdDbHostAppServices2::warning;

  // The object's own meter; nothing is allocated.
  OdDbHostAppProgressMeter* newProgressMeter() override;
  // Nothing: the meter is part of the object.
  void releaseProgressMeter(OdDbHostAppProgressMeter* pProgressMeter) override;
  // Dropped. Every other warning form ends here too.
  void warning(const char* warnVisGroup, const OdString& message) override;
  // Opens the file through the platform's system services (read, the share mode, an existing
  // file) and reads the stream through the stream form of readFile. Nothing is caught.
  OdDbDatabasePtr readFile(const OdString& fileName, bool allowCPConversion = false,
                           bool partialLoad = false,
                           Oda::FileShareMode shareMode = Oda::kShareDenyNo,
                           const OdString& password = OdString::kEmpty) override;
  // Made on the first call and kept; no reference is added for the caller. Raises OdError 255
  // when no pattern manager class is registered (or it makes no object), and
  // OdError_NotThatKindOfClass when it makes an object of another class.
  OdHatchPatternManager* patternManager() override;

  // The meter: lines on standard output, each led by the prefix, while output is enabled.
  void start(const OdString& displayString = OdString::kEmpty) override;
  void stop() override;
  void meterProgress() override;
  void setLimit(int max) override;

  void setPrefix(const OdString& prefix);
  void disableOutput(bool disable);

 private:
  // The tests' seam: sets and reads the counters, so that their largest values can be tried.
  friend class TELKProgressMeterProbe;

  void writeLine(const OdChar* format, ...);

  OdString m_sPrefix;
  OdInt32 m_nLimit = 0;
  OdInt32 m_nPosition = 0;
  OdInt32 m_nReportedPosition = 0;
  bool m_bOutputDisabled = true;
  OdHatchPatternManagerPtr m_pPatternManager;
};

#endif  // TELK_EX_HOST_APP_SERVICES_H
