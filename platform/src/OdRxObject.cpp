// SPDX-License-Identifier: Apache-2.0
#include "OdArray.h"
#include "OdRxClass.h"
#include "RxObjectImpl.h"

#include <map>
#include <mutex>

// Gives platform objects their default behaviour and keeps the runtime classes that describe them.
// newOdRxClass makes a class object with a parent and a constructor function and enters it by name
// in one process-wide registry; the two desc functions here call it once and keep the pointer. An
// object's isA leads to its class, whose parent chain answers isKindOf and whose create serves
// clone. Protocol extensions hang on the classes: addX stores them and getX finds them for queryX,
// nearest class first. The registry and each class's extension map have separate mutexes.
OdRxObject::~OdRxObject() = default;

// The returned pointer carries a reference that the caller must release: incrementReferences adds
// one for the object itself, and detach gives up the smart pointer's hold without releasing it.
// This base version answers only for OdRxObject and for extensions added to that class.
OdRxObject* OdRxObject::queryX(const OdRxClass* pClass) const {
  if (pClass == nullptr) OdAssert("pClass!=0", "PrivateInterfaces/RxObject", 1078);
  if (pClass == OdRxObject::desc()) {
    OdRxObject* self = const_cast<OdRxObject*>(this);
    self->incrementReferences();
    return self;
  }
  OdRxObjectPtr pExtension = OdRxObject::desc()->getX(pClass);
  return pExtension.detach();
}

OdRxObject* OdRxObject::x(const OdRxClass* pClass) const {
  OdRxObject* p = queryX(pClass);
  if (p == nullptr) throw OdError_NotThatKindOfClass(isA(), pClass);
  return p;
}

OdRxClass* OdRxObject::isA() const {
  return OdRxObject::desc();
}
OdInt32 OdRxObject::numRefs() const {
  return 1;
}

// Needs a class with a constructor function and an overridden copyFrom; without them create or the
// base copyFrom throws eNotApplicable.
OdRxObjectPtr OdRxObject::clone() const {
  OdRxObjectPtr pCopy = isA()->create();
  if (pCopy) pCopy->copyFrom(this);
  return pCopy;
}

void OdRxObject::copyFrom(const OdRxObject*) {
  throw OdError(eNotApplicable);
}

OdRx::Ordering OdRxObject::comparedTo(const OdRxObject*) const {
  return OdRx::kNotOrderable;
}

// With the base comparedTo the answer is false even for the object itself, so a class gains
// equality by overriding comparedTo.
bool OdRxObject::isEqualTo(const OdRxObject* pOther) const {
  return comparedTo(pOther) == OdRx::kEqual;
}

bool OdRxObject::isKindOf(const OdRxClass* pClass) const {
  OdRxClass* mine = isA();
  return mine != nullptr && mine->isDerivedFrom(pClass);
}

OdSmartPtr<OdRxObject> OdRxObject::cast(const OdRxObject* pObj) {
  if (pObj == nullptr) return OdRxObjectPtr();
  // queryX has already added the reference, so the pointer attaches to it; adding another would
  // leak the object.
  return OdRxObjectPtr(pObj->queryX(OdRxObject::desc()), kOdRxObjAttach);
}

// ---------------------------------------------------------------------------------------------
// Runtime classes and their registry.

namespace {
class RxClassImpl : public OdRxClass {
 public:
  RxClassImpl(const OdString& name, OdRxClass* pParent, OdPseudoConstructorType ctor,
              AppNameChangeFuncPtr callback)
      : m_name(name), m_pParent(pParent), m_ctor(ctor), m_callback(callback) {}

  OdRxObjectPtr create() const override {
    if (m_ctor == nullptr) throw OdError(eNotApplicable);
    return m_ctor();
  }
  const OdString& name() const override { return m_name; }
  OdRxClass* myParent() const override { return m_pParent; }
  // A class counts as derived from itself. A null pClass gives false, since the walk ends at null
  // before comparing.
  bool isDerivedFrom(const OdRxClass* pClass) const override {
    for (const OdRxClass* p = this; p != nullptr; p = p->myParent())
      if (p == pClass) return true;
    return false;
  }
  OdRxObjectPtr getX(const OdRxClass* pProtocolClass) override {
    for (OdRxClass* p = this; p != nullptr; p = p->myParent()) {
      // The cast relies on the parents being made by newOdRxClass too, which creates this type.
      RxClassImpl* impl = static_cast<RxClassImpl*>(p);
      // Each class is locked only while its own map is searched, so the walk holds one class mutex
      // at a time. The first entry found ends it: an extension on a class hides its parent's for
      // the same protocol.
      std::lock_guard<std::mutex> lock(impl->m_mutex);
      auto it = impl->m_extensions.find(pProtocolClass);
      if (it != impl->m_extensions.end()) return it->second;
    }
    return OdRxObjectPtr();
  }
  // Replaces an extension already stored for the protocol and returns it, so the caller, no longer
  // under the lock, decides when its reference goes.
  OdRxObjectPtr addX(const OdRxClass* pProtocolClass, OdRxObject* pProtocolObject) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    OdRxObjectPtr old;
    auto it = m_extensions.find(pProtocolClass);
    if (it != m_extensions.end()) old = it->second;
    m_extensions[pProtocolClass] = OdRxObjectPtr(pProtocolObject);
    return old;
  }
  OdRxObjectPtr delX(const OdRxClass* pProtocolClass) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    OdRxObjectPtr old;
    auto it = m_extensions.find(pProtocolClass);
    if (it != m_extensions.end()) {
      old = it->second;
      m_extensions.erase(it);
    }
    return old;
  }
  OdPseudoConstructorType constructor() const override { return m_ctor; }
  AppNameChangeFuncPtr appNameCallbackPtr() const override { return m_callback; }

 private:
  OdString m_name;
  // Null for the root class; a plain pointer, so the parent must outlive this class.
  OdRxClass* m_pParent;
  OdPseudoConstructorType m_ctor;
  AppNameChangeFuncPtr m_callback;
  std::mutex m_mutex;
  std::map<const OdRxClass*, OdRxObjectPtr> m_extensions;
};

struct Registry {
  std::mutex mutex;
  std::map<OdString, OdRxClass*> classes;
};

Registry& registry() {
  static Registry* s_registry = new Registry;  // lives to the end of the process
  return *s_registry;
}
}  // namespace

OdRxClass* newOdRxClass(const OdString& className, OdRxClass* pParentClass,
                        OdPseudoConstructorType pseudoConstr, int, int, int, const OdString&,
                        const OdString&, AppNameChangeFuncPtr fCallback, int) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // A name can be registered once; a second attempt throws and leaves the first class in place.
  if (r.classes.count(className) != 0) throw OdError(eDuplicateKey, className);
  OdRxClass* pClass =
      new RxObjectImpl<RxClassImpl>(className, pParentClass, pseudoConstr, fCallback);
  r.classes[className] = pClass;
  return pClass;
}

// Takes the class out of the registry before releasing the reference, so odrxGetClass cannot find
// it afterwards. The entry goes only if it holds this very class, not another of the same name.
void deleteOdRxClass(OdRxClass* pClass) {
  if (pClass == nullptr) return;
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.classes.find(pClass->name());
    if (it != r.classes.end() && it->second == pClass) r.classes.erase(it);
  }
  pClass->decrementReferences();
}

OdRxClass* odrxGetClass(const OdString& className) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.classes.find(className);
  return it == r.classes.end() ? nullptr : it->second;
}

OdRxClass* OdRxObject::desc() {
  static OdRxClass* s_pDesc = newOdRxClass(OD_T("OdRxObject"), nullptr);
  return s_pDesc;
}

// OdRxClass is itself an object of the platform.
OdRxClass* OdRxClass::desc() {
  // OdRxObject::desc runs while the arguments are evaluated, before newOdRxClass locks the
  // registry. Called under that lock, its first use would lock the same non-recursive mutex twice.
  static OdRxClass* s_pDesc = newOdRxClass(OD_T("OdRxClass"), OdRxObject::desc());
  return s_pDesc;
}
OdRxClass* OdRxClass::isA() const {
  return OdRxClass::desc();
}
OdRxObject* OdRxClass::queryX(const OdRxClass* pClass) const {
  return odQueryXImpl<OdRxClass, OdRxObject>(this, pClass);
}

// ---------------------------------------------------------------------------------------------
// Arrays.

OdArrayBuffer OdArrayBuffer::g_empty_array_buffer = {{1}, 0, 0, 0};

void odArrayThrowInvalidIndex() {
  OdAssert("Invalid Execution.", "PrivateInterfaces/OdArray", 803);
  throw OdError_InvalidIndex();
}
