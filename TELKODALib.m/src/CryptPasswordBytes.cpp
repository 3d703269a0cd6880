// SPDX-License-Identifier: Apache-2.0
#include "CryptPasswordBytes.h"

#include "OdAlloc.h"

#include <windows.h>

CryptPasswordBytes::CryptPasswordBytes(const OdString& password) {
  const OdUInt64 units = OdUInt64(password.getLength());
  if (units == 0) return;
  const OdUInt64 bytes = units * 2;
  // The size is held in 32 bits, so 0x7FFFFFFF units (0xFFFFFFFE bytes) are the most that pass.
  if (bytes > 0xFFFFFFFFu) throw OdBadAllocation();
  m_pBytes = static_cast<OdUInt8*>(::odrxAlloc(size_t(bytes)));
  if (m_pBytes == nullptr) throw OdBadAllocation();
  m_nSize = OdUInt32(bytes);
  const OdChar* text = password.c_str();
  for (OdUInt64 i = 0; i < units; ++i) {
    const OdUInt16 unit = OdUInt16(text[i]);
    // Low byte first: 0x20AC is stored as AC 20.
    m_pBytes[2 * i] = OdUInt8(unit & 0xFF);
    m_pBytes[2 * i + 1] = OdUInt8(unit >> 8);
  }
}

CryptPasswordBytes::~CryptPasswordBytes() {
  wipe(m_pBytes, m_nSize);
  ::odrxFree(m_pBytes);
}

void CryptPasswordBytes::wipe(void* p, size_t n) {
  if (p != nullptr && n != 0) SecureZeroMemory(p, n);
}
