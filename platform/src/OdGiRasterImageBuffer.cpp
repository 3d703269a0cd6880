// SPDX-License-Identifier: Apache-2.0
#include "OdGiRasterImageBuffer.h"

#include "RxObjectImpl.h"

#include <cstring>
#include <vector>

namespace {
// Keeps an image as one block of rows and one block of palette bytes, and makes such images either
// blank or cut out of another image. Both makers call allocate first, since it sets the size and
// the row storage that the later steps write into, and then fill in palette, layout and
// transparency. The reading methods serve copies or values out of those members and check their
// ranges in 64 bits.
bool isSupportedDepth(OdUInt32 depth) {
  return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

// The layout that an image of this depth reports: palette entries for depths up to 8, else the
// pixels themselves (blue lowest).
PixelLayout layoutForDepth(OdUInt32 depth) {
  PixelLayout layout;
  if (depth <= 8 || depth == 32) {
    layout.setBGRA();
  } else if (depth == 24) {
    layout.setBGR();
  } else if (depth == 16) {
    // Three fields of 5 bits, green from bit 5 and red from bit 10; bit 15 belongs to none of
    // them.
    layout.redShift = 10;
    layout.redWidth = 5;
    layout.greenShift = 5;
    layout.greenWidth = 5;
    layout.blueWidth = 5;
    layout.pixelBits = 16;
  }
  return layout;
}

// Copies `count` pixels of `depth` bits from pixel position `from` of src to position 0 of dst;
// bits of a byte are numbered from its high end, as rows of fewer than 8 bits per pixel lie.
void copyPixels(const OdUInt8* src, OdUInt64 from, OdUInt32 count, OdUInt32 depth, OdUInt8* dst) {
  if (depth % 8 == 0) {
    const size_t bytes = depth / 8;
    std::memcpy(dst, src + from * bytes, size_t(count) * bytes);
    return;
  }
  const OdUInt64 bits = OdUInt64(count) * depth;
  const OdUInt64 first = from * depth;
  // Depth 4, from 3, count 2: first is 12 and bits is 8, so source bits 12 to 19, the low half of
  // byte 1 and the high half of byte 2, become byte 0 of dst.
  for (OdUInt64 i = 0; i < bits; ++i) {
    const OdUInt64 s = first + i;
    const int bit = (src[s / 8] >> (7 - s % 8)) & 1;
    // Only set bits are written, so dst must hold zeros beforehand.
    if (bit) dst[i / 8] = OdUInt8(dst[i / 8] | (0x80 >> (i % 8)));
  }
}
}  // namespace

bool OdGiRasterImageBuffer::allocate(OdUInt32 width, OdUInt32 height, OdUInt32 depth) {
  const OdUInt64 row = calcBMPScanLineSize64(width, depth);
  const OdUInt64 total = row * height;  // row < 2^35, height < 2^32: no wrap in 64 bits
  // The row is tested as well as the total, because a height of 0 makes the total 0 for any width.
  // The members are set only after this test, so a refusal leaves the image as it was.
  if (row > 0xFFFFFFFFu || total > 0xFFFFFFFFu) return false;
  m_nWidth = width;
  m_nHeight = height;
  m_nDepth = depth;
  m_pixels.resize(OdUInt32(total));
  return true;
}

OdGiRasterImagePtr OdGiRasterImageBuffer::createBlank(OdUInt32 width, OdUInt32 height,
                                                      OdUInt32 depth) {
  if (!isSupportedDepth(depth)) return OdGiRasterImagePtr();
  OdSmartPtr<RxObjectImpl<OdGiRasterImageBuffer>> pImage(new RxObjectImpl<OdGiRasterImageBuffer>(),
                                                         kOdRxObjAttach);
  if (!pImage->allocate(width, height, depth)) return OdGiRasterImagePtr();
  if (depth <= 8) {
    const OdUInt32 colors = 1u << depth;
    pImage->m_palette.resize(colors * 4);
    OdUInt8* p = pImage->m_palette.asArrayPtr();
    for (OdUInt32 i = 0; i < colors; ++i) {
      // Spreads the greys evenly from black to white: at depth 4 entry 5 is 5 * 255 / 15 = 85, and
      // the last entry is 255 at each depth.
      const OdUInt8 grey = OdUInt8(i * 255 / (colors - 1));
      p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = grey;
    }
  }
  pImage->m_layout = layoutForDepth(depth);
  if (depth == 32) pImage->m_transparency = kTransparency8Bit;
  return OdGiRasterImagePtr(pImage.get());
}

OdGiRasterImagePtr OdGiRasterImageBuffer::createCrop(const OdGiRasterImage& source, OdUInt32 x,
                                                     OdUInt32 y, OdUInt32 width, OdUInt32 height) {
  const OdUInt32 depth = source.colorDepth();
  if (width == 0 || height == 0 || depth == 0) return OdGiRasterImagePtr();
  // Added in 64 bits: x = 0xFFFFFFFF with width 2 would wrap to 1 in 32 bits and pass as inside
  // the image.
  if (OdUInt64(x) + width > source.imageWidth() || OdUInt64(y) + height > source.imageHeight())
    return OdGiRasterImagePtr();
  // A row of the source as the source copies it, and at least as long as its pixels need.
  const OdUInt64 sourceRow = calcBMPScanLineSize64(source.imageWidth(), depth);
  const OdUInt64 rowBuffer = sourceRow > source.scanLineSize() ? sourceRow : source.scanLineSize();
  if (rowBuffer > 0xFFFFFFFFu) return OdGiRasterImagePtr();

  OdSmartPtr<RxObjectImpl<OdGiRasterImageBuffer>> pImage(new RxObjectImpl<OdGiRasterImageBuffer>(),
                                                         kOdRxObjAttach);
  if (!pImage->allocate(width, height, depth)) return OdGiRasterImagePtr();
  std::vector<OdUInt8> row(size_t(rowBuffer), 0);
  const OdUInt32 rowLength = pImage->scanLineSize();
  OdUInt8* pOut = pImage->m_pixels.asArrayPtr();
  for (OdUInt32 r = 0; r < height; ++r) {
    // The source is read one whole row at a time into the same buffer, so besides the result only
    // one source row is held in memory.
    source.copyScanLines(row.data(), y + r, 1);
    copyPixels(row.data(), x, width, depth, pOut + size_t(r) * rowLength);
  }
  // The palette is taken whole, even if the region uses few of its colors, because the copied
  // pixels still hold the source's indexes.
  pImage->m_palette.resize(source.paletteByteSize());
  if (!pImage->m_palette.isEmpty()) source.copyPaletteBytes(pImage->m_palette.asArrayPtr());
  pImage->m_units = source.defaultResolution(pImage->m_dXResolution, pImage->m_dYResolution);
  source.describePixelFormat(pImage->m_layout);
  pImage->m_transparency = source.transparencyMode();
  return OdGiRasterImagePtr(pImage.get());
}

OdGiRasterImage::Units OdGiRasterImageBuffer::defaultResolution(double& xPelsPerUnit,
                                                                double& yPelsPerUnit) const {
  xPelsPerUnit = m_dXResolution;
  yPelsPerUnit = m_dYResolution;
  return m_units;
}

ODCOLORREF OdGiRasterImageBuffer::paletteColor(OdUInt32 index) const {
  const OdUInt64 at = OdUInt64(index) * 4;
  // The offset is 64 bits wide, so an index such as 0x40000000 does not wrap to entry 0.
  if (at + 4 > m_palette.size()) odArrayThrowInvalidIndex();
  const OdUInt8* p = m_palette.getPtr() + at;
  // Entries lie blue first, while the result has red in its lowest byte: the bytes 10 20 30 00
  // (hex) give 0x00102030.
  return ODCOLORREF(p[2]) | (ODCOLORREF(p[1]) << 8) | (ODCOLORREF(p[0]) << 16) |
         (ODCOLORREF(p[3]) << 24);
}

void OdGiRasterImageBuffer::copyPaletteBytes(OdUInt8* pBytes) const {
  if (pBytes != nullptr && !m_palette.isEmpty())
    std::memcpy(pBytes, m_palette.getPtr(), m_palette.size());
}

void OdGiRasterImageBuffer::copyScanLines(OdUInt8* pBuffer, OdUInt32 firstLine,
                                          OdUInt32 numLines) const {
  // Asking for no lines succeeds before the checks, even with a null buffer or a first line past
  // the end.
  if (numLines == 0) return;
  const OdUInt64 row = scanLineSize();
  if (OdUInt64(firstLine) + numLines > m_nHeight ||
      (OdUInt64(firstLine) + numLines) * row > m_pixels.size() || pBuffer == nullptr)
    odArrayThrowInvalidIndex();
  std::memcpy(pBuffer, m_pixels.getPtr() + firstLine * row, size_t(numLines * row));
}

PixelLayout& OdGiRasterImageBuffer::describePixelFormat(PixelLayout& layout) const {
  layout = m_layout;
  return layout;
}
