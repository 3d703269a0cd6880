// SPDX-License-Identifier: Apache-2.0
// The chunks of the signature data list as the two arrays that the CryptoAPI's message calls
// take: the address of each chunk's bytes (null for an empty chunk) and its length. The chunks
// themselves are not copied.
#ifndef CRYPT_CHUNK_ARRAYS_H
#define CRYPT_CHUNK_ARRAYS_H

#include "OdArray.h"
#include "OdLinkedArray.h"

#include <windows.h>
#include <wincrypt.h>

class CryptChunkArrays {
 public:
  // Raises the standard allocation failure when the arrays cannot be had.
  explicit CryptChunkArrays(const OdLinkedArray<OdBinaryData>& chunks);
  ~CryptChunkArrays();
  CryptChunkArrays(const CryptChunkArrays&) = delete;
  CryptChunkArrays& operator=(const CryptChunkArrays&) = delete;

  DWORD count() const { return m_nCount; }
  const BYTE** addresses() const { return m_pAddresses; }
  DWORD* lengths() const { return m_pLengths; }

 private:
  DWORD m_nCount = 0;
  const BYTE** m_pAddresses = nullptr;
  DWORD* m_pLengths = nullptr;
};

#endif  // CRYPT_CHUNK_ARRAYS_H
