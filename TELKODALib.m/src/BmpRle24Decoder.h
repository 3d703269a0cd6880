// SPDX-License-Identifier: Apache-2.0
// RLE24 pixel data (OS/2 2.x): runs of one blue, green, red triple, absolute runs of triples.
#ifndef BMP_RLE24_DECODER_H
#define BMP_RLE24_DECODER_H

#include "BmpDataCursor.h"
#include "BmpRunPosition.h"

// A pixel is stored only inside the image's width and height; the column stops at the width, and
// the part of a run past it is read and dropped.
class BmpRle24Decoder : public BmpRunPosition {
 public:
  BmpRle24Decoder(OdUInt8* pPixels, OdUInt32 rowLength, OdUInt32 width, OdUInt32 height);

  void decode(BmpDataCursor& in);

  void encodedRun(OdUInt32 count, BmpDataCursor& in);
  void absoluteRun(OdUInt32 count, BmpDataCursor& in);

 private:
  static const OdUInt32 kPixelBytes = 3;

  // Pixels that fit the current row from the column on, at most count.
  OdUInt64 storable(OdUInt64 count) const;
  OdUInt8* at() const { return m_pPixels + m_y * m_rowLength + m_x * kPixelBytes; }

  OdUInt8* const m_pPixels;
  const OdUInt64 m_rowLength;
  const OdUInt64 m_width;
};

#endif  // BMP_RLE24_DECODER_H
