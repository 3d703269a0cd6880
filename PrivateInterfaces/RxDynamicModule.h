// SPDX-License-Identifier: Apache-2.0
// The completion of a dynamic module's class: the one module object of the process, its lock
// count, the handle of the module's file and its destruction.
//
// The count never ends the object's life: the platform's loader ends it with
// destroyModuleObject, after which createModuleObject makes a new one.
#ifndef RX_DYNAMIC_MODULE_H
#define RX_DYNAMIC_MODULE_H

#include "OdAlloc.h"
#include "OdRxModule.h"
#include "OdString.h"

#include <windows.h>

#include <atomic>

template <class TModule>
class OdRxDynamicModuleImpl : public TModule {
 public:
  // The module object of the process, made on the first call. The first call takes the handle
  // from *pModuleHandle and sets the variable to zero (the handle has moved into the object);
  // later calls give the same object and touch nothing. Raises "bad allocation" (std::bad_alloc)
  // when the platform allocator gives no memory; nothing is stored then.
  static OdRxModule* createModuleObject(OdModuleHandle* pModuleHandle) {
    if (s_pModule != nullptr) return s_pModule;
    OdModuleHandle handle = pModuleHandle != nullptr ? *pModuleHandle : nullptr;
    s_pModule = new OdRxDynamicModuleImpl(handle);
    if (pModuleHandle != nullptr) *pModuleHandle = nullptr;
    return s_pModule;
  }
  // The object made by createModuleObject and not yet destroyed, or null.
  static OdRxModule* moduleObject() { return s_pModule; }

  void incrementReferences() override { m_nLockCount.fetch_add(1); }
  void decrementReferences() override {
    if (m_nLockCount.load() == 0)
      OdAssert("m_nLockCount", "PrivateInterfaces/RxDynamicModule", 597);
    m_nLockCount.fetch_sub(1);
  }
  OdInt32 numRefs() const override { return m_nLockCount.load(); }

  OdModuleHandle osModuleHandle() override { return m_hModule; }
  void destroyModuleObject() override {
    s_pModule = nullptr;
    delete this;
  }
  // The module file's full path as the system gives it into 260 units (at most 259 characters);
  // empty when the system gives none.
  OdString moduleFilePath() override {
    const DWORD kUnits = 260;
    WCHAR path[kUnits];
    const DWORD n = ::GetModuleFileNameW(static_cast<HMODULE>(m_hModule), path, kUnits);
    if (n == 0) return OdString();
    return OdString(path, static_cast<int>(n < kUnits ? n : kUnits - 1));
  }

  static void* operator new(size_t size) {
    void* p = ::odrxAlloc(size);
    if (p == nullptr) throw OdBadAllocation();
    return p;
  }
  static void operator delete(void* p) { ::odrxFree(p); }

 private:
  explicit OdRxDynamicModuleImpl(OdModuleHandle handle) : m_hModule(handle) {}
  ~OdRxDynamicModuleImpl() override = default;

  std::atomic<OdInt32> m_nLockCount{0};
  OdModuleHandle m_hModule;

  // Read and written without a lock: the loader makes and destroys modules one call at a time.
  static inline OdRxDynamicModuleImpl* s_pModule = nullptr;
};

#endif  // RX_DYNAMIC_MODULE_H
