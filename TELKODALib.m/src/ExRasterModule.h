// SPDX-License-Identifier: Apache-2.0
// The library's module object: the platform's raster services for BMP. It reads and writes BMP,
// recognises it by its first bytes or by a file name, and names the extension and file-dialog
// filter of seven image types. It keeps no state of its own.
#ifndef EX_RASTER_MODULE_H
#define EX_RASTER_MODULE_H

#include "OdRxRasterServices.h"

class ExRasterModule : public OdRxRasterServices {
 public:
  // Writes one trace line; registers nothing.
  void initApp() override;
  void exitApp() override;

  OdGiRasterImagePtr readImageFromStream(OdStreamBuf* pStream,
                                         const OdUInt32* pParams = nullptr) override;
  OdGiRasterImagePtr readImageFromFile(const OdString& fileName,
                                       const OdUInt32* pParams = nullptr) override;
  bool writeImageToFile(const OdGiRasterImage* pImage, const OdString& fileName, OdUInt32 type,
                        const OdUInt32* pParams = nullptr) override;
  bool writeImageByExtension(const OdGiRasterImage* pImage, const OdString& fileName,
                             const OdUInt32* pParams = nullptr) override;
  // Not offered: false, and no argument is touched.
  bool unsupportedOperation(const OdString& sourceFileName, const OdString& targetFileName,
                            OdUInt32 targetType, const OdUInt32* pReadParams = nullptr,
                            const OdUInt32* pWriteParams = nullptr) override;
  bool writeImageToStream(const OdGiRasterImage* pImage, OdUInt32 type,
                          OdStreamBuf* pStream) override;
  OdUInt32Array supportedImageTypes() override;
  OdString typeExtensionAndFilter(OdUInt32 type, OdString* pFilter = nullptr) override;
  OdUInt32 typeForFileName(const OdString& fileName) override;
  OdUInt32 detectStreamFormat(OdStreamBuf* pStream) override;
  OdUInt32 detectFileFormat(const OdString& fileName) override;

  // The type that a read parameter list asks for: the value of the first "FMT " pair before the
  // closing key 0, else 0xFFFFFFFF (any).
  static OdUInt32 expectedTypeOf(const OdUInt32* pParams);
  // True when the image's pixels lie red first (24 bits, or 32 bits with 8-bit alpha on top).
  // Asks the image for its layout once for the 24-bit test and, when that fails, once more for
  // the 32-bit test.
  static bool isRedFirst(const OdGiRasterImage& image);

 protected:
  ExRasterModule() = default;
  ~ExRasterModule() override = default;
};

#endif  // EX_RASTER_MODULE_H
