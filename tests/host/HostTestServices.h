// SPDX-License-Identifier: Apache-2.0
// Completions of the host services classes for the tests: reference operations that count, on
// objects that live on the stack.
#ifndef HOST_TESTS_HOST_TEST_SERVICES_H
#define HOST_TESTS_HOST_TEST_SERVICES_H

#include "OdRxSystemServices.h"
#include "TELKODServices.h"

#include <atomic>

template <class Base>
class CountedReferences : public Base {
 public:
  void incrementReferences() override { ++m_nRefs; }
  void decrementReferences() override { --m_nRefs; }
  OdInt32 numRefs() const override { return m_nRefs.load(); }

 private:
  std::atomic<OdInt32> m_nRefs{1};
};

typedef CountedReferences<TELKODServices> TestServices;
typedef CountedReferences<TELKExHostAppServices> TestHostOnlyServices;

// Starts the platform with the services for the life of the object.
class PlatformSession {
 public:
  explicit PlatformSession(OdRxSystemServices* pServices) { odrxInitialize(pServices); }
  ~PlatformSession() { odrxUninitialize(); }
  PlatformSession(const PlatformSession&) = delete;
  PlatformSession& operator=(const PlatformSession&) = delete;
};

#endif  // HOST_TESTS_HOST_TEST_SERVICES_H
