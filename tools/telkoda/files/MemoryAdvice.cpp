// SPDX-License-Identifier: Apache-2.0
#include "MemoryAdvice.h"

#ifdef __linux__
#include <sys/mman.h>

#include <cstdint>
#endif

namespace cli {

namespace {
#ifdef __linux__
// The advice for the blocks of `unit` bytes (a power of two) that lie wholly inside the buffer.
void advise(const OdUInt8* p, OdUInt64 size, std::uintptr_t unit, int advice) {
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t start = (begin + unit - 1) & ~(unit - 1);
  const std::uintptr_t end = (begin + size) & ~(unit - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, advice);
}
#endif
}  // namespace

void preferLargePages(OdUInt8* p, OdUInt64 size) {
#ifdef __linux__
  const std::uintptr_t kHuge = std::uintptr_t(2) << 20;
  if (size >= 4 * kHuge) advise(p, size, kHuge, MADV_HUGEPAGE);
#else
  (void)p;
  (void)size;
#endif
}

void releasePages(const OdUInt8* p, OdUInt64 size) {
#ifdef __linux__
  advise(p, size, 4096, MADV_DONTNEED);
#else
  (void)p;
  (void)size;
#endif
}

}  // namespace cli
