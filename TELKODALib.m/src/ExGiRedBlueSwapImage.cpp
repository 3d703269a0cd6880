// SPDX-License-Identifier: Apache-2.0
#include "ExGiRedBlueSwapImage.h"

#include "OdArray.h"
#include "RxObjectImpl.h"

#include <cstring>

namespace {
// Colours whose four bytes still fit a 32-bit size.
const OdUInt32 kMaxPaletteEntries = 0x3FFFFFFFu;

// Copies `pixels` pixels of `bytesPerPixel` bytes from in to out, exchanging the bytes at
// positions r and b of every pixel.
void swapRow(const OdUInt8* in, OdUInt8* out, OdUInt32 pixels, OdUInt32 bytesPerPixel, OdUInt32 r,
             OdUInt32 b) {
  const bool outer = (r == 0 && b == 2) || (r == 2 && b == 0);
  if (outer && bytesPerPixel == 3) {
    for (OdUInt32 i = 0; i < pixels; ++i, in += 3, out += 3) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
    return;
  }
  if (outer && bytesPerPixel == 4) {
    for (OdUInt32 i = 0; i < pixels; ++i, in += 4, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = in[3];
    }
    return;
  }
  for (OdUInt32 i = 0; i < pixels; ++i, in += bytesPerPixel, out += bytesPerPixel) {
    std::memcpy(out, in, bytesPerPixel);
    out[b] = in[r];
    out[r] = in[b];
  }
}

// The swapped layout for a source layout with 8-bit red, green and blue: red and blue change
// places, alpha (if any) stays in the top byte.
bool swappedLayout(const PixelLayout& s, PixelLayout& out) {
  if (s.redWidth != 8 || s.greenWidth != 8 || s.blueWidth != 8 || s.greenShift != 8) return false;
  bool alpha;
  if (s.pixelBits == 24) {
    alpha = false;
  } else if (s.pixelBits == 32 && s.alphaShift == 24 && s.alphaWidth == 8) {
    alpha = true;
  } else {
    return false;
  }
  if (s.redShift == 0 && s.blueShift == 16) {
    alpha ? out.setBGRA() : out.setBGR();
    return true;
  }
  if (s.redShift == 16 && s.blueShift == 0) {
    alpha ? out.setRGBA() : out.setRGB();
    return true;
  }
  return false;
}
}  // namespace

ExGiRedBlueSwapImagePtr newRedBlueSwapImage() {
  return RxObjectImpl<ExGiRedBlueSwapImage>::createObject();
}

OdUInt32 ExGiRedBlueSwapImage::paletteEntries() const {
  const OdUInt32 n = paletteColorCount();
  return n > kMaxPaletteEntries ? kMaxPaletteEntries : n;
}

OdUInt32 ExGiRedBlueSwapImage::paletteByteSize() const {
  return 4 * paletteEntries();
}

void ExGiRedBlueSwapImage::copyPaletteBytes(OdUInt8* pBytes) const {
  if (pBytes == nullptr) return;
  // The count is taken once, so exactly paletteByteSize() bytes are written.
  const OdUInt32 n = paletteEntries();
  for (OdUInt32 i = 0; i < n; ++i, pBytes += 4) {
    const ODCOLORREF c = paletteColor(i);
    pBytes[0] = OdUInt8(c >> 16);
    pBytes[1] = OdUInt8(c >> 8);
    pBytes[2] = OdUInt8(c);
    pBytes[3] = 0;
  }
}

void ExGiRedBlueSwapImage::copyScanLines(OdUInt8* pBuffer, OdUInt32 firstLine,
                                         OdUInt32 numLines) const {
  const OdUInt32 depth = m_pSource->colorDepth();
  if (depth <= 8) {
    m_pSource->copyScanLines(pBuffer, firstLine, numLines);
    return;
  }
  const OdUInt32 rowLength = m_pSource->scanLineSize();
  const OdUInt32 bytesPerPixel = depth / 8;
  // The source's layout is asked once for red and once for blue, each answer with its reports.
  PixelLayout forRed, forBlue;
  m_pSource->describePixelFormat(forRed);
  m_pSource->describePixelFormat(forBlue);
  if (numLines == 0) return;
  // A position outside the pixel is not recognised and counts as 0; blue is not recognised
  // where it equals red.
  const OdUInt32 red = forRed.redShift / 8, blue = forBlue.blueShift / 8;
  const OdUInt32 r = red < bytesPerPixel ? red : 0;
  const OdUInt32 b = (blue < bytesPerPixel && blue != red) ? blue : 0;
  // Never more pixels than a row holds, whatever the source reports.
  OdUInt32 pixels = m_pSource->imageWidth();
  if (pixels > rowLength / bytesPerPixel) pixels = rowLength / bytesPerPixel;

  OdBinaryData work;
  work.resize(rowLength);
  OdUInt8* pWork = work.asArrayPtr();
  for (OdUInt32 j = 0; j < numLines; ++j) {
    m_pSource->copyScanLines(pWork, firstLine + j, 1);
    swapRow(pWork, pBuffer + size_t(j) * rowLength, pixels, bytesPerPixel, r, b);
  }
}

const OdUInt8* ExGiRedBlueSwapImage::scanLineData() const {
  return m_pSource->colorDepth() <= 8 ? m_pSource->scanLineData() : nullptr;
}

PixelLayout& ExGiRedBlueSwapImage::describePixelFormat(PixelLayout& layout) const {
  layout.clear();
  PixelLayout sourceLayout;
  m_pSource->describePixelFormat(sourceLayout);
  if (!swappedLayout(sourceLayout, layout)) layout.clear();
  return layout;
}
