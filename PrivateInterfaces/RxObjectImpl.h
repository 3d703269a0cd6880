// SPDX-License-Identifier: Apache-2.0
// The reference-counting completion of a platform class: a 32-bit count, changed only by atomic
// (interlocked) operations, starting at 1; memory from the platform allocator.
#ifndef RX_OBJECT_IMPL_H
#define RX_OBJECT_IMPL_H

#include "OdAlloc.h"
#include "RxObject.h"

#include <atomic>
#include <utility>

template <class T, class TInterface = T>
class RxObjectImpl : public T {
 public:
  template <typename... Args>
  explicit RxObjectImpl(Args&&... args) : T(std::forward<Args>(args)...) {}

  // A new object holding one reference, owned by the returned pointer.
  static OdSmartPtr<TInterface> createObject() {
    return OdSmartPtr<TInterface>(static_cast<TInterface*>(new RxObjectImpl<T, TInterface>()),
                                  kOdRxObjAttach);
  }

  void incrementReferences() override { m_nRefCounter.fetch_add(1); }
  void decrementReferences() override {
    if (m_nRefCounter.load() < 1)
      OdAssert("(m_nRefCounter > 0)", "PrivateInterfaces/RxObjectImpl", 92);
    if (m_nRefCounter.fetch_sub(1) == 1) delete this;
  }
  OdInt32 numRefs() const override { return m_nRefCounter.load(); }

  static void* operator new(size_t size) {
    void* p = ::odrxAlloc(size);
    if (p == nullptr) throw OdBadAllocation();
    return p;
  }
  static void operator delete(void* p) { ::odrxFree(p); }

 private:
  std::atomic<OdInt32> m_nRefCounter{1};
};

#endif  // RX_OBJECT_IMPL_H
