// SPDX-License-Identifier: Apache-2.0
#include "BmpRle4Decoder.h"

#include "BmpRunLengthCodes.h"

BmpRle4Decoder::BmpRle4Decoder(OdUInt8* pPixels, OdUInt32 rowLength, OdUInt32 height)
    : BmpRunPosition(height),
      m_pPixels(pPixels),
      m_rowLength(rowLength),
      m_total(OdUInt64(rowLength) * height) {}

void BmpRle4Decoder::decode(BmpDataCursor& in) {
  bmp::decodeRunLengthCodes(in, *this);
}

void BmpRle4Decoder::put(OdUInt8 value) {
  const OdUInt64 offset = m_y * m_rowLength + m_x / 2;
  if (offset < m_total) {
    OdUInt8& byte = m_pPixels[offset];
    byte = (m_x & 1) ? OdUInt8(byte | value) : OdUInt8(value << 4);
  }
  ++m_x;
}

// Pixel k of the run takes the colour byte's high half when k is even, the low half when odd.
void BmpRle4Decoder::encodedRun(OdUInt32 count, BmpDataCursor& in) {
  const OdUInt8 colours = in.next();
  for (OdUInt32 k = 0; k < count; ++k) put(k & 1 ? colours & 0x0F : colours >> 4);
}

// count pixels in (count + 1) / 2 bytes, padded to a 16-bit boundary.
void BmpRle4Decoder::absoluteRun(OdUInt32 count, BmpDataCursor& in) {
  const OdUInt32 bytes = (count + 1) / 2;
  for (OdUInt32 i = 0; i < bytes; ++i) {
    const OdUInt8 pair = in.next();
    put(pair >> 4);
    if (2 * i + 1 < count) put(pair & 0x0F);
  }
  if (bytes & 1) in.skip(1);
}
