// SPDX-License-Identifier: Apache-2.0
// Runtime classes: the class object, its registry and protocol extensions.
#ifndef OD_RX_CLASS_H
#define OD_RX_CLASS_H

#include "RxObject.h"

typedef OdRxObjectPtr (*OdPseudoConstructorType)();
typedef void (*AppNameChangeFuncPtr)(const OdRxClass* classObj, OdString& newAppName, int saveVer);

class PLATFORM_EXPORT OdRxClass : public OdRxObject {
  ODRX_DECLARE_MEMBERS(OdRxClass);

 public:
  // A new instance made by the class's pseudo-constructor; eNotApplicable for a class without one.
  virtual OdRxObjectPtr create() const = 0;
  virtual const OdString& name() const = 0;
  virtual OdRxClass* myParent() const = 0;
  virtual bool isDerivedFrom(const OdRxClass* pClass) const = 0;
  // The protocol extension registered on this class (or a parent) for pProtocolClass, or null.
  virtual OdRxObjectPtr getX(const OdRxClass* pProtocolClass) = 0;
  // Registers pProtocolObject; gives the extension it replaced, or null.
  virtual OdRxObjectPtr addX(const OdRxClass* pProtocolClass, OdRxObject* pProtocolObject) = 0;
  virtual OdRxObjectPtr delX(const OdRxClass* pProtocolClass) = 0;
  virtual OdPseudoConstructorType constructor() const = 0;
  virtual AppNameChangeFuncPtr appNameCallbackPtr() const = 0;
};

// Makes and registers a class object. The registry owns it until deleteOdRxClass.
// A name that is already registered raises OdError(eDuplicateKey).
PLATFORM_EXPORT OdRxClass* newOdRxClass(const OdString& className, OdRxClass* pParentClass,
                                        OdPseudoConstructorType pseudoConstr = nullptr,
                                        int dwgVer = 0, int maintVer = 0, int proxyFlags = 0,
                                        const OdString& dxfName = OdString::kEmpty,
                                        const OdString& appName = OdString::kEmpty,
                                        AppNameChangeFuncPtr fCallback = nullptr,
                                        int customFlags = 0);
PLATFORM_EXPORT void deleteOdRxClass(OdRxClass* pClass);
// The registered class of that name, or null.
PLATFORM_EXPORT OdRxClass* odrxGetClass(const OdString& className);

// Defines the runtime-class members of a platform interface: its class object is made and
// registered on first use, so queryX and isA work before and after odrxInitialize.
#define ODRX_DEFINE_INTERFACE_MEMBERS(ClassName, ParentName)                        \
  OdRxClass* ClassName::desc() {                                                    \
    static OdRxClass* s_pDesc = newOdRxClass(OD_T(#ClassName), ParentName::desc()); \
    return s_pDesc;                                                                 \
  }                                                                                 \
  OdRxClass* ClassName::isA() const {                                               \
    return ClassName::desc();                                                       \
  }                                                                                 \
  OdRxObject* ClassName::queryX(const OdRxClass* pClass) const {                    \
    return odQueryXImpl<ClassName, ParentName>(this, pClass);                       \
  }

#endif  // OD_RX_CLASS_H
