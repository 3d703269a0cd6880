// SPDX-License-Identifier: Apache-2.0
// Byte and text helpers of the crypt tests, the same on every target.
#include "CryptTestSupport.h"

namespace cryptest {

Bytes utf16le(const std::u16string& text) {
  Bytes out;
  for (char16_t c : text) {
    out.push_back(std::uint8_t(c & 0xFF));
    out.push_back(std::uint8_t(c >> 8));
  }
  return out;
}

Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

std::string hexOf(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

}  // namespace cryptest
