// SPDX-License-Identifier: Apache-2.0
// RLE4 pixel data: two pixels per byte, high half first.
#ifndef BMP_RLE4_DECODER_H
#define BMP_RLE4_DECODER_H

#include "BmpDataCursor.h"
#include "BmpRunPosition.h"

// The pixel position (the column) runs on past the row end into the next row's bytes; only the
// end of the whole pixel array stops storing. A pixel at an even position sets its byte to the
// pixel in the high half (the low half 0); one at an odd position is combined into the low half.
// A delta moves by whole pixels, so an odd dx changes the half.
class BmpRle4Decoder : public BmpRunPosition {
 public:
  BmpRle4Decoder(OdUInt8* pPixels, OdUInt32 rowLength, OdUInt32 height);

  void decode(BmpDataCursor& in);

  void encodedRun(OdUInt32 count, BmpDataCursor& in);
  void absoluteRun(OdUInt32 count, BmpDataCursor& in);

 private:
  void put(OdUInt8 value);

  OdUInt8* const m_pPixels;
  const OdUInt64 m_rowLength;
  const OdUInt64 m_total;
};

#endif  // BMP_RLE4_DECODER_H
