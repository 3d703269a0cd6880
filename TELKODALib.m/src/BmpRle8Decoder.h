// SPDX-License-Identifier: Apache-2.0
// RLE8 pixel data: one byte per pixel; the column stops at the row length.
#ifndef BMP_RLE8_DECODER_H
#define BMP_RLE8_DECODER_H

#include "BmpDataCursor.h"
#include "BmpRunPosition.h"

#include <cstring>

// A byte is stored only when its column is below the row length and its row below the height;
// the part of an encoded run past the row end is dropped and the column stays at the row end.
class BmpRle8Decoder : public BmpRunPosition {
 public:
  BmpRle8Decoder(OdUInt8* pPixels, OdUInt32 rowLength, OdUInt32 height);

  void decode(BmpDataCursor& in);

  void encodedRun(OdUInt32 count, BmpDataCursor& in) { fill(count, in.next()); }
  void absoluteRun(OdUInt32 count, BmpDataCursor& in);

 private:
  // The longest code: an escape, an absolute run of 255 bytes and its pad byte.
  static const OdUInt32 kLongestCode = 2 + 255 + 1;

  // Short runs are stored as one fixed-size window of kWindow bytes: the bytes past the run are
  // junk until the next code overwrites them, and are zeroed when the row's codes end there. The
  // pixel bytes therefore start out zeroed.
  static const OdUInt32 kWindow = 64;

  // Decodes codes straight from the cursor's bytes while a whole code is surely at hand; gives
  // true at the end of the bitmap. Leaves no junk behind.
  bool decodeAtHand(BmpDataCursor& in);
  // Stores a window at pTo: the value (an encoded run) or the bytes at pLiteral (an absolute run,
  // whose window lies within the longest code).
  static void storeWindow(OdUInt8* pTo, const OdUInt8* pLiteral, OdUInt8 value, bool encoded);
  // Zeroes the junk that windows left past the column.
  void clearJunk() {
    if (m_junkEnd > m_x) std::memset(at(), 0, size_t(m_junkEnd - m_x));
    m_junkEnd = 0;
  }
  // Bytes that fit the current row from the column on, at most count.
  OdUInt64 storable(OdUInt64 count) const {
    if (m_y >= m_height || m_x >= m_rowLength) return 0;
    return count < m_rowLength - m_x ? count : m_rowLength - m_x;
  }
  OdUInt8* at() const { return m_pPixels + m_y * m_rowLength + m_x; }
  void fill(OdUInt32 count, OdUInt8 value);

  OdUInt8* const m_pPixels;
  const OdUInt64 m_rowLength;
  OdUInt64 m_junkEnd = 0;  // bytes from m_x to here in row m_y hold junk
};

#endif  // BMP_RLE8_DECODER_H
