// SPDX-License-Identifier: Apache-2.0
// The root class of the platform's objects, its owning smart pointer and the runtime-class
// members that every platform interface declares.
#ifndef RX_OBJECT_H
#define RX_OBJECT_H

#include "OdaCommon.h"
#include "OdDiagnostics.h"
#include "OdError.h"

#include <type_traits>

class OdRxClass;
class OdRxObject;
template <class T>
class OdSmartPtr;
typedef OdSmartPtr<OdRxObject> OdRxObjectPtr;

// Marks a smart pointer constructor that takes over a reference instead of adding one.
enum OdRxObjMod { kOdRxObjAttach };

namespace OdRx {
enum Ordering { kLessThan = -1, kEqual = 0, kGreaterThan = 1, kNotOrderable = 2 };
}

// Runtime-class members of a platform class; the platform defines them for its interfaces.
#define ODRX_DECLARE_MEMBERS(ClassName)                                                    \
 public:                                                                                   \
  static OdSmartPtr<ClassName> cast(const OdRxObject* pObj) {                              \
    if (pObj == nullptr) return OdSmartPtr<ClassName>();                                   \
    return OdSmartPtr<ClassName>(static_cast<ClassName*>(pObj->queryX(ClassName::desc())), \
                                 kOdRxObjAttach);                                          \
  }                                                                                        \
  static OdRxClass* desc();                                                                \
  OdRxClass* isA() const override;                                                         \
  OdRxObject* queryX(const OdRxClass* pClass) const override

class PLATFORM_EXPORT OdRxObject {
 protected:
  OdRxObject() = default;

 public:
  OdRxObject(const OdRxObject&) = delete;
  OdRxObject& operator=(const OdRxObject&) = delete;
  virtual ~OdRxObject();

  // Gives this object with one added reference when it is of pClass (or a protocol extension
  // registered for pClass), else null.
  virtual OdRxObject* queryX(const OdRxClass* pClass) const;
  // As queryX, but raises OdError_NotThatKindOfClass instead of giving null.
  virtual OdRxObject* x(const OdRxClass* pClass) const;
  virtual OdRxClass* isA() const;
  virtual void incrementReferences() = 0;
  virtual void decrementReferences() = 0;
  virtual OdInt32 numRefs() const;
  // A new object of the same class with this one's contents (isA()->create() and copyFrom).
  virtual OdRxObjectPtr clone() const;
  // Raises eNotApplicable: classes that can be copied override it.
  virtual void copyFrom(const OdRxObject* pSource);
  virtual OdRx::Ordering comparedTo(const OdRxObject* pOther) const;
  virtual bool isEqualTo(const OdRxObject* pOther) const;

  bool isKindOf(const OdRxClass* pClass) const;
  static OdRxClass* desc();
  static OdSmartPtr<OdRxObject> cast(const OdRxObject* pObj);
};

// The platform's queryX: this class itself, then its protocol extensions, then the parent's.
template <class Class, class Parent>
OdRxObject* odQueryXImpl(const Class* pThis, const OdRxClass* pClass);

template <class T>
class OdSmartPtr {
  template <class U>
  friend class OdSmartPtr;

 public:
  OdSmartPtr() noexcept = default;
  OdSmartPtr(std::nullptr_t) noexcept {}  // NOLINT
  // Takes over the reference that p already carries.
  OdSmartPtr(const T* p, OdRxObjMod) noexcept : m_pObject(const_cast<T*>(p)) {}

  // From a pointer of this class or a derived one: adds a reference.
  template <class U, typename std::enable_if<std::is_convertible<U*, T*>::value, int>::type = 0>
  OdSmartPtr(const U* p) : m_pObject(const_cast<U*>(p)) {  // NOLINT
    addRef();
  }
  // From any other object: asks the object for this class (OdError_NotThatKindOfClass if it is
  // not).
  template <class U, typename std::enable_if<!std::is_convertible<U*, T*>::value &&
                                                 std::is_base_of<OdRxObject, U>::value,
                                             int>::type = 0>
  OdSmartPtr(const U* p) {  // NOLINT
    assignQueried(p);
  }

  OdSmartPtr(const OdSmartPtr& other) : m_pObject(other.m_pObject) { addRef(); }
  OdSmartPtr(OdSmartPtr&& other) noexcept : m_pObject(other.m_pObject) {
    other.m_pObject = nullptr;
  }
  template <class U, typename std::enable_if<std::is_convertible<U*, T*>::value, int>::type = 0>
  OdSmartPtr(const OdSmartPtr<U>& other) : m_pObject(other.m_pObject) {  // NOLINT
    addRef();
  }
  template <class U, typename std::enable_if<std::is_convertible<U*, T*>::value, int>::type = 0>
  OdSmartPtr(OdSmartPtr<U>&& other) noexcept : m_pObject(other.m_pObject) {  // NOLINT
    other.m_pObject = nullptr;
  }
  template <class U, typename std::enable_if<!std::is_convertible<U*, T*>::value &&
                                                 std::is_base_of<OdRxObject, U>::value,
                                             int>::type = 0>
  OdSmartPtr(const OdSmartPtr<U>& other) {  // NOLINT
    assignQueried(other.get());
  }

  ~OdSmartPtr() { release(); }

  OdSmartPtr& operator=(const OdSmartPtr& other) {
    if (other.m_pObject != m_pObject) {
      OdSmartPtr copy(other);
      swap(copy);
    }
    return *this;
  }
  OdSmartPtr& operator=(OdSmartPtr&& other) noexcept {
    if (this != &other) {
      release();
      m_pObject = other.m_pObject;
      other.m_pObject = nullptr;
    }
    return *this;
  }
  OdSmartPtr& operator=(std::nullptr_t) {
    release();
    return *this;
  }

  // Drops the reference held, if any.
  void release() {
    T* p = m_pObject;
    m_pObject = nullptr;
    if (p != nullptr) static_cast<OdRxObject*>(p)->decrementReferences();
  }
  // Takes over the reference that p carries; drops the one held before.
  void attach(T* p) {
    release();
    m_pObject = p;
  }
  // Gives up the reference without dropping it.
  T* detach() noexcept {
    T* p = m_pObject;
    m_pObject = nullptr;
    return p;
  }
  void swap(OdSmartPtr& other) noexcept {
    T* p = m_pObject;
    m_pObject = other.m_pObject;
    other.m_pObject = p;
  }

  T* get() const noexcept { return m_pObject; }
  T* operator->() const noexcept { return m_pObject; }
  T& operator*() const noexcept { return *m_pObject; }
  explicit operator bool() const noexcept { return m_pObject != nullptr; }
  bool isNull() const noexcept { return m_pObject == nullptr; }

  friend bool operator==(const OdSmartPtr& a, const OdSmartPtr& b) {
    return a.m_pObject == b.m_pObject;
  }
  friend bool operator!=(const OdSmartPtr& a, const OdSmartPtr& b) {
    return a.m_pObject != b.m_pObject;
  }
  friend bool operator==(const OdSmartPtr& a, std::nullptr_t) { return a.m_pObject == nullptr; }
  friend bool operator!=(const OdSmartPtr& a, std::nullptr_t) { return a.m_pObject != nullptr; }
  friend bool operator==(const OdSmartPtr& a, const T* b) { return a.m_pObject == b; }
  friend bool operator!=(const OdSmartPtr& a, const T* b) { return a.m_pObject != b; }

 private:
  void addRef() {
    if (m_pObject != nullptr) static_cast<OdRxObject*>(m_pObject)->incrementReferences();
  }
  void assignQueried(const OdRxObject* p) {
    if (p == nullptr) return;
    OdRxObject* q = p->queryX(T::desc());
    if (q == nullptr) throw OdError_NotThatKindOfClass(p->isA(), T::desc());
    m_pObject = static_cast<T*>(q);
  }

  T* m_pObject = nullptr;
};

#include "OdRxClass.h"

template <class Class, class Parent>
OdRxObject* odQueryXImpl(const Class* pThis, const OdRxClass* pClass) {
  if (pClass == nullptr) OdAssert("pClass!=0", "PrivateInterfaces/RxObject", 1078);
  if (pClass == Class::desc()) {
    OdRxObject* pObj = const_cast<OdRxObject*>(static_cast<const OdRxObject*>(pThis));
    pObj->incrementReferences();
    return pObj;
  }
  OdRxObjectPtr pExtension = Class::desc()->getX(pClass);
  if (pExtension) return pExtension.detach();
  return pThis->Parent::queryX(pClass);
}

#endif  // RX_OBJECT_H
