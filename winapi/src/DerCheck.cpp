// SPDX-License-Identifier: Apache-2.0
#include "DerCheck.h"

namespace telkoda::winapi {

std::size_t outerTlvLength(const BYTE* data, std::size_t size, BYTE expectedTag, HRESULT& error) {
  // Preset for the returns below that find the input cut short.
  error = CRYPT_E_ASN1_EOD;
  if (data == nullptr || size < 2) return 0;
  if (data[0] != expectedTag) {
    error = CRYPT_E_ASN1_BADTAG;
    return 0;
  }
  std::size_t header = 2;
  std::uint64_t length = data[1];
  if (length == 0x80) {  // indefinite length: BER, allowed for messages
    error = CRYPT_E_ASN1_BADTAG;
    return size;
  }
  if (length > 0x80) {
    const std::size_t count = length & 0x7F;
    if (count > 4) {
      error = CRYPT_E_ASN1_LARGE;
      return 0;
    }
    if (size < 2 + count) return 0;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | data[2 + i];
    header += count;
  }
  // Subtracting cannot wrap, since size was checked to cover the header.
  if (length > size - header) return 0;
  return header + static_cast<std::size_t>(length);
}

}  // namespace telkoda::winapi
