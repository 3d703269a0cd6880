// SPDX-License-Identifier: Apache-2.0
// A password as the UTF-16LE bytes that the key is derived from, without a terminating zero.
// The bytes are secret: they are wiped before their memory goes back to the allocator.
#ifndef CRYPT_PASSWORD_BYTES_H
#define CRYPT_PASSWORD_BYTES_H

#include "OdString.h"

class CryptPasswordBytes {
 public:
  // Raises the standard allocation failure when the bytes cannot be had.
  explicit CryptPasswordBytes(const OdString& password);
  ~CryptPasswordBytes();
  CryptPasswordBytes(const CryptPasswordBytes&) = delete;
  CryptPasswordBytes& operator=(const CryptPasswordBytes&) = delete;

  const OdUInt8* data() const { return m_pBytes; }
  OdUInt32 size() const { return m_nSize; }

  // Overwrites memory with zeros in a way that the compiler does not drop as a dead store.
  static void wipe(void* p, size_t n);

 private:
  OdUInt8* m_pBytes = nullptr;
  OdUInt32 m_nSize = 0;
};

#endif  // CRYPT_PASSWORD_BYTES_H
