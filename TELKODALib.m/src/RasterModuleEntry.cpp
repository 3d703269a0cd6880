// SPDX-License-Identifier: Apache-2.0
// The module's plain-name entry points: the platform's loader asks for the version that the
// module was built for and gets the module object, the library's raster services.
#include "ExRasterModule.h"
#include "RxDynamicModule.h"
#include "TELKODALibExport.h"

#include <windows.h>

typedef OdRxDynamicModuleImpl<ExRasterModule> ExRasterModuleObject;

extern "C" TELKODALIB_EXPORT OdRxModule* odrxCreateModuleObject(OdModuleHandle* pModuleHandle) {
  return ExRasterModuleObject::createModuleObject(pModuleHandle);
}

// The platform version whose libraries the module imports (4.3), and two build numbers.
extern "C" TELKODALIB_EXPORT void odrxGetAPIVersion(OdInt32& nMajorVersion, OdInt32& nMinorVersion,
                                                    OdInt32& nMajorBuildVersion,
                                                    OdInt32& nMinorBuildVersion) {
  nMajorVersion = 4;
  nMinorVersion = 3;
  nMajorBuildVersion = 2;
  nMinorBuildVersion = 0;
}

#ifdef _WIN32
// Loading makes no object: the entry point only turns off thread notifications.
BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) ::DisableThreadLibraryCalls(hInstance);
  return TRUE;
}
#endif
