// SPDX-License-Identifier: Apache-2.0
#include "ExGiRasterImage.h"

#include "RxObjectImpl.h"

#include <cstring>

namespace {
// Fixed report locations of the image's checks.
const int kLineEntryIndex = 118;
const int kLineUnknownDepth = 1432;
const int kLineNullSource = 1478;

// A bounds-tested read of byte `position` of the palette; positions are computed in 64 bits so
// that a huge entry index cannot wrap back into the table.
OdUInt8 paletteByte(const OdBinaryData& bytes, OdUInt64 position) {
  if (position >= bytes.size()) odArrayThrowInvalidIndex();
  return bytes.getPtr()[position];
}
}  // namespace

void ExGiRasterImage::Palette::entryAt(OdUInt32 nIndex, OdUInt8& blue, OdUInt8& green, OdUInt8& red,
                                       OdUInt8* pFourth) const {
  if (nIndex >= m_colorsData.size())
    OdAssert("nIndex < m_colorsData.size()", "PrivateInterfaces/ExGiRasterImage", kLineEntryIndex);
  const OdUInt64 at = OdUInt64(nIndex) * 4;
  blue = paletteByte(m_colorsData, at);
  green = paletteByte(m_colorsData, at + 1);
  red = paletteByte(m_colorsData, at + 2);
  if (pFourth != nullptr) *pFourth = paletteByte(m_colorsData, at + 3);
}

ExGiRasterImagePtr newRasterImage() {
  return RxObjectImpl<ExGiRasterImage>::createObject();
}

void ExGiRasterImage::copyValuesFrom(const ExGiRasterImage& source) {
  m_nWidth = source.m_nWidth;
  m_nHeight = source.m_nHeight;
  m_nColorDepth = source.m_nColorDepth;
  m_dXResolution = source.m_dXResolution;
  m_dYResolution = source.m_dYResolution;
  m_units = source.m_units;
  // Shared, not copied: the first write through either image copies the buffer.
  m_pixelData = source.m_pixelData;
  m_palette.m_colorsData = source.m_palette.m_colorsData;
  m_imageSource = source.m_imageSource;
  m_sourceFileName = source.m_sourceFileName;
  m_transparencyMode = source.m_transparencyMode;
}

OdRxObjectPtr ExGiRasterImage::clone() const {
  ExGiRasterImagePtr pCopy = newRasterImage();
  pCopy->copyValuesFrom(*this);
  return OdRxObjectPtr(pCopy.get());
}

void ExGiRasterImage::copyFrom(const OdRxObject* pSource) {
  if (pSource == nullptr) {
    OdAssert("pFrom", "src/ExGiRasterImage", kLineNullSource);
    return;
  }
  // The image has no runtime class of its own, so the class is told by the C++ type.
  const ExGiRasterImage* pFrom = dynamic_cast<const ExGiRasterImage*>(pSource);
  if (pFrom == nullptr) throw OdError_NotThatKindOfClass(pSource->isA(), isA());
  if (pFrom != this) copyValuesFrom(*pFrom);
}

OdGiRasterImage::Units ExGiRasterImage::defaultResolution(double& xPelsPerUnit,
                                                          double& yPelsPerUnit) const {
  xPelsPerUnit = m_dXResolution;
  yPelsPerUnit = m_dYResolution;
  return m_units;
}

ODCOLORREF ExGiRasterImage::paletteColor(OdUInt32 index) const {
  OdUInt8 blue = 0, green = 0, red = 0, fourth = 0;
  m_palette.entryAt(index, blue, green, red, &fourth);
  return ODCOLORREF(red) | (ODCOLORREF(green) << 8) | (ODCOLORREF(blue) << 16) |
         (ODCOLORREF(fourth) << 24);
}

void ExGiRasterImage::copyPaletteBytes(OdUInt8* pBytes) const {
  const OdUInt32 n = m_palette.m_colorsData.size();
  if (n != 0 && pBytes != nullptr) std::memcpy(pBytes, m_palette.m_colorsData.getPtr(), n);
}

void ExGiRasterImage::copyScanLines(OdUInt8* pBuffer, OdUInt32 firstLine, OdUInt32 numLines) const {
  if (numLines == 0) return;
  // Checked in 64 bits: a request that wraps 32-bit products must not reach other memory.
  const OdUInt64 row = scanLineSize();
  const OdUInt64 end = OdUInt64(firstLine) + numLines;
  if (pBuffer == nullptr || end > m_nHeight || end * row > m_pixelData.size())
    odArrayThrowInvalidIndex();
  std::memcpy(pBuffer, m_pixelData.getPtr() + firstLine * row, size_t(numLines * row));
}

PixelLayout& ExGiRasterImage::describePixelFormat(PixelLayout& layout) const {
  layout.clear();
  if (paletteColorCount() != 0) {
    layout.setBGRA();  // the palette entries: blue, green, red, fourth byte as alpha
  } else if (m_nColorDepth == 16) {
    layout.redShift = 10;
    layout.redWidth = 5;
    layout.greenShift = 5;
    layout.greenWidth = 5;
    layout.blueShift = 0;
    layout.blueWidth = 5;
    layout.pixelBits = 16;
  } else if (m_nColorDepth == 24) {
    layout.setBGR();
  } else if (m_nColorDepth == 32) {
    layout.setBGRA();
  } else {
    OdAssert("Invalid Execution.", "src/ExGiRasterImage", kLineUnknownDepth);
  }
  return layout;
}
