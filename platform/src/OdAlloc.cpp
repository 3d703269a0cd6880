// SPDX-License-Identifier: Apache-2.0
#include "OdAlloc.h"

#include <atomic>
#include <cstdlib>

namespace {
// Allocations still to go before the one that fails; 0 = the hook is off.
std::atomic<long> g_allocsUntilFailure{0};

bool failThisAllocation() {
  long n = g_allocsUntilFailure.load(std::memory_order_relaxed);
  // From a count of 3, two calls pass and the third sees n == 1 and fails; the count then rests at
  // 0. A failed exchange reloads n, so two threads cannot use up the same step.
  while (n > 0) {
    if (g_allocsUntilFailure.compare_exchange_weak(n, n - 1)) return n == 1;
  }
  return false;
}
}  // namespace

extern "C" void* odrxAlloc(size_t nBytes) {
  if (failThisAllocation()) return nullptr;
  // malloc(0) may return null, which would look like a failure, so 0 becomes 1.
  return std::malloc(nBytes == 0 ? 1 : nBytes);
}

extern "C" void* odrxAllocZeroed(size_t nBytes) {
  if (failThisAllocation()) return nullptr;
  return std::calloc(nBytes == 0 ? 1 : nBytes, 1);
}

extern "C" void* odrxRealloc(void* pMemBlock, size_t newSize, size_t /*oldSize*/) {
  // The old block is untouched here and still belongs to the caller.
  if (failThisAllocation()) return nullptr;
  return std::realloc(pMemBlock, newSize == 0 ? 1 : newSize);
}

extern "C" void odrxFree(void* pMemBlock) {
  std::free(pMemBlock);
}

void odrxSetAllocFailure(long nthFromNow) {
  g_allocsUntilFailure.store(nthFromNow < 0 ? 0 : nthFromNow);
}

const char* OdBadAllocation::what() const noexcept {
  return "bad allocation";
}
