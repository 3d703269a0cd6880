// SPDX-License-Identifier: Apache-2.0
// Starting and stopping the platform.
#include "OdDbHostAppServices.h"
#include "OdHatchPatternManager.h"
#include "OdRxSystemServices.h"
#include "OdStreamBuf.h"

#include <atomic>
#include <mutex>

namespace {
std::mutex g_initMutex;
std::atomic<OdRxSystemServices*> g_pSystemServices{nullptr};
std::atomic<OdCleanUpStaticDataHook> g_cleanUpHook{nullptr};

// The platform's interface classes register on first use; touching them here makes queryX and
// isA work for every interface from the first call on.
void registerInterfaceClasses() {
  OdRxObject::desc();
  OdRxClass::desc();
  OdRxSystemServices::desc();
  OdStreamBuf::desc();
  OdRxModule::desc();
  OdDbBaseHostAppServices::desc();
  OdDbHostAppServices::desc();
  OdDbHostAppServices2::desc();
  OdDbDatabase::desc();
}
}  // namespace

void odrxInitialize(OdRxSystemServices* pSysSvcs) {
  if (pSysSvcs == nullptr) throw OdError(eNullPtr);
  std::lock_guard<std::mutex> lock(g_initMutex);
  if (g_pSystemServices.load() != nullptr) throw OdError(eAlreadyInitialized);
  registerInterfaceClasses();
  if (OdHatchPatternManager::desc() == nullptr) odrxRegisterHatchPatternManager();
  g_pSystemServices.store(pSysSvcs);
}

void odrxUninitialize() {
  std::lock_guard<std::mutex> lock(g_initMutex);
  if (g_pSystemServices.load() == nullptr) return;
  odrxUnregisterHatchPatternManager();
  g_pSystemServices.store(nullptr);
}

OdRxSystemServices* odrxSystemServices() {
  return g_pSystemServices.load();
}

OdRxSystemServices* odSystemServices() {
  return g_pSystemServices.load();
}

void odCleanUpStaticData() {
  // The platform keeps no static data that has to be freed before the process ends; the hook
  // lets a test see when the host asks for it.
  OdCleanUpStaticDataHook hook = g_cleanUpHook.load();
  if (hook != nullptr) hook();
}

OdCleanUpStaticDataHook odSetCleanUpStaticDataHook(OdCleanUpStaticDataHook hook) {
  return g_cleanUpHook.exchange(hook);
}
