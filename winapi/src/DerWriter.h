// SPDX-License-Identifier: Apache-2.0
// The stand-in's one writer of DER elements: a tag, its length in definite form, its content.
#ifndef TELKODA_WINAPI_DERWRITER_H
#define TELKODA_WINAPI_DERWRITER_H

#include <cstddef>
#include <vector>

namespace telkoda::winapi {

// Appends one element: `tag`, the length of `n` content bytes (short form below 0x80, else the
// long form with the fewest bytes), then the content.
inline void appendTlv(std::vector<unsigned char>& out, unsigned char tag, const unsigned char* data,
                      std::size_t n) {
  out.push_back(tag);
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else {
    unsigned char bytes[sizeof(std::size_t)];
    int count = 0;
    for (std::size_t v = n; v != 0; v >>= 8) bytes[count++] = static_cast<unsigned char>(v & 0xFF);
    out.push_back(static_cast<unsigned char>(0x80 | count));
    while (count > 0) out.push_back(bytes[--count]);
  }
  if (n != 0) out.insert(out.end(), data, data + n);
}

inline void appendTlv(std::vector<unsigned char>& out, unsigned char tag,
                      const std::vector<unsigned char>& content) {
  appendTlv(out, tag, content.data(), content.size());
}

}  // namespace telkoda::winapi

#endif
