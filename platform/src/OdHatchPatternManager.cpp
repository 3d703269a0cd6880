// SPDX-License-Identifier: Apache-2.0
#include "OdHatchPatternManager.h"

#include "RxObjectImpl.h"

#include <atomic>

namespace {
// Keeps the one class descriptor of the hatch pattern manager and supplies a default manager for
// it. Registration creates the descriptor and unregistration removes it; the cast and query
// methods look it up on each call, so they have to work while it is null.
std::atomic<OdRxClass*> g_pHatchPatternManagerClass{nullptr};

// The platform's own manager: it keeps the services pointer; patterns are not built here.
class HatchPatternManagerImpl : public OdHatchPatternManager {
 public:
  void setApplicationService(OdDbBaseHostAppServices* pService) override { m_pService = pService; }
  OdDbBaseHostAppServices* applicationService() const override { return m_pService; }
  void clear() override {}

 private:
  OdDbBaseHostAppServices* m_pService = nullptr;
};

OdRxObjectPtr createDefaultManager() {
  return OdRxObjectPtr(
      RxObjectImpl<HatchPatternManagerImpl, OdHatchPatternManager>::createObject());
}
}  // namespace

OdRxClass* OdHatchPatternManager::desc() {
  return g_pHatchPatternManagerClass.load();
}

OdSmartPtr<OdHatchPatternManager> OdHatchPatternManager::cast(const OdRxObject* pObj) {
  OdRxClass* pClass = desc();
  if (pObj == nullptr || pClass == nullptr) return OdSmartPtr<OdHatchPatternManager>();
  return OdSmartPtr<OdHatchPatternManager>(
      static_cast<OdHatchPatternManager*>(pObj->queryX(pClass)), kOdRxObjAttach);
}

// A manager outlives an unregistered class: it then answers as a plain object.
OdRxClass* OdHatchPatternManager::isA() const {
  OdRxClass* pClass = desc();
  return pClass != nullptr ? pClass : OdRxObject::desc();
}

OdRxObject* OdHatchPatternManager::queryX(const OdRxClass* pClass) const {
  // Without a descriptor there is no class of its own to match, so only the base class answers.
  if (desc() == nullptr) return OdRxObject::queryX(pClass);
  return odQueryXImpl<OdHatchPatternManager, OdRxObject>(this, pClass);
}

void odrxRegisterHatchPatternManager(OdPseudoConstructorType pseudoConstr) {
  // A second registration is refused, since it would overwrite the pointer to a descriptor still
  // in use.
  if (g_pHatchPatternManagerClass.load() != nullptr) throw OdError(eAlreadyInitialized);
  OdRxClass* pClass = newOdRxClass(OD_T("OdHatchPatternManager"), OdRxObject::desc(),
                                   pseudoConstr != nullptr ? pseudoConstr : &createDefaultManager);
  g_pHatchPatternManagerClass.store(pClass);
}

void odrxUnregisterHatchPatternManager() {
  // The pointer is taken out before the class is deleted, so desc() already answers null during
  // the deletion and does not hand out a dying descriptor.
  OdRxClass* pClass = g_pHatchPatternManagerClass.exchange(nullptr);
  deleteOdRxClass(pClass);
}
