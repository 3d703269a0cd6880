#include "BmpBitfieldDecoder.h"

#include "BmpFormat.h"

#include <cstring>

namespace {
const char* const kSource = "src/ExGiRasterImage";
const int kLineDepth = 624;
const int kLineMaskCount = 625;

OdUInt32 lowestSetBit(OdUInt32 mask) {
  OdUInt32 shift = 0;
  while ((mask & 1u) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}
}  // namespace

BmpBitfieldChannel::BmpBitfieldChannel(OdUInt32 channelMask) : mask(channelMask) {
  if (mask != 0) {
    shift = lowestSetBit(mask);
    scale = 255u / (mask >> shift);
  }
}

BmpBitfieldLayout::BmpBitfieldLayout(const OdUInt8* pMaskBytes, OdUInt32 maskCount)
    : m_red(bmp::loadLE<OdUInt32>(pMaskBytes)),
      m_green(bmp::loadLE<OdUInt32>(pMaskBytes + 4)),
      m_blue(bmp::loadLE<OdUInt32>(pMaskBytes + 8)) {
  if (maskCount == bmp::kMaxMaskCount) {
    m_alpha = BmpBitfieldChannel(bmp::loadLE<OdUInt32>(pMaskBytes + 12));
    m_hasAlpha = m_alpha.mask != 0;
  }
}

void BmpBitfieldLayout::toBgra(OdUInt32 pixel, OdUInt8* pOut) const {
  pOut[0] = m_blue.extract(pixel);
  pOut[1] = m_green.extract(pixel);
  pOut[2] = m_red.extract(pixel);
  pOut[3] = m_hasAlpha ? m_alpha.extract(pixel) : OdUInt8(255);
}

void BmpBitfieldLayout::convertRow(const OdUInt8* pSource, OdUInt32 depth, OdUInt8* pDest,
                                   OdUInt32 width) const {
  const OdUInt32 step = depth / 8;
  for (OdUInt32 x = 0; x < width; ++x, pSource += step, pDest += 4)
    toBgra(step == 2 ? bmp::loadLE<OdUInt16>(pSource) : bmp::loadLE<OdUInt32>(pSource), pDest);
}

void BmpBitfieldLayout::convertRows16ByTable(const OdUInt8* pSource, OdUInt32 sourceRowLength,
                                             OdUInt8* pDest, OdUInt32 width,
                                             OdUInt32 height) const {
  OdBinaryData table;
  table.resizeForOverwrite(kTableEntries * 4);
  OdUInt8* pTable = table.asArrayPtr();
  for (OdUInt32 value = 0; value < kTableEntries; ++value) toBgra(value, pTable + 4 * value);
  for (OdUInt32 y = 0; y < height; ++y, pSource += sourceRowLength) {
    const OdUInt8* pFrom = pSource;
    for (OdUInt32 x = 0; x < width; ++x, pFrom += 2, pDest += 4)
      std::memcpy(pDest, pTable + 4 * OdUInt32(bmp::loadLE<OdUInt16>(pFrom)), 4);
  }
}

bool checkBitfieldImage(OdUInt32 depth, OdUInt32 maskCount) {
  const bool depthUsable = bmp::checkDepth(bmp::kCompressionBitFields, depth);
  if (!depthUsable) OdAssert("colorDepth == 16 || colorDepth == 32", kSource, kLineDepth);
  if (maskCount != bmp::kMinMaskCount && maskCount != bmp::kMaxMaskCount)
    OdAssert("bitmap.palette().numColors() == 3 || bitmap.palette().numColors() == 4", kSource,
             kLineMaskCount);
  return depthUsable && bmp::checkMasks(maskCount);
}

void convertBitfieldPixels(OdStreamBuf& stream, ExGiRasterImage& image, OdUInt32 fileRowLength,
                           OdUInt32 width, OdUInt32 height) {
  const OdUInt32 depth = image.m_nColorDepth;
  const OdUInt32 maskCount = image.palette().numColors();
  if (!bmp::checkDepth(bmp::kCompressionBitFields, depth) || !bmp::checkMasks(maskCount)) return;
  const BmpBitfieldLayout layout(image.palette().m_colorsData.getPtr(), maskCount);
  const OdUInt32 fileBytes = fileRowLength * height;  // checked by the caller
  const OdUInt32 rowLength = width * 4;               // 32-bit rows need no padding

  OdBinaryData source16;
  if (depth == 16) {
    source16.resizeForOverwrite(fileBytes);
    stream.getBytes(source16.asArrayPtr(), fileBytes);
  }
  image.m_nColorDepth = 32;
  image.m_transparencyMode = OdGiRasterImage::kTransparency8Bit;
  image.m_pixelData.clear();
  image.m_pixelData.resizeForOverwrite(rowLength * height);  // every byte written below
  OdUInt8* pPixels = image.m_pixelData.asArrayPtr();
  const OdUInt8* pSource = pPixels;
  if (depth == 16) {
    pSource = source16.getPtr();
  } else {
    stream.getBytes(pPixels, fileBytes);
  }
  if (depth == 16 && OdUInt64(width) * height >= BmpBitfieldLayout::kTableEntries) {
    layout.convertRows16ByTable(pSource, fileRowLength, pPixels, width, height);
  } else {
    for (OdUInt32 y = 0; y < height; ++y)
      layout.convertRow(pSource + OdUInt64(y) * fileRowLength, depth,
                        pPixels + OdUInt64(y) * rowLength, width);
  }
  image.m_palette.m_colorsData.clear();
}
