// SPDX-License-Identifier: Apache-2.0
// The text blocks of OdString and OdAnsiString: zero-terminated units in one block of the
// platform allocator, made, grown and freed here only.
#ifndef OD_TEXT_BLOCK_H
#define OD_TEXT_BLOCK_H

#include "OdAlloc.h"

#include <cstdint>
#include <cstring>

namespace odtext {

// A block for capacity units and the terminating zero, holding the first length units of text.
template <class C>
C* makeBlock(size_t capacity, const C* text, size_t length) {
  if (capacity >= SIZE_MAX / sizeof(C) - 1) throw OdBadAllocation();
  C* p = static_cast<C*>(::odrxAlloc((capacity + 1) * sizeof(C)));
  if (p == nullptr) throw OdBadAllocation();
  if (length != 0) std::memcpy(p, text, length * sizeof(C));
  p[length] = C(0);
  return p;
}

// Sets the text to the length units at text, which may lie in the block itself.
template <class C>
void assign(C*& block, size_t& length, size_t& capacity, const C* text, size_t n) {
  if (n == 0) {
    if (block != nullptr) block[0] = C(0);
    length = 0;
    return;
  }
  if (block != nullptr && n <= capacity) {
    std::memmove(block, text, n * sizeof(C));
    block[n] = C(0);
    length = n;
    return;
  }
  C* p = makeBlock(n, text, n);
  ::odrxFree(block);
  block = p;
  length = capacity = n;
}

// Appends n units at text, which may lie in the block itself; the block grows by half at least,
// so that appending one unit at a time takes amortised constant time.
template <class C>
void append(C*& block, size_t& length, size_t& capacity, const C* text, size_t n) {
  if (n == 0) return;
  if (n >= SIZE_MAX / sizeof(C) - 2 - length) throw OdBadAllocation();
  const size_t need = length + n;
  if (block != nullptr && need <= capacity) {
    std::memmove(block + length, text, n * sizeof(C));
    block[need] = C(0);
    length = need;
    return;
  }
  size_t grown = capacity + capacity / 2;
  if (grown < need) grown = need;
  if (grown < 15) grown = 15;
  C* p = makeBlock(grown, block, length);
  std::memcpy(p + length, text, n * sizeof(C));  // text is still there: the old block lives on
  p[need] = C(0);
  ::odrxFree(block);
  block = p;
  length = need;
  capacity = grown;
}

// Frees the block and takes the other's text; the other is left empty.
template <class C>
void take(C*& block, size_t& length, size_t& capacity, C*& other, size_t& otherLength,
          size_t& otherCapacity) noexcept {
  ::odrxFree(block);
  block = other;
  length = otherLength;
  capacity = otherCapacity;
  other = nullptr;
  otherLength = otherCapacity = 0;
}

// Code unit by code unit (as unsigned values), then the shorter first.
template <class C, class U>
int compare(const C* a, size_t aLength, const C* b, size_t bLength) {
  const size_t n = aLength < bLength ? aLength : bLength;
  for (size_t i = 0; i < n; ++i) {
    const U x = U(a[i]), y = U(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}

}  // namespace odtext

#endif  // OD_TEXT_BLOCK_H
