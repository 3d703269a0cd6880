// SPDX-License-Identifier: Apache-2.0
#include "HandleRegistry.h"

namespace telkoda::winapi {

ULONG_PTR nextHandleValue() {
  // Odd-looking, widely spaced values: never 0, never a small integer.
  static std::atomic<ULONG_PTR> next{0x10F0};
  return next.fetch_add(0x10);
}

}  // namespace telkoda::winapi
