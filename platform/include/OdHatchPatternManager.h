// SPDX-License-Identifier: Apache-2.0
// The hatch pattern manager: the platform's keeper of hatch patterns, made on demand by the host
// services. Its runtime class is registered at platform initialisation; while it is not
// registered, desc() gives null.
#ifndef OD_HATCH_PATTERN_MANAGER_H
#define OD_HATCH_PATTERN_MANAGER_H

#include "OdRxClass.h"
#include "RxObject.h"

class OdDbBaseHostAppServices;

class PLATFORM_EXPORT OdHatchPatternManager : public OdRxObject {
 public:
  static OdRxClass* desc();
  static OdSmartPtr<OdHatchPatternManager> cast(const OdRxObject* pObj);
  OdRxClass* isA() const override;
  OdRxObject* queryX(const OdRxClass* pClass) const override;

  // The host services that the manager asks for pattern files. Not owned.
  virtual void setApplicationService(OdDbBaseHostAppServices* pService) = 0;
  virtual OdDbBaseHostAppServices* applicationService() const = 0;
  // Forgets every pattern loaded so far.
  virtual void clear() = 0;
};
typedef OdSmartPtr<OdHatchPatternManager> OdHatchPatternManagerPtr;

// Registers the pattern manager class under the name "OdHatchPatternManager" with the given
// pseudo-constructor (null: the platform's own manager). Raises OdError(eAlreadyInitialized)
// when the class is registered already. odrxInitialize calls it with null.
PLATFORM_EXPORT void odrxRegisterHatchPatternManager(
    OdPseudoConstructorType pseudoConstr = nullptr);
// Removes the class; desc() gives null until it is registered again. Nothing happens when it is
// not registered. odrxUninitialize calls it.
PLATFORM_EXPORT void odrxUnregisterHatchPatternManager();

#endif  // OD_HATCH_PATTERN_MANAGER_H
