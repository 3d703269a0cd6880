// SPDX-License-Identifier: Apache-2.0
// The platform's own plain image: rows and palette in two byte arrays and a fixed pixel layout.
// It stands behind OdGiRasterImage::crop and OdRxRasterServices::createRasterImage.
#ifndef OD_GI_RASTER_IMAGE_BUFFER_H
#define OD_GI_RASTER_IMAGE_BUFFER_H

#include "OdArray.h"
#include "OdGiRasterImage.h"

class OdGiRasterImageBuffer : public OdGiRasterImage {
 public:
  // A blank image (pixel bytes 0) of a depth of 1, 4, 8, 16, 24 or 32 bits; null for any other
  // depth and for rows that do not fit 32-bit sizes. Depths up to 8 get a grey palette.
  static OdGiRasterImagePtr createBlank(OdUInt32 width, OdUInt32 height, OdUInt32 depth);
  // A copy of a region of any image; null when the region is empty or outside the image.
  static OdGiRasterImagePtr createCrop(const OdGiRasterImage& source, OdUInt32 x, OdUInt32 y,
                                       OdUInt32 width, OdUInt32 height);

  OdUInt32 imageWidth() const override { return m_nWidth; }
  OdUInt32 imageHeight() const override { return m_nHeight; }
  Units defaultResolution(double& xPelsPerUnit, double& yPelsPerUnit) const override;
  OdUInt32 colorDepth() const override { return m_nDepth; }
  OdUInt32 paletteColorCount() const override { return m_palette.size() / 4; }
  ODCOLORREF paletteColor(OdUInt32 index) const override;
  OdUInt32 paletteByteSize() const override { return m_palette.size(); }
  void copyPaletteBytes(OdUInt8* pBytes) const override;
  void copyScanLines(OdUInt8* pBuffer, OdUInt32 firstLine, OdUInt32 numLines) const override;
  const OdUInt8* scanLineData() const override { return m_pixels.getPtr(); }
  PixelLayout& describePixelFormat(PixelLayout& layout) const override;
  TransparencyMode transparencyMode() const override { return m_transparency; }

 protected:
  OdGiRasterImageBuffer() = default;

 private:
  // Sizes the rows for width x height at depth; false when they do not fit 32-bit sizes.
  bool allocate(OdUInt32 width, OdUInt32 height, OdUInt32 depth);

  OdUInt32 m_nWidth = 0;
  OdUInt32 m_nHeight = 0;
  OdUInt32 m_nDepth = 0;
  double m_dXResolution = 0.0;
  double m_dYResolution = 0.0;
  Units m_units = kNone;
  OdBinaryData m_pixels;
  OdBinaryData m_palette;
  PixelLayout m_layout;
  TransparencyMode m_transparency = kTransparencyDef;
};

#endif  // OD_GI_RASTER_IMAGE_BUFFER_H
