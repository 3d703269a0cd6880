// SPDX-License-Identifier: Apache-2.0
// The host services object that an application hands the platform as both its system services
// and its host application services. The application derives from TELKODServices, completes the
// reference operations and makes one object of it.
#ifndef TELK_OD_SERVICES_H
#define TELK_OD_SERVICES_H

#include "RxSystemServicesImpl.h"
#include "TELKExHostAppServices.h"
#include "TELKODALibExport.h"

// The system-services part: the companion library's services, and the platform's static data
// cleaned up when the object ends. Not exported of its own: an application reaches it only
// through TELKODServices, whose constructor and destructor run it.
class TELKODSystemServices : public RxSystemServicesImpl {
 public:
  TELKODSystemServices();
  // Calls odCleanUpStaticData; by then every host-services member of a TELKODServices is gone.
  ~TELKODSystemServices() override;
};

class TELKODALIB_EXPORT TELKODServices : public TELKODSystemServices, public TELKExHostAppServices {
 public:
  TELKODServices();
  ~TELKODServices() override;

  // Calls on the object reach the host-services forms.
  using TELKExHostAppServices::warning;

  // The platform's host-services search, unchanged.
  OdString findFile(const OdString& fileName, OdRxObject* pDb = nullptr,
                    FindFileHint hint = kDefault) override;
  // False; fileName is left as it was.
  bool ttfFileNameByDescriptor(const OdTtfDescriptor& descriptor, OdString& fileName) override;
};

#endif  // TELK_OD_SERVICES_H
