// SPDX-License-Identifier: Apache-2.0
// A view that presents another image with its red and blue channels exchanged, so that a
// red-first image can be written blue first. It copies nothing in advance: rows are converted
// one at a time as they are asked for.
#ifndef EX_GI_RED_BLUE_SWAP_IMAGE_H
#define EX_GI_RED_BLUE_SWAP_IMAGE_H

#include "OdGiRasterImage.h"

class ExGiRedBlueSwapImage;
typedef OdSmartPtr<ExGiRedBlueSwapImage> ExGiRedBlueSwapImagePtr;

class ExGiRedBlueSwapImage : public OdGiRasterImage {
 public:
  // Sets the image that the view presents; call once, before any other operation. The view takes
  // no reference: the source must outlive it.
  void setSource(const OdGiRasterImage* pSource) { m_pSource = pSource; }
  const OdGiRasterImage* source() const { return m_pSource; }

  OdUInt32 imageWidth() const override { return m_pSource->imageWidth(); }
  OdUInt32 imageHeight() const override { return m_pSource->imageHeight(); }
  Units defaultResolution(double& xPelsPerUnit, double& yPelsPerUnit) const override {
    return m_pSource->defaultResolution(xPelsPerUnit, yPelsPerUnit);
  }
  OdUInt32 colorDepth() const override { return m_pSource->colorDepth(); }
  OdUInt32 paletteColorCount() const override { return m_pSource->paletteColorCount(); }
  ODCOLORREF transparentColor() const override { return m_pSource->transparentColor(); }
  ODCOLORREF paletteColor(OdUInt32 index) const override { return m_pSource->paletteColor(index); }
  // Four bytes per palette colour (at most 0x3FFFFFFF colours, so that the size fits 32 bits).
  OdUInt32 paletteByteSize() const override;
  // Each colour as blue, green, red and 0: paletteByteSize() bytes.
  void copyPaletteBytes(OdUInt8* pBytes) const override;
  OdUInt32 scanLineSize() const override { return m_pSource->scanLineSize(); }
  // Palette images: the source's rows unchanged. Others: each row with the source's red and blue
  // bytes exchanged in every pixel; the bytes after the pixels of a row are left as they were.
  void copyScanLines(OdUInt8* pBuffer, OdUInt32 firstLine, OdUInt32 numLines = 1) const override;
  // The source's rows for palette images (8 bits or less); null otherwise.
  const OdUInt8* scanLineData() const override;
  PixelLayout& describePixelFormat(PixelLayout& layout) const override;
  OdUInt32 scanLineAlignment() const override { return m_pSource->scanLineAlignment(); }
  ImageSource imageSource() const override { return m_pSource->imageSource(); }
  const OdString& sourceFileName() const override { return m_pSource->sourceFileName(); }
  TransparencyMode transparencyMode() const override { return m_pSource->transparencyMode(); }

 protected:
  ExGiRedBlueSwapImage() = default;
  ~ExGiRedBlueSwapImage() override = default;

 private:
  OdUInt32 paletteEntries() const;

  const OdGiRasterImage* m_pSource = nullptr;  // not owned
};

// A new view without a source, holding one reference. Raises "bad allocation" (std::bad_alloc)
// when the platform allocator gives no memory.
ExGiRedBlueSwapImagePtr newRedBlueSwapImage();

#endif  // EX_GI_RED_BLUE_SWAP_IMAGE_H
