// SPDX-License-Identifier: Apache-2.0
// The platform's raster services: a module that reads, writes and recognises raster files.
//
// Image types are 32-bit codes whose four bytes, least significant first, are four ASCII
// characters ("BMP " is 0x20504D42). 0xFFFFFFFF stands for no type. Read operations take an
// optional parameter list of (key, value) pairs of 32-bit codes ended by a key of 0.
#ifndef OD_RX_RASTER_SERVICES_H
#define OD_RX_RASTER_SERVICES_H

#include "OdArray.h"
#include "OdGiRasterImage.h"
#include "OdRxModule.h"
#include "OdStreamBuf.h"

class PLATFORM_EXPORT OdRxRasterServices : public OdRxModule {
  ODRX_DECLARE_MEMBERS(OdRxRasterServices);

 public:
  enum ImageType : OdUInt32 {
    kUnknown = 0xFFFFFFFFu,
    kBMP = 0x20504D42u,   // "BMP "
    kJPEG = 0x4745504Au,  // "JPEG"
    kTIFF = 0x46464954u,  // "TIFF"
    kICO = 0x204F4349u,   // "ICO "
    kTGA = 0x20414754u,   // "TGA "
    kGIF = 0x20464947u,   // "GIF "
    kPNG = 0x20474E50u    // "PNG "
  };
  // Keys of the read parameter list.
  enum ParamKey : OdUInt32 {
    kListEnd = 0,
    kFormat = 0x20544D46u  // "FMT ": the type code that the caller expects
  };

  // An image read from the stream's current position, or null.
  virtual OdGiRasterImagePtr readImageFromStream(OdStreamBuf* pStream,
                                                 const OdUInt32* pParams = nullptr) = 0;
  // An image read from the named file, or null.
  virtual OdGiRasterImagePtr readImageFromFile(const OdString& fileName,
                                               const OdUInt32* pParams = nullptr) = 0;
  // A blank image (pixel bytes 0) of a depth of 1, 4, 8, 16, 24 or 32 bits, made by the platform;
  // depths up to 8 get a grey palette. Null for other depths and for sizes beyond 32-bit rows.
  virtual OdGiRasterImagePtr createRasterImage(OdUInt32 width, OdUInt32 height,
                                               OdUInt32 colorDepth);
  virtual bool writeImageToFile(const OdGiRasterImage* pImage, const OdString& fileName,
                                OdUInt32 type, const OdUInt32* pParams = nullptr) = 0;
  // Writes in the type that the file name's extension names.
  virtual bool writeImageByExtension(const OdGiRasterImage* pImage, const OdString& fileName,
                                     const OdUInt32* pParams = nullptr) = 0;
  // Converts a file into another type without handing out the image. Modules that cannot do it
  // answer false.
  virtual bool unsupportedOperation(const OdString& sourceFileName, const OdString& targetFileName,
                                    OdUInt32 targetType, const OdUInt32* pReadParams = nullptr,
                                    const OdUInt32* pWriteParams = nullptr) = 0;
  virtual bool writeImageToStream(const OdGiRasterImage* pImage, OdUInt32 type,
                                  OdStreamBuf* pStream) = 0;
  virtual OdUInt32Array supportedImageTypes() = 0;
  // True when supportedImageTypes() holds the code.
  virtual bool isRasterImageTypeSupported(OdUInt32 type);
  // The type's file extension (".bmp"); its file-dialog filter text through pFilter.
  virtual OdString typeExtensionAndFilter(OdUInt32 type, OdString* pFilter = nullptr) = 0;
  virtual OdUInt32 typeForFileName(const OdString& fileName) = 0;
  // The type of the data at the stream's current position; the position is kept.
  virtual OdUInt32 detectStreamFormat(OdStreamBuf* pStream) = 0;
  virtual OdUInt32 detectFileFormat(const OdString& fileName) = 0;
};
typedef OdSmartPtr<OdRxRasterServices> OdRxRasterServicesPtr;

#endif  // OD_RX_RASTER_SERVICES_H
