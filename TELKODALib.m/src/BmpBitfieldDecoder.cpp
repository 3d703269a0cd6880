// SPDX-License-Identifier: Apache-2.0
#include "BmpBitfieldDecoder.h"

#include "BmpFormat.h"

#include <cstring>

namespace {
// Turns 16-bit or 32-bit pixels with channel masks into four-byte blue, green, red, alpha pixels.
// The masks become a shift and a scale per channel once, so the work per pixel is a mask, a shift
// and a multiplication, or a single table lookup for larger 16-bit images. checkBitfieldImage
// judges depth and mask count beforehand; convertBitfieldPixels then builds the layout from the
// palette, re-forms the image as 32-bit and runs blocks of rows from the input through
// convertRows.
const char* const kSource = "src/ExGiRasterImage";
const int kLineDepth = 624;
const int kLineMaskCount = 625;
const OdUInt32 kOutputBits = 8;
// Bytes of file rows read and converted at a time: small enough to stay in the cache between
// the read and the conversion.
const OdUInt32 kBlockBytes = 128 * 1024;

// The mask must not be 0, or the loop would never end; the channel constructor returns early for
// that case.
OdUInt32 lowestSetBit(OdUInt32 mask) {
  OdUInt32 shift = 0;
  while ((mask & 1u) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

OdUInt32 bitLength(OdUInt32 value) {
  OdUInt32 bits = 0;
  for (; value != 0; value >>= 1) ++bits;
  return bits;
}

// Converts `rows` rows of the file (fileRowLength bytes apart) at pSource into 32-bit rows at
// pDest.
void convertRows(const BmpBitfieldLayout& layout, const OdUInt8* pTable, const OdUInt8* pSource,
                 OdUInt32 fileRowLength, OdUInt32 depth, OdUInt8* pDest, OdUInt32 width,
                 OdUInt32 rows) {
  const OdUInt64 rowLength = OdUInt64(width) * 4;
  for (OdUInt32 y = 0; y < rows; ++y, pSource += fileRowLength, pDest += rowLength) {
    if (pTable != nullptr) {
      BmpBitfieldLayout::convertRow16ByTable(pTable, pSource, pDest, width);
    } else {
      layout.convertRow(pSource, depth, pDest, width);
    }
  }
}
}  // namespace

BmpBitfieldChannel::BmpBitfieldChannel(OdUInt32 channelMask) : mask(channelMask) {
  // An absent channel keeps shift 0 and scale 1, so extract gives 0 for every pixel.
  if (mask == 0) return;
  shift = lowestSetBit(mask);
  const OdUInt32 bits = bitLength(mask >> shift);
  if (bits > kOutputBits) {
    // A ten-bit mask 0x3FF00000 has shift 20, raised by 2 to 22, so its largest value comes out as
    // 255.
    shift += bits - kOutputBits;  // the top eight bits
  } else {
    // Mask 0x07E0 has shift 5 and leaves 63, so the scale is 255 / 63 = 4 and the channel's top is
    // 252. Rounding down keeps the product within eight bits.
    scale = 255u / (mask >> shift);
  }
}

BmpBitfieldLayout::BmpBitfieldLayout(const OdUInt8* pMaskBytes, OdUInt32 maskCount)
    : m_red(bmp::loadLE<OdUInt32>(pMaskBytes)),
      m_green(bmp::loadLE<OdUInt32>(pMaskBytes + 4)),
      m_blue(bmp::loadLE<OdUInt32>(pMaskBytes + 8)) {
  // The bytes at offset 12 are read only when a fourth mask exists.
  if (maskCount == bmp::kMaxMaskCount) {
    m_alpha = BmpBitfieldChannel(bmp::loadLE<OdUInt32>(pMaskBytes + 12));
    m_hasAlpha = m_alpha.mask != 0;
  }
}

void BmpBitfieldLayout::toBgra(OdUInt32 pixel, OdUInt8* pOut) const {
  pOut[0] = m_blue.extract(pixel);
  pOut[1] = m_green.extract(pixel);
  pOut[2] = m_red.extract(pixel);
  // Without a usable alpha mask the pixel is opaque; extracting with mask 0 would make it fully
  // transparent.
  pOut[3] = m_hasAlpha ? m_alpha.extract(pixel) : OdUInt8(255);
}

void BmpBitfieldLayout::convertRow(const OdUInt8* pSource, OdUInt32 depth, OdUInt8* pDest,
                                   OdUInt32 width) const {
  // For 32-bit pixels source and destination advance by the same four bytes, and each pixel is
  // loaded whole before its output is written, which is what makes conversion in place work.
  const OdUInt32 step = depth / 8;
  for (OdUInt32 x = 0; x < width; ++x, pSource += step, pDest += 4)
    toBgra(step == 2 ? bmp::loadLE<OdUInt16>(pSource) : bmp::loadLE<OdUInt32>(pSource), pDest);
}

void BmpBitfieldLayout::fillTable16(OdUInt8* pTable) const {
  for (OdUInt32 value = 0; value < kTableEntries; ++value) toBgra(value, pTable + 4 * value);
}

void BmpBitfieldLayout::convertRow16ByTable(const OdUInt8* pTable, const OdUInt8* pSource,
                                            OdUInt8* pDest, OdUInt32 width) {
  for (OdUInt32 x = 0; x < width; ++x, pSource += 2, pDest += 4)
    std::memcpy(pDest, pTable + 4 * OdUInt32(bmp::loadLE<OdUInt16>(pSource)), 4);
}

bool checkBitfieldImage(OdUInt32 depth, OdUInt32 maskCount) {
  const bool depthUsable = bmp::checkDepth(bmp::kCompressionBitFields, depth);
  if (!depthUsable) OdAssert("colorDepth == 16 || colorDepth == 32", kSource, kLineDepth);
  // A count above four is reported but still accepted by checkMasks; the layout then takes three
  // masks and no alpha.
  if (maskCount != bmp::kMinMaskCount && maskCount != bmp::kMaxMaskCount)
    OdAssert("bitmap.palette().numColors() == 3 || bitmap.palette().numColors() == 4", kSource,
             kLineMaskCount);
  return depthUsable && bmp::checkMasks(maskCount);
}

void convertBitfieldPixels(BmpInput& input, ExGiRasterImage& image, OdUInt32 fileRowLength,
                           OdUInt32 width, OdUInt32 height) {
  const OdUInt32 depth = image.m_nColorDepth;
  const OdUInt32 maskCount = image.palette().numColors();
  // Returns before anything in the image has changed.
  if (!bmp::checkDepth(bmp::kCompressionBitFields, depth) || !bmp::checkMasks(maskCount)) return;
  // The layout copies the masks out here because the palette holding them is cleared below.
  const BmpBitfieldLayout layout(image.palette().m_colorsData.getPtr(), maskCount);
  const OdUInt32 rowLength = width * 4;  // 32-bit rows need no padding; fits, checked by the caller

  image.m_nColorDepth = 32;
  image.m_transparencyMode = OdGiRasterImage::kTransparency8Bit;
  image.m_pixelData.clear();
  image.m_pixelData.resizeForOverwrite(rowLength * height);  // every byte written below
  image.m_palette.m_colorsData.clear();
  // The image is already a consistent empty one; going on with width 0 could divide by a zero row
  // length.
  if (height == 0 || width == 0) return;
  OdUInt8* pPixels = image.m_pixelData.asArrayPtr();

  // At least one row, however long: rows of 2000 bytes give 131072 / 2000 = 65 per block.
  const OdUInt32 blockRows = fileRowLength >= kBlockBytes ? 1 : kBlockBytes / fileRowLength;
  OdBinaryData block, table;
  if (depth == 16) {
    block.resizeForOverwrite(blockRows * fileRowLength);
    // Filling the table costs 65536 conversions, so it starts to pay at, say, 256 x 256 pixels;
    // below that the table stays empty and convertRows gets null.
    if (OdUInt64(width) * height >= BmpBitfieldLayout::kTableEntries) {
      table.resizeForOverwrite(BmpBitfieldLayout::kTableEntries * 4);
      layout.fillTable16(table.asArrayPtr());
    }
  }
  const OdUInt8* pTable = table.isEmpty() ? nullptr : table.getPtr();
  for (OdUInt32 y = 0; y < height;) {
    OdUInt32 rows = height - y < blockRows ? height - y : blockRows;
    const OdUInt64 shownRows = input.bytesShown() / fileRowLength;
    // Never below one row, so the loop advances even when the input shows nothing.
    if (shownRows < rows) rows = shownRows > 1 ? OdUInt32(shownRows) : 1;
    OdUInt8* pDest = pPixels + OdUInt64(y) * rowLength;
    // 32-bit file rows have the image's row length: read in place and convert there.
    OdUInt8* pSource = depth == 16 ? block.asArrayPtr() : pDest;
    // A block that the length showed but the stream does not hold goes a row a request, so the
    // stream's error comes from the row it falls in.
    if (rows > 1 && !input.readShown(pSource, OdUInt64(rows) * fileRowLength)) rows = 1;
    // Also reached after a failed block read: just this row is read and converted, and the next
    // pass sizes its block afresh.
    if (rows == 1) input.read(pSource, fileRowLength);
    convertRows(layout, pTable, pSource, fileRowLength, depth, pDest, width, rows);
    y += rows;
  }
}
