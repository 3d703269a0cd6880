// SPDX-License-Identifier: Apache-2.0
// The host application services that the platform calls back: files found, progress meters,
// warnings, font files and the hatch pattern manager.
#ifndef OD_DB_BASE_HOST_APP_SERVICES_H
#define OD_DB_BASE_HOST_APP_SERVICES_H

#include "OdDbHostAppProgressMeter.h"
#include "OdHatchPatternManager.h"
#include "OdTtfDescriptor.h"
#include "RxObject.h"

class PLATFORM_EXPORT OdDbBaseHostAppServices : public OdRxObject {
  ODRX_DECLARE_MEMBERS(OdDbBaseHostAppServices);

 public:
  // What kind of file findFile looks for; a name without extension gets the kind's extension.
  enum FindFileHint {
    kDefault = 0,
    kFontFile = 1,
    kCompiledShapeFile = 2,
    kTrueTypeFontFile = 3,
    kEmbeddedImageFile = 4,
    kXRefDrawing = 5,
    kPatternFile = 6,
    kTXApplication = 7,
    kFontMapFile = 8,
    kUnderlayFile = 9,
    kTextureMapFile = 10
  };

  // The name of an existing file for fileName, tried as given, then beside the database's
  // source; empty when there is none.
  virtual OdString findFile(const OdString& fileName, OdRxObject* pDb = nullptr,
                            FindFileHint hint = kDefault);
  // A meter for one run; give it back with releaseProgressMeter. This platform's own meter is
  // silent.
  virtual OdDbHostAppProgressMeter* newProgressMeter();
  virtual void releaseProgressMeter(OdDbHostAppProgressMeter* pProgressMeter);
  // A warning text; goes to the system services' warning.
  virtual void warning(const char* warnVisGroup, const OdString& message);
  // The text of the code, to the two-text form.
  virtual void warning(const char* warnVisGroup, OdResult warningCode);
  // The error's description, to the two-text form.
  virtual void warning(const char* warnVisGroup, const OdError& error);
  void warning(const OdString& message) { warning(nullptr, message); }
  void warning(OdResult warningCode) { warning(nullptr, warningCode); }
  void warning(const OdError& error) { warning(nullptr, error); }
  // The file of the described font: its file name when findFile finds it (true), else false
  // with fileName untouched.
  virtual bool ttfFileNameByDescriptor(const OdTtfDescriptor& descriptor, OdString& fileName);
  // The hatch pattern manager; this platform's services have none (null).
  virtual OdHatchPatternManager* patternManager();
  // The text for an error code (the system services' message text when the platform runs).
  virtual OdString getErrorDescription(unsigned int errorCode);
};
typedef OdSmartPtr<OdDbBaseHostAppServices> OdDbBaseHostAppServicesPtr;

#endif  // OD_DB_BASE_HOST_APP_SERVICES_H
