// SPDX-License-Identifier: Apache-2.0
// The progress meter that host services hand out. The platform drives one run of it as start,
// setLimit, any number of meterProgress, stop.
#ifndef OD_DB_HOST_APP_PROGRESS_METER_H
#define OD_DB_HOST_APP_PROGRESS_METER_H

#include "OdString.h"

class PLATFORM_EXPORT OdDbHostAppProgressMeter {
 public:
  virtual ~OdDbHostAppProgressMeter();
  virtual void start(const OdString& displayString = OdString::kEmpty) = 0;
  virtual void stop() = 0;
  // One step of the run.
  virtual void meterProgress() = 0;
  // The number of steps of the run.
  virtual void setLimit(int max) = 0;

 protected:
  OdDbHostAppProgressMeter() = default;
  OdDbHostAppProgressMeter(const OdDbHostAppProgressMeter&) = default;
  OdDbHostAppProgressMeter& operator=(const OdDbHostAppProgressMeter&) = default;
};

#endif  // OD_DB_HOST_APP_PROGRESS_METER_H
