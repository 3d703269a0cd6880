// SPDX-License-Identifier: Apache-2.0
// The application's host services object: TELKODServices completed with reference operations.
// The object lives on the stack for the whole run, so references are only counted.
#ifndef APP_SERVICES_H
#define APP_SERVICES_H

#include "TELKODServices.h"

#include <atomic>

class AppServices : public TELKODServices {
 public:
  void incrementReferences() override { ++m_nRefs; }
  void decrementReferences() override { --m_nRefs; }
  OdInt32 numRefs() const override { return m_nRefs; }

 private:
  std::atomic<OdInt32> m_nRefs{1};
};

#endif  // APP_SERVICES_H
