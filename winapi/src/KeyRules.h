// SPDX-License-Identifier: Apache-2.0
// Which symmetric algorithms each provider offers, with which key lengths.
#ifndef TELKODA_WINAPI_KEYRULES_H
#define TELKODA_WINAPI_KEYRULES_H

#include <wincrypt.h>

#include "CryptObjects.h"

namespace telkoda::winapi {

struct CipherRule {
  const char* cipherName;  // OpenSSL name
  std::size_t blockSize;   // 0 = stream
  DWORD minBits;
  DWORD maxBits;
  DWORD defaultBits;
  DWORD stepBits;
  std::size_t fixedBytes;  // key bytes when the length is fixed (DES family, AES), else 0
};

// nullptr when the provider does not offer the algorithm.
const CipherRule* cipherRule(ProviderKind kind, ALG_ID algId);
// The key length a request of `bits` (0 = default) gives, or 0 when refused.
DWORD acceptedKeyBits(const CipherRule& rule, DWORD bits);

}  // namespace telkoda::winapi

#endif
