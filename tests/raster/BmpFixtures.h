// SPDX-License-Identifier: Apache-2.0
// Small BMP files built in code, for the reader's tests and the fuzzer's seed files. Needs only
// the standard library and the platform's integer types.
#ifndef BMP_FIXTURES_H
#define BMP_FIXTURES_H

#include "OdaCommon.h"

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace bmpfix {

typedef std::vector<OdUInt8> Bytes;

inline void putLE(Bytes& out, OdUInt64 value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(OdUInt8(value >> (8 * i)));
}
inline void put16(Bytes& out, OdUInt32 value) {
  putLE(out, value, 2);
}
inline void put32(Bytes& out, OdUInt32 value) {
  putLE(out, value, 4);
}
// The little-endian value of bits / 8 bytes at `at`.
inline OdUInt32 loadValue(const Bytes& bytes, std::size_t at, int bits) {
  OdUInt32 value = 0;
  for (int i = 0; i < bits / 8; ++i) value |= OdUInt32(bytes[at + i]) << (8 * i);
  return value;
}
inline Bytes masks(std::initializer_list<OdUInt32> values) {
  Bytes out;
  for (OdUInt32 v : values) put32(out, v);
  return out;
}

// One BMP file. A header length below 16 gives the core header's fields, any other the 40-byte
// header's fields, cut to the length when it is shorter (as in short OS/2 2.x headers).
// headerExtra holds the header bytes after the first 40 (or, for a core header, after the first
// 12); the header is padded with zeros up to headerLength.
struct BmpFile {
  OdUInt32 headerLength = 40;
  OdInt32 width = 1;
  OdInt32 height = 1;
  OdUInt16 bitCount = 24;
  OdUInt32 compression = 0;
  OdInt32 xPelsPerMeter = 2835;
  OdInt32 yPelsPerMeter = 3780;
  Bytes headerExtra;
  Bytes colorTable;
  Bytes pixels;
  bool explicitOffset = false;
  OdUInt32 pixelDataOffset = 0;  // used when explicitOffset

  BmpFile& offset(OdUInt32 value) {
    explicitOffset = true;
    pixelDataOffset = value;
    return *this;
  }

  Bytes bytes() const {
    const bool core = headerLength < 16;
    Bytes header;
    if (core) {
      put16(header, OdUInt32(width));
      put16(header, OdUInt32(height));
      put16(header, 1);
      put16(header, bitCount);
    } else {
      put32(header, OdUInt32(width));
      put32(header, OdUInt32(height));
      put16(header, 1);
      put16(header, bitCount);
      put32(header, compression);
      put32(header, 0);
      put32(header, OdUInt32(xPelsPerMeter));
      put32(header, OdUInt32(yPelsPerMeter));
      put32(header, 0);
      put32(header, 0);
      if (header.size() + 4 > headerLength) header.resize(headerLength - 4);
    }
    header.insert(header.end(), headerExtra.begin(), headerExtra.end());
    while (header.size() + 4 < headerLength) header.push_back(0);

    const OdUInt32 fieldsEnd = OdUInt32(18 + header.size());
    const OdUInt32 dataAt =
        explicitOffset ? pixelDataOffset : OdUInt32(fieldsEnd + colorTable.size());
    Bytes out = {'B', 'M'};
    put32(out, OdUInt32(fieldsEnd + colorTable.size() + pixels.size()));
    put32(out, 0);
    put32(out, dataAt);
    put32(out, headerLength);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), colorTable.begin(), colorTable.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
  }
};

// A file of the given header fields, pixel bytes, colour table and header bytes past the first
// 40 (or 12).
inline BmpFile sized(OdUInt32 headerLength, OdInt32 width, OdInt32 height, OdUInt16 bitCount,
                     OdUInt32 compression = 0, Bytes pixels = {}, Bytes table = {},
                     Bytes extra = {}) {
  BmpFile file;
  file.headerLength = headerLength;
  file.width = width;
  file.height = height;
  file.bitCount = bitCount;
  file.compression = compression;
  file.pixels = std::move(pixels);
  file.colorTable = std::move(table);
  file.headerExtra = std::move(extra);
  return file;
}

// Bytes of an n-entry colour table whose entry i is (i, i + 1, i + 2, i + 3), or three bytes an
// entry for a core header.
inline Bytes rampPalette(OdUInt32 entries, OdUInt32 entrySize = 4) {
  Bytes out;
  for (OdUInt32 i = 0; i < entries; ++i)
    for (OdUInt32 k = 0; k < entrySize; ++k) out.push_back(OdUInt8(i + k));
  return out;
}

// Bytes 0, 1, 2, ... of the given length (pixel rows whose origin a test can tell).
inline Bytes counting(std::size_t length, OdUInt8 first = 0) {
  Bytes out(length);
  for (std::size_t i = 0; i < length; ++i) out[i] = OdUInt8(first + i);
  return out;
}

}  // namespace bmpfix

#endif  // BMP_FIXTURES_H
