// SPDX-License-Identifier: Apache-2.0
#include "ExRasterModule.h"

#include "BmpReader.h"
#include "BmpWriter.h"
#include "ExGiRedBlueSwapImage.h"
#include "OdRxSystemServices.h"

#include <windows.h>

#include <atomic>

namespace {
const OdUInt32 kAnyType = OdRxRasterServices::kUnknown;
const int kLineUnknownType = 2255;

struct FormatRow {
  OdUInt32 type;
  const OdChar* extension;
  const OdChar* filter;
};
const FormatRow kFormats[] = {
    {OdRxRasterServices::kBMP, OD_T(".bmp"), OD_T("Bitmap (*.bmp)")},
    {OdRxRasterServices::kICO, OD_T(".ico"), OD_T("ICO (*.ico)")},
    {OdRxRasterServices::kJPEG, OD_T(".jpg"), OD_T("JPEG (*.jpg;*.jpeg)")},
    {OdRxRasterServices::kPNG, OD_T(".png"), OD_T("PNG (*.png)")},
    {OdRxRasterServices::kTGA, OD_T(".tga"), OD_T("Targa (*.tga)")},
    {OdRxRasterServices::kTIFF, OD_T(".tif"), OD_T("TIFF (*.tif;*tiff)")},
    {OdRxRasterServices::kGIF, OD_T(".gif"), OD_T("GIF (*.gif)")},
};

// Set by the first lookup of a type outside the table, so that it is reported once a process.
std::atomic<bool> g_unknownTypeReported{false};

// Opens a file through the platform's system services; null when it cannot be opened, whatever
// the opening raised (an OdError, "bad allocation", any other error).
OdStreamBufPtr openForReading(const OdString& fileName) {
  OdRxSystemServices* pServices = odrxSystemServices();
  if (pServices == nullptr) return OdStreamBufPtr();
  try {
    return pServices->createFile(fileName, Oda::kFileRead, Oda::kShareDenyNo, Oda::kOpenExisting);
  } catch (...) {
    return OdStreamBufPtr();
  }
}

// The last four characters compared with ".bmp" without regard to case, whole strings compared.
bool endsWithBmpExtension(const OdString& name) {
  const OdString tail = name.right(4);
  return ::CompareStringW(0, NORM_IGNORECASE, tail.c_str(), -1, OD_T(".bmp"), -1) == CSTR_EQUAL;
}

// The last three characters, lower-cased, are exactly "bmp", "dib" or "rle".
bool hasReadableBmpName(const OdString& name) {
  if (name.getLength() < 3) return false;
  OdString tail = name.right(3);
  tail.makeLower();
  return tail == OD_T("bmp") || tail == OD_T("dib") || tail == OD_T("rle");
}

// Runs write with the image as BMP stores pixels: a red-first image (redFirst, as the write
// operation found before the type decided) through a red-blue swap view that lives only for the
// call.
template <class Write>
void writeBlueFirst(const OdGiRasterImage& image, bool redFirst, Write write) {
  if (!redFirst) {
    write(image);
    return;
  }
  ExGiRedBlueSwapImagePtr pView = newRedBlueSwapImage();
  OdGiRasterImagePtr pViewImage = OdGiRasterImage::cast(pView.get());
  if (pViewImage.isNull()) throw OdError_NotThatKindOfClass(pView->isA(), OdGiRasterImage::desc());
  pView->setSource(&image);
  write(*pViewImage);
}
}  // namespace

void ExRasterModule::initApp() {
  OdTrace(OD_T("ExRasterModule::initApp() called\n"));
}

void ExRasterModule::exitApp() {}

OdUInt32 ExRasterModule::expectedTypeOf(const OdUInt32* pParams) {
  if (pParams == nullptr) return kAnyType;
  for (const OdUInt32* p = pParams; p[0] != kListEnd; p += 2) {
    if (p[0] == kFormat) return p[1];
  }
  return kAnyType;
}

bool ExRasterModule::isRedFirst(const OdGiRasterImage& image) {
  // The image is asked once for each test, as each of its answers may come with its reports;
  // each answer goes into a record of its own.
  PixelLayout for24;
  image.describePixelFormat(for24);
  if (for24.isRGB()) return true;
  PixelLayout for32;
  image.describePixelFormat(for32);
  return for32.isRGBA();
}

OdGiRasterImagePtr ExRasterModule::readImageFromStream(OdStreamBuf* pStream,
                                                       const OdUInt32* pParams) {
  if (pStream == nullptr) return OdGiRasterImagePtr();
  return readBmpImage(pStream, expectedTypeOf(pParams));
}

OdGiRasterImagePtr ExRasterModule::readImageFromFile(const OdString& fileName,
                                                     const OdUInt32* pParams) {
  const OdUInt32 expected = expectedTypeOf(pParams);
  if (!hasReadableBmpName(fileName)) return OdGiRasterImagePtr();
  if (expected != kAnyType && expected != kBMP) return OdGiRasterImagePtr();
  OdStreamBufPtr pFile = openForReading(fileName);
  if (pFile.isNull()) return OdGiRasterImagePtr();
  OdGiRasterImagePtr pImage = readImageFromStream(pFile.get(), pParams);
  if (pImage) pImage->changeImageSource(OdGiRasterImage::kFromFile, fileName);
  return pImage;
}

bool ExRasterModule::writeImageToFile(const OdGiRasterImage* pImage, const OdString& fileName,
                                      OdUInt32 type, const OdUInt32*) {
  if (pImage == nullptr) return false;
  const bool redFirst = isRedFirst(*pImage);  // asked whatever the type
  if (type != kBMP) return false;
  writeBlueFirst(*pImage, redFirst,
                 [&](const OdGiRasterImage& image) { writeBmpFile(image, fileName); });
  return true;
}

bool ExRasterModule::writeImageByExtension(const OdGiRasterImage* pImage, const OdString& fileName,
                                           const OdUInt32* pParams) {
  if (!endsWithBmpExtension(fileName)) return false;
  return writeImageToFile(pImage, fileName, kBMP, pParams);
}

bool ExRasterModule::unsupportedOperation(const OdString&, const OdString&, OdUInt32,
                                          const OdUInt32*, const OdUInt32*) {
  return false;
}

bool ExRasterModule::writeImageToStream(const OdGiRasterImage* pImage, OdUInt32 type,
                                        OdStreamBuf* pStream) {
  if (pImage == nullptr) return false;
  try {
    const bool redFirst = isRedFirst(*pImage);  // asked whatever the type
    if (type != kBMP || pStream == nullptr) return false;
    writeBlueFirst(*pImage, redFirst,
                   [&](const OdGiRasterImage& image) { writeBmpStream(image, *pStream); });
  } catch (const OdError&) {
    return false;  // whatever was written stays in the stream
  }
  return true;
}

OdUInt32Array ExRasterModule::supportedImageTypes() {
  OdUInt32Array types;
  types.append(kBMP);
  return types;
}

OdString ExRasterModule::typeExtensionAndFilter(OdUInt32 type, OdString* pFilter) {
  if (pFilter != nullptr) pFilter->empty();
  OdString sExt, sFilter;
  for (const FormatRow& row : kFormats) {
    if (row.type == type) {
      sExt = row.extension;
      sFilter = row.filter;
      break;
    }
  }
  if (sExt.isEmpty() && !g_unknownTypeReported.exchange(true))
    OdAssert("!sExt.isEmpty()", "src/ExGiRasterImage", kLineUnknownType);
  if (pFilter != nullptr) *pFilter = sFilter;
  return sExt;
}

OdUInt32 ExRasterModule::typeForFileName(const OdString& fileName) {
  OdString name = fileName;
  if (name.find(OdChar('.')) < 0) name = OdString(OD_T("a.")) + name;
  return endsWithBmpExtension(name) ? OdUInt32(kBMP) : kAnyType;
}

OdUInt32 ExRasterModule::detectStreamFormat(OdStreamBuf* pStream) {
  if (pStream == nullptr) return kAnyType;
  const OdUInt64 start = pStream->tell();
  OdUInt8 signature[2] = {0, 0};
  try {
    pStream->getBytes(signature, 2);
  } catch (...) {
    // The read's error goes to the caller, with the stream back where it was if it can be.
    try {
      pStream->seek(OdInt64(start), OdDb::kSeekFromStart);
    } catch (...) {
    }
    throw;
  }
  pStream->seek(OdInt64(start), OdDb::kSeekFromStart);
  return (signature[0] == 'B' && signature[1] == 'M') ? OdUInt32(kBMP) : kAnyType;
}

OdUInt32 ExRasterModule::detectFileFormat(const OdString& fileName) {
  OdStreamBufPtr pFile = openForReading(fileName);
  if (pFile.isNull()) return kAnyType;
  return detectStreamFormat(pFile.get());
}
