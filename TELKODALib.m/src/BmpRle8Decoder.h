// RLE8 pixel data: one byte per pixel; the column stops at the row length.
#ifndef BMP_RLE8_DECODER_H
#define BMP_RLE8_DECODER_H

#include "BmpDataCursor.h"

// A byte is stored only when its column is below the row length and its row below the height;
// the part of an encoded run past the row end is dropped and the column stays at the row end.
class BmpRle8Decoder {
 public:
  BmpRle8Decoder(OdUInt8* pPixels, OdUInt32 rowLength, OdUInt32 height);

  void decode(BmpDataCursor& in);

  void encodedRun(OdUInt32 count, BmpDataCursor& in) { fill(count, in.next()); }
  void endOfLine();
  void delta(OdUInt32 dx, OdUInt32 dy);
  void absoluteRun(OdUInt32 count, BmpDataCursor& in);

 private:
  // The longest code: an escape, an absolute run of 255 bytes and its pad byte.
  static const OdUInt32 kLongestCode = 2 + 255 + 1;

  // Decodes codes straight from the cursor's bytes while a whole code is surely at hand; gives
  // true at the end of the bitmap.
  bool decodeAtHand(BmpDataCursor& in);
  // Bytes that fit the current row from the column on, at most count.
  OdUInt64 storable(OdUInt64 count) const {
    if (m_y >= m_height || m_x >= m_rowLength) return 0;
    return count < m_rowLength - m_x ? count : m_rowLength - m_x;
  }
  OdUInt8* at() const { return m_pPixels + m_y * m_rowLength + m_x; }
  void fill(OdUInt32 count, OdUInt8 value);

  OdUInt8* const m_pPixels;
  const OdUInt64 m_rowLength;
  const OdUInt64 m_height;
  OdUInt64 m_x = 0;
  OdUInt64 m_y = 0;
};

#endif  // BMP_RLE8_DECODER_H
