// SPDX-License-Identifier: Apache-2.0
#include "CryptChunkArrays.h"

#include "OdAlloc.h"

#include <cstdint>

namespace {
void* allocateElements(OdUInt64 count, size_t elementSize) {
  if (count == 0) return nullptr;
  // Dividing tests the product without computing it, so it cannot wrap to a small allocation.
  if (count > SIZE_MAX / elementSize) throw OdBadAllocation();
  void* p = ::odrxAlloc(size_t(count) * elementSize);
  if (p == nullptr) throw OdBadAllocation();
  return p;
}
}  // namespace

CryptChunkArrays::CryptChunkArrays(const OdLinkedArray<OdBinaryData>& chunks) {
  const OdUInt32 n = chunks.size();
  m_pAddresses = static_cast<const BYTE**>(allocateElements(n, sizeof(const BYTE*)));
  // A constructor that throws gets no destructor call, so the first array is freed here.
  try {
    m_pLengths = static_cast<DWORD*>(allocateElements(n, sizeof(DWORD)));
  } catch (...) {
    ::odrxFree(m_pAddresses);
    throw;
  }
  DWORD i = 0;
  for (OdLinkedArray<OdBinaryData>::const_iterator it = chunks.begin(); it != chunks.end() && i < n;
       ++it, ++i) {
    const OdBinaryData& chunk = *it;
    m_pAddresses[i] = chunk.isEmpty() ? nullptr : chunk.getPtr();
    m_pLengths[i] = chunk.size();
  }
  m_nCount = i;
}

CryptChunkArrays::~CryptChunkArrays() {
  ::odrxFree(m_pLengths);
  ::odrxFree(m_pAddresses);
}
