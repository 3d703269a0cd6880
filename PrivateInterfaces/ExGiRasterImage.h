// SPDX-License-Identifier: Apache-2.0
// The library's in-memory raster image: rows in one byte array, the palette in another.
//
// Filling an image: the code that makes one (newRasterImage) writes the public fields below
// directly, once, before the image is handed out. Keep these rules:
//   - m_pixelData holds imageHeight() rows of scanLineSize() bytes each (scanLineSize() is
//     m_nWidth x m_nColorDepth bits rounded up to whole 32-bit words), row 0 first;
//   - m_palette.m_colorsData holds four bytes per colour: blue, green, red, fourth byte;
//   - size arrays with OdBinaryData::resize (new bytes are 0), or with resizeForOverwrite only
//     when every new byte is then written.
// After filling, the image is only read; the parameter operations and copyFrom are the only
// changes.
#ifndef EX_GI_RASTER_IMAGE_H
#define EX_GI_RASTER_IMAGE_H

#include "OdArray.h"
#include "OdGiRasterImage.h"
#include "OdString.h"

class ExGiRasterImage;
typedef OdSmartPtr<ExGiRasterImage> ExGiRasterImagePtr;

class ExGiRasterImage : public OdGiRasterImageParam {
 public:
  // The colour table: four bytes per colour (blue, green, red, fourth byte). A byte length that
  // is not a multiple of 4 is allowed; the last one to three bytes then belong to no colour.
  class Palette {
   public:
    OdBinaryData m_colorsData;

    // Whole four-byte entries.
    OdUInt32 numColors() const { return m_colorsData.size() / 4; }
    // Reads entry nIndex. An index that is not below the byte length is reported; a byte past
    // the end is reported as an invalid index and raises OdError_InvalidIndex (the outputs
    // already written keep their new values).
    void entryAt(OdUInt32 nIndex, OdUInt8& blue, OdUInt8& green, OdUInt8& red,
                 OdUInt8* pFourth = nullptr) const;
  };

  // ---- Fields, in order; the filler writes them directly (see the top of this file). ----
  OdUInt32 m_nWidth = 0;
  OdUInt32 m_nHeight = 0;
  OdUInt16 m_nColorDepth = 0;
  double m_dXResolution = 0.0;
  double m_dYResolution = 0.0;
  Units m_units = kNone;
  OdBinaryData m_pixelData;
  Palette m_palette;
  ImageSource m_imageSource = kUndefinedSource;
  OdString m_sourceFileName;
  TransparencyMode m_transparencyMode = kTransparencyDef;

  Palette& palette() { return m_palette; }
  const Palette& palette() const { return m_palette; }

  // OdRxObject
  OdRxObjectPtr clone() const override;
  // Takes the values of another ExGiRasterImage, sharing its pixel and palette buffers. A null
  // source is reported and changes nothing; a source of another class raises
  // OdError_NotThatKindOfClass and changes nothing.
  void copyFrom(const OdRxObject* pSource) override;

  // OdGiRasterImage
  OdUInt32 imageWidth() const override { return m_nWidth; }
  OdUInt32 imageHeight() const override { return m_nHeight; }
  Units defaultResolution(double& xPelsPerUnit, double& yPelsPerUnit) const override;
  OdUInt32 colorDepth() const override { return m_nColorDepth; }
  OdUInt32 paletteColorCount() const override { return m_palette.numColors(); }
  ODCOLORREF paletteColor(OdUInt32 index) const override;
  OdUInt32 paletteByteSize() const override { return m_palette.m_colorsData.size(); }
  void copyPaletteBytes(OdUInt8* pBytes) const override;
  // Copies rows firstLine to firstLine + numLines - 1. Rows outside the image or past the pixel
  // bytes copy nothing and raise OdError_InvalidIndex.
  void copyScanLines(OdUInt8* pBuffer, OdUInt32 firstLine, OdUInt32 numLines = 1) const override;
  // Never null, also for an image without pixel bytes.
  const OdUInt8* scanLineData() const override { return m_pixelData.getPtr(); }
  PixelLayout& describePixelFormat(PixelLayout& layout) const override;
  OdUInt32 scanLineAlignment() const override { return 4; }
  ImageSource imageSource() const override { return m_imageSource; }
  const OdString& sourceFileName() const override { return m_sourceFileName; }
  TransparencyMode transparencyMode() const override { return m_transparencyMode; }

  // OdGiRasterImageParam
  OdUInt32 acceptedParameters() const override {
    return kImageSource | kSourceFileName | kTransparencyMode;
  }
  void assignImageSource(ImageSource source) override { m_imageSource = source; }
  void assignSourceFileName(const OdString& fileName) override { m_sourceFileName = fileName; }
  void assignTransparencyMode(TransparencyMode mode) override { m_transparencyMode = mode; }

 protected:
  ExGiRasterImage() = default;
  ~ExGiRasterImage() override = default;

 private:
  void copyValuesFrom(const ExGiRasterImage& source);
};

// A new, empty image holding one reference. Raises "bad allocation" (std::bad_alloc) when the
// platform allocator gives no memory.
ExGiRasterImagePtr newRasterImage();

#endif  // EX_GI_RASTER_IMAGE_H
