// SPDX-License-Identifier: Apache-2.0
// Bit-field BMP pixel data: 16-bit or 32-bit pixels whose channels the colour table's masks
// describe, turned into 32-bit blue, green, red, alpha pixels.
#ifndef BMP_BITFIELD_DECODER_H
#define BMP_BITFIELD_DECODER_H

#include "BmpInput.h"
#include "ExGiRasterImage.h"

// One channel: value = ((pixel AND mask) >> shift) x scale, low eight bits. For a mask of up to
// eight bits the shift is that of its lowest set bit and the scale 255 / (mask >> shift) in
// integer division, so a 5-bit channel at its top gives 248. A wider mask gives its top eight
// bits: the shift also drops the bits below them, and the scale is 1.
struct BmpBitfieldChannel {
  OdUInt32 mask = 0;
  OdUInt32 shift = 0;
  OdUInt32 scale = 1;

  explicit BmpBitfieldChannel(OdUInt32 channelMask = 0);
  OdUInt8 extract(OdUInt32 pixel) const { return OdUInt8(((pixel & mask) >> shift) * scale); }
};

// The masks of a bit-field image, read from its colour table: red, green, blue and, with exactly
// four entries and when not 0, alpha.
class BmpBitfieldLayout {
 public:
  static const OdUInt32 kTableEntries = 65536;  // every 16-bit pixel value

  BmpBitfieldLayout(const OdUInt8* pMaskBytes, OdUInt32 maskCount);

  // The four output bytes of one pixel value: blue, green, red, alpha.
  void toBgra(OdUInt32 pixel, OdUInt8* pOut) const;
  // Converts width pixels of depth bits (16 or 32) at pSource into 4-byte pixels at pDest; the
  // two may be the same row for 32-bit pixels.
  void convertRow(const OdUInt8* pSource, OdUInt32 depth, OdUInt8* pDest, OdUInt32 width) const;
  // Fills a table of kTableEntries x 4 bytes with the output of every 16-bit value; cheaper than
  // convertRow once an image has more pixels than the table has entries.
  void fillTable16(OdUInt8* pTable) const;
  static void convertRow16ByTable(const OdUInt8* pTable, const OdUInt8* pSource, OdUInt8* pDest,
                                  OdUInt32 width);

 private:
  BmpBitfieldChannel m_red, m_green, m_blue, m_alpha;
  bool m_hasAlpha = false;
};

// Reports what makes bit-field data unusable: a depth other than 16 or 32, a mask count other
// than 3 or 4. Gives whether the data can be converted (fewer than three masks cannot).
bool checkBitfieldImage(OdUInt32 depth, OdUInt32 maskCount);

// Reads the bit-field pixel data (fileRowLength x height bytes, rows in file order) from the
// input's current position and leaves the image a 32-bit image (transparency mode 2) with those
// pixels converted and no palette. The image's palette holds the masks; the caller has passed
// checkBitfieldImage and checked that the 32-bit pixel bytes fit 32-bit sizes. The data is read
// and converted in blocks of rows where the input shows the whole block (else a row at a time):
// 32-bit rows straight into the image's own pixel bytes and converted in place, 16-bit rows
// through one block buffer. A stream error passes to the caller.
void convertBitfieldPixels(BmpInput& input, ExGiRasterImage& image, OdUInt32 fileRowLength,
                           OdUInt32 width, OdUInt32 height);

#endif  // BMP_BITFIELD_DECODER_H
