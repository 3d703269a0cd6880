// SPDX-License-Identifier: Apache-2.0
// A module file that writes one trace line for each step of its life, so that a test can see the
// order in which the loader runs them. With TELKODA_TEST_MODULE_FAIL_INIT set, initApp raises.
#include "OdAlloc.h"
#include "OdDiagnostics.h"
#include "OdRxModule.h"

#include <cstdlib>

namespace {
class TracedModule : public OdRxModule {
 public:
  explicit TracedModule(OdModuleHandle h) : m_h(h) {}
  void incrementReferences() override {}
  void decrementReferences() override {}
  OdModuleHandle osModuleHandle() override { return m_h; }
  void destroyModuleObject() override {
    OdTrace(OD_T("destroyModuleObject"));
    delete this;
  }
  void initApp() override {
    OdTrace(OD_T("initApp"));
    if (std::getenv("TELKODA_TEST_MODULE_FAIL_INIT") != nullptr) throw OdError(eNotApplicable);
  }
  void exitApp() override { OdTrace(OD_T("exitApp")); }
  OdString moduleFilePath() override { return OdString(); }

 private:
  OdModuleHandle m_h;
};
}  // namespace

extern "C" OD_DLL_EXPORT void odrxGetAPIVersion(OdInt32& major, OdInt32& minor, OdInt32& build,
                                                OdInt32& buildMinor) {
  major = 4;
  minor = 3;
  build = 2;
  buildMinor = 0;
}

extern "C" OD_DLL_EXPORT OdRxModule* odrxCreateModuleObject(OdModuleHandle* pHandle) {
  OdTrace(OD_T("odrxCreateModuleObject"));
  OdModuleHandle h = *pHandle;
  *pHandle = nullptr;
  return new TracedModule(h);
}
