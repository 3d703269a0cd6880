// SPDX-License-Identifier: Apache-2.0
#include "BmpRle24Decoder.h"

#include "BmpRunLengthCodes.h"

#include <cstring>

BmpRle24Decoder::BmpRle24Decoder(OdUInt8* pPixels, OdUInt32 rowLength, OdUInt32 width,
                                 OdUInt32 height)
    : BmpRunPosition(height), m_pPixels(pPixels), m_rowLength(rowLength), m_width(width) {}

void BmpRle24Decoder::decode(BmpDataCursor& in) {
  bmp::decodeRunLengthCodes(in, *this);
}

OdUInt64 BmpRle24Decoder::storable(OdUInt64 count) const {
  // Tested before the subtraction below, which is unsigned and would wrap once the column is past
  // the width.
  if (m_y >= m_height || m_x >= m_width) return 0;
  return count < m_width - m_x ? count : m_width - m_x;
}

void BmpRle24Decoder::encodedRun(OdUInt32 count, BmpDataCursor& in) {
  OdUInt8 pixel[kPixelBytes];
  // Read even when no pixel fits, so that the cursor still ends at the next code.
  in.read(pixel, kPixelBytes);
  const OdUInt64 n = storable(count);
  if (n != 0) {
    OdUInt8* pTo = at();
    for (OdUInt64 i = 0; i < n; ++i, pTo += kPixelBytes) std::memcpy(pTo, pixel, kPixelBytes);
  }
  m_x += n;
}

// count triples (3 x count bytes), padded to a 16-bit boundary.
void BmpRle24Decoder::absoluteRun(OdUInt32 count, BmpDataCursor& in) {
  const OdUInt64 n = storable(count);
  if (n != 0) in.read(at(), n * kPixelBytes);
  // 3 x count is odd just when count is, hence the pad term. With count 5 and 2 storable, 6 bytes
  // are read and 9 + 1 skipped, 16 in all.
  in.skip((count - n) * kPixelBytes + (count & 1));
  m_x += count;
}
