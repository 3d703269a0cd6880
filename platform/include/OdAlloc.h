// SPDX-License-Identifier: Apache-2.0
// The platform allocator. Every object and buffer of the platform and the library comes from here.
#ifndef OD_ALLOC_H
#define OD_ALLOC_H

#include "OdaCommon.h"

#include <new>

extern "C" {
PLATFORM_EXPORT void* odrxAlloc(size_t nBytes);
PLATFORM_EXPORT void* odrxRealloc(void* pMemBlock, size_t newSize, size_t oldSize);
PLATFORM_EXPORT void odrxFree(void* pMemBlock);
// A block of nBytes zero bytes, freed with odrxFree. Large blocks come as fresh pages from the
// system, so the pages that are never written cost no memory. Null when no memory is left.
PLATFORM_EXPORT void* odrxAllocZeroed(size_t nBytes);
}

// Test hook: the n-th allocation from now on (1 = the next one) gives null; 0 turns the hook off.
// Counts every odrxAlloc, odrxAllocZeroed and odrxRealloc call of the process.
PLATFORM_EXPORT void odrxSetAllocFailure(long nthFromNow);

// The standard allocation failure, with the text that callers of the platform expect.
class PLATFORM_EXPORT OdBadAllocation : public std::bad_alloc {
 public:
  const char* what() const noexcept override;
};

#endif  // OD_ALLOC_H
