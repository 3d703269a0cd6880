// SPDX-License-Identifier: Apache-2.0
#include "OdGiRasterImage.h"

#include "OdGiRasterImageBuffer.h"
#include "OdRxClass.h"

// Supplies the default answers of a raster image and the row arithmetic its sizes rest on. Rows
// are padded to 4 bytes; cropping is left to the buffer image, and a change of image source goes
// through the parameter interface of the same object.
ODRX_DEFINE_INTERFACE_MEMBERS(OdGiRasterImage, OdRxObject)
ODRX_DEFINE_INTERFACE_MEMBERS(OdGiRasterImageParam, OdGiRasterImage)

OdUInt64 OdGiRasterImage::calcBMPScanLineSize64(OdUInt32 width, OdUInt32 bitCount) {
  // width x bitCount < 2^64, so the rounding cannot wrap.
  return (OdUInt64(width) * bitCount + 31) / 32 * 4;
}

OdUInt32 OdGiRasterImage::calcBMPScanLineSize(OdUInt32 width, OdUInt32 bitCount) {
  // Computed in 64 bits so that a row too long shows as kScanLineTooLong, not as a small wrapped
  // size. Width 5 at 24 bits: (120 + 31) / 32 * 4 = 16 bytes.
  const OdUInt64 size = calcBMPScanLineSize64(width, bitCount);
  return size > 0xFFFFFFFFu ? kScanLineTooLong : OdUInt32(size);
}

ODCOLORREF OdGiRasterImage::transparentColor() const {
  return 0;
}

OdUInt32 OdGiRasterImage::scanLineSize() const {
  return calcBMPScanLineSize(imageWidth(), colorDepth());
}

OdUInt32 OdGiRasterImage::scanLineAlignment() const {
  return 4;
}

OdGiRasterImage::ImageSource OdGiRasterImage::imageSource() const {
  return kUndefinedSource;
}

const OdString& OdGiRasterImage::sourceFileName() const {
  return OdString::kEmpty;
}

OdGiRasterImage::TransparencyMode OdGiRasterImage::transparencyMode() const {
  return kTransparencyDef;
}

OdGiRasterImagePtr OdGiRasterImage::crop(OdUInt32 x, OdUInt32 y, OdUInt32 width,
                                         OdUInt32 height) const {
  return OdGiRasterImageBuffer::createCrop(*this, x, y, width, height);
}

void* OdGiRasterImage::imp() const {
  return nullptr;
}

OdGiRasterImagePtr OdGiRasterImage::changeImageSource(ImageSource source,
                                                      const OdString& fileName) {
  OdGiRasterImageParamPtr pParam = OdGiRasterImageParam::cast(this);
  if (pParam) {
    // Only the parameters the object accepts are assigned; the others are passed over without an
    // error, and the same image is returned in either case.
    const OdUInt32 accepted = pParam->acceptedParameters();
    if (accepted & OdGiRasterImageParam::kImageSource) pParam->assignImageSource(source);
    if (accepted & OdGiRasterImageParam::kSourceFileName) pParam->assignSourceFileName(fileName);
  }
  return OdGiRasterImagePtr(this);
}
