// SPDX-License-Identifier: Apache-2.0
// The platform's raster-image interface and its parameter interface.
//
// Rows are numbered from 0, row 0 being the bottom row of the picture. A row is scanLineSize()
// bytes long; pixels of 24 and 32 bits lie blue first unless describePixelFormat says otherwise.
#ifndef OD_GI_RASTER_IMAGE_H
#define OD_GI_RASTER_IMAGE_H

#include "OdString.h"
#include "RxObject.h"

class OdGiRasterImage;
typedef OdSmartPtr<OdGiRasterImage> OdGiRasterImagePtr;

// A colour value: red in bits 0-7, green 8-15, blue 16-23, the fourth byte in 24-31.
typedef OdUInt32 ODCOLORREF;

// Where each colour channel lies in a pixel value, the value being read from the pixel's bytes
// least significant byte first. A record of nine zeros means "no layout offered".
struct PixelLayout {
  OdUInt8 redShift = 0;
  OdUInt8 redWidth = 0;
  OdUInt8 greenShift = 0;
  OdUInt8 greenWidth = 0;
  OdUInt8 blueShift = 0;
  OdUInt8 blueWidth = 0;
  OdUInt8 alphaShift = 0;
  OdUInt8 alphaWidth = 0;
  OdUInt8 pixelBits = 0;

  void clear() { *this = PixelLayout(); }
  bool isEmpty() const {
    return pixelBits == 0 && redWidth == 0 && greenWidth == 0 && blueWidth == 0;
  }
  // 24 bits, red in the first byte, green in the second, blue in the third (alpha not looked at).
  bool isRGB() const {
    return pixelBits == 24 && hasByteChannels() && redShift == 0 && blueShift == 16;
  }
  // 32 bits, as isRGB with 8-bit alpha in the fourth byte.
  bool isRGBA() const {
    return pixelBits == 32 && hasByteChannels() && hasByteAlphaOnTop() && redShift == 0 &&
           blueShift == 16;
  }
  // 24 bits, blue in the first byte, red in the third (alpha not looked at).
  bool isBGR() const {
    return pixelBits == 24 && hasByteChannels() && redShift == 16 && blueShift == 0;
  }
  // 32 bits, as isBGR with 8-bit alpha in the fourth byte.
  bool isBGRA() const {
    return pixelBits == 32 && hasByteChannels() && hasByteAlphaOnTop() && redShift == 16 &&
           blueShift == 0;
  }
  // Fills the record with one of the four byte-aligned layouts above.
  void setRGB() { setByteChannels(0, 16, false); }
  void setRGBA() { setByteChannels(0, 16, true); }
  void setBGR() { setByteChannels(16, 0, false); }
  void setBGRA() { setByteChannels(16, 0, true); }

  friend bool operator==(const PixelLayout& a, const PixelLayout& b) {
    return a.redShift == b.redShift && a.redWidth == b.redWidth && a.greenShift == b.greenShift &&
           a.greenWidth == b.greenWidth && a.blueShift == b.blueShift &&
           a.blueWidth == b.blueWidth && a.alphaShift == b.alphaShift &&
           a.alphaWidth == b.alphaWidth && a.pixelBits == b.pixelBits;
  }
  friend bool operator!=(const PixelLayout& a, const PixelLayout& b) { return !(a == b); }

 private:
  bool hasByteChannels() const {
    return redWidth == 8 && greenWidth == 8 && blueWidth == 8 && greenShift == 8;
  }
  bool hasByteAlphaOnTop() const { return alphaShift == 24 && alphaWidth == 8; }
  void setByteChannels(OdUInt8 red, OdUInt8 blue, bool alpha) {
    clear();
    redShift = red;
    redWidth = 8;
    greenShift = 8;
    greenWidth = 8;
    blueShift = blue;
    blueWidth = 8;
    if (alpha) {
      alphaShift = 24;
      alphaWidth = 8;
    }
    pixelBits = alpha ? 32 : 24;
  }
};

class PLATFORM_EXPORT OdGiRasterImage : public OdRxObject {
  ODRX_DECLARE_MEMBERS(OdGiRasterImage);

 public:
  // Unit of the two resolutions.
  enum Units {
    kNone = 0,
    kMillimeter = 1,
    kCentimeter = 2,
    kMeter = 3,
    kInch = 4,
    kFoot = 5,
    kKilometer = 6,
    kMicrometer = 7
  };
  // Where an image came from.
  enum ImageSource {
    kUndefinedSource = -1,
    kFromFile = 0,
    kFromOleObject = 1,
    kFromRender = 2,
    kFromPdfUnderlay = 3
  };
  // How transparency is to be treated.
  enum TransparencyMode {
    kTransparencyDef = -1,
    kTransparencyOff = 0,
    kTransparency1Bit = 1,
    kTransparency8Bit = 2
  };

  // The length in bytes of one BMP row: width x bitCount bits rounded up to whole 32-bit words.
  // Computed in 64 bits; a length that does not fit 32 bits gives kScanLineTooLong (which is not
  // a multiple of 4, so no real row has it). calcBMPScanLineSize64 gives the exact value.
  static const OdUInt32 kScanLineTooLong = 0xFFFFFFFFu;
  static OdUInt32 calcBMPScanLineSize(OdUInt32 width, OdUInt32 bitCount);
  static OdUInt64 calcBMPScanLineSize64(OdUInt32 width, OdUInt32 bitCount);

  virtual OdUInt32 imageWidth() const = 0;
  virtual OdUInt32 imageHeight() const = 0;
  // Writes the two resolutions (pixels per unit) and gives their unit.
  virtual Units defaultResolution(double& xPelsPerUnit, double& yPelsPerUnit) const = 0;
  // Bits per pixel.
  virtual OdUInt32 colorDepth() const = 0;
  virtual OdUInt32 paletteColorCount() const = 0;
  // The colour that stands for "transparent"; the platform's images have none and give 0.
  virtual ODCOLORREF transparentColor() const;
  virtual ODCOLORREF paletteColor(OdUInt32 index) const = 0;
  // Bytes that copyPaletteBytes writes.
  virtual OdUInt32 paletteByteSize() const = 0;
  virtual void copyPaletteBytes(OdUInt8* pBytes) const = 0;
  // Bytes of one row: calcBMPScanLineSize(imageWidth(), colorDepth()).
  virtual OdUInt32 scanLineSize() const;
  // Copies numLines rows from firstLine on into pBuffer, scanLineSize() bytes apart.
  virtual void copyScanLines(OdUInt8* pBuffer, OdUInt32 firstLine, OdUInt32 numLines = 1) const = 0;
  // Direct access to all rows, one after another from row 0, or null when the image has none.
  virtual const OdUInt8* scanLineData() const = 0;
  // Fills and gives back the caller's record; all zero when the image offers no layout.
  virtual PixelLayout& describePixelFormat(PixelLayout& layout) const = 0;
  // Rows are padded to a multiple of this many bytes; the platform's images use 4.
  virtual OdUInt32 scanLineAlignment() const;
  virtual ImageSource imageSource() const;
  virtual const OdString& sourceFileName() const;
  virtual TransparencyMode transparencyMode() const;
  // A new image holding a copy of the given region (x, y from the bottom-left pixel), or null
  // when the region does not lie inside this image or the image gives no rows.
  virtual OdGiRasterImagePtr crop(OdUInt32 x, OdUInt32 y, OdUInt32 width, OdUInt32 height) const;
  // The platform's implementation object behind an image; null for images made elsewhere.
  virtual void* imp() const;

  // Records where the image came from. An image that accepts parameters (OdGiRasterImageParam)
  // stores them itself and is given back; any other image is given back unchanged.
  OdGiRasterImagePtr changeImageSource(ImageSource source,
                                       const OdString& fileName = OdString::kEmpty);
};

// The parameters that the platform may record on an image.
class PLATFORM_EXPORT OdGiRasterImageParam : public OdGiRasterImage {
  ODRX_DECLARE_MEMBERS(OdGiRasterImageParam);

 public:
  // Bits of acceptedParameters.
  enum ParamType { kImageSource = 1, kSourceFileName = 2, kTransparencyMode = 4 };

  virtual OdUInt32 acceptedParameters() const = 0;
  virtual void assignImageSource(ImageSource source) = 0;
  virtual void assignSourceFileName(const OdString& fileName) = 0;
  virtual void assignTransparencyMode(TransparencyMode mode) = 0;
};
typedef OdSmartPtr<OdGiRasterImageParam> OdGiRasterImageParamPtr;

#endif  // OD_GI_RASTER_IMAGE_H
