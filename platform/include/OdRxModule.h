// SPDX-License-Identifier: Apache-2.0
// A loadable module of the platform and the two plain-name functions that make it known.
#ifndef OD_RX_MODULE_H
#define OD_RX_MODULE_H

#include "OdString.h"
#include "RxObject.h"

// The operating system's handle of a loaded module file (HMODULE on Windows, the dynamic
// loader's handle elsewhere).
typedef void* OdModuleHandle;

class PLATFORM_EXPORT OdRxModule : public OdRxObject {
  ODRX_DECLARE_MEMBERS(OdRxModule);

 public:
  virtual OdModuleHandle osModuleHandle() = 0;
  // Ends the module object's life; the loader calls it after exitApp.
  virtual void destroyModuleObject() = 0;
  // Called once by the loader after the object is made.
  virtual void initApp() = 0;
  // Called once by the loader before the object is destroyed.
  virtual void exitApp() = 0;
  // The full path of the module's file.
  virtual OdString moduleFilePath() = 0;
};
typedef OdSmartPtr<OdRxModule> OdRxModulePtr;

// The platform version that a module must be built for.
const OdInt32 kOdModuleApiMajorVersion = 4;
const OdInt32 kOdModuleApiMinorVersion = 3;

// The plain-name exports of a module file.
#define ODRX_CREATE_MODULE_OBJECT_NAME "odrxCreateModuleObject"
#define ODRX_GET_API_VERSION_NAME "odrxGetAPIVersion"
// Gets the module object; pModuleHandle points at a variable holding the module file's handle.
typedef OdRxModule* (*OdrxCreateModuleObjectFunc)(OdModuleHandle* pModuleHandle);
// Writes the major and minor version of the platform and two build numbers.
typedef void (*OdrxGetAPIVersionFunc)(OdInt32& nMajorVersion, OdInt32& nMinorVersion,
                                      OdInt32& nMajorBuildVersion, OdInt32& nMinorBuildVersion);

#endif  // OD_RX_MODULE_H
