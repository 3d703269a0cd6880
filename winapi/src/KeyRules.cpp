// SPDX-License-Identifier: Apache-2.0
#include "KeyRules.h"

namespace telkoda::winapi {
namespace {

// Base provider: 40-bit defaults for RC2 and RC4, at most 56 bits.
const CipherRule kBaseRc2{"RC2-CBC", 8, 40, 56, 40, 8, 0};
const CipherRule kBaseRc4{"RC4", 0, 40, 56, 40, 8, 0};
// Enhanced, strong and AES providers: 128-bit defaults, 40 to 128 bits.
const CipherRule kRc2{"RC2-CBC", 8, 40, 128, 128, 8, 0};
const CipherRule kRc4{"RC4", 0, 40, 128, 128, 8, 0};
// Fixed lengths; the bits count parity as KP_KEYLEN reports it.
const CipherRule kDes{"DES-CBC", 8, 56, 64, 64, 8, 8};
const CipherRule kDes3Two{"DES-EDE-CBC", 8, 112, 128, 128, 16, 16};
const CipherRule kDes3{"DES-EDE3-CBC", 8, 168, 192, 192, 24, 24};
const CipherRule kAes128{"AES-128-CBC", 16, 128, 128, 128, 8, 16};
const CipherRule kAes192{"AES-192-CBC", 16, 192, 192, 192, 8, 24};
const CipherRule kAes256{"AES-256-CBC", 16, 256, 256, 256, 8, 32};

}  // namespace

const CipherRule* cipherRule(ProviderKind kind, ALG_ID algId) {
  const bool base = kind == ProviderKind::Base;
  switch (algId) {
    case CALG_RC2:
      return base ? &kBaseRc2 : &kRc2;
    case CALG_RC4:
      return base ? &kBaseRc4 : &kRc4;
    case CALG_DES:
      return &kDes;
    case CALG_3DES_112:
      return base ? nullptr : &kDes3Two;
    case CALG_3DES:
      return base ? nullptr : &kDes3;
    case CALG_AES_128:
      return kind == ProviderKind::Aes ? &kAes128 : nullptr;
    case CALG_AES_192:
      return kind == ProviderKind::Aes ? &kAes192 : nullptr;
    case CALG_AES_256:
      return kind == ProviderKind::Aes ? &kAes256 : nullptr;
    default:
      return nullptr;
  }
}

DWORD acceptedKeyBits(const CipherRule& rule, DWORD bits) {
  if (bits == 0) return rule.defaultBits;
  if (rule.fixedBytes != 0) {
    // A fixed-length key may be named with or without its parity bits.
    return (bits == rule.minBits || bits == rule.maxBits) ? rule.maxBits : 0;
  }
  if (bits < rule.minBits || bits > rule.maxBits || bits % rule.stepBits != 0) return 0;
  return bits;
}

}  // namespace telkoda::winapi
