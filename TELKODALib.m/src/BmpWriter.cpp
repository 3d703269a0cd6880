// SPDX-License-Identifier: Apache-2.0
#include "BmpWriter.h"

#include "OdArray.h"
#include "OdRxSystemServices.h"

#include <cmath>

namespace {
const OdUInt32 kFileHeaderSize = 14;
const OdUInt32 kInfoHeaderSize = 40;
const OdUInt32 kHeadersSize = kFileHeaderSize + kInfoHeaderSize;
const OdUInt32 kMaxSignedField = 0x7FFFFFFFu;

// Little-endian fields into a header buffer, one helper for every width.
class LittleEndianWriter {
 public:
  explicit LittleEndianWriter(OdUInt8* p) : m_p(p) {}
  void put(OdUInt32 value, int bytes) {
    for (int i = 0; i < bytes; ++i) *m_p++ = OdUInt8(value >> (8 * i));
  }

 private:
  OdUInt8* m_p;
};

// Pixels per unit truncated toward zero; outside the signed 32-bit range the nearest end of it,
// and 0 for a value that is not a number.
OdInt32 resolutionField(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return -2147483647 - 1;
  return OdInt32(value);
}

[[noreturn]] void refuse(const char* what) {
  throw OdError(eInvalidInput, OdString("image cannot be written as BMP: ") + OdString(what));
}
}  // namespace

BmpWriter::BmpWriter(const OdGiRasterImage& image) : m_image(image) {
  // Asked in the order of the header: width, height, the resolutions, then depth, palette size
  // and row length.
  m_nWidth = image.imageWidth();
  m_nHeight = image.imageHeight();
  double xResolution = 0.0, yResolution = 0.0;
  image.defaultResolution(xResolution, yResolution);  // the units are not looked at
  m_nXResolution = resolutionField(xResolution);
  m_nYResolution = resolutionField(yResolution);
  m_nDepth = image.colorDepth();
  m_nPaletteSize = image.paletteByteSize();
  m_nScanLineSize = image.scanLineSize();

  if (m_nWidth > kMaxSignedField) refuse("its width does not fit the signed width field");
  if (m_nHeight > kMaxSignedField) refuse("its height does not fit the signed height field");
  if (m_nDepth > 0xFFFFu) refuse("its colour depth does not fit the bit count field");
  // All sizes in 64 bits: a file of 4 GiB or more must not wrap into a small size field.
  const OdUInt64 rowLength = OdGiRasterImage::calcBMPScanLineSize64(m_nWidth, m_nDepth);
  const OdUInt64 fileSize = rowLength * m_nHeight + m_nPaletteSize + kHeadersSize;
  if (rowLength > 0xFFFFFFFFu || fileSize > 0xFFFFFFFFu)
    refuse("the file would be 4 GiB or larger");
  m_nRowLength = OdUInt32(rowLength);
  m_nFileSize = OdUInt32(fileSize);
}

void BmpWriter::write(OdStreamBuf& stream) const {
  writeHeaders(stream);
  writePalette(stream);
  writeRows(stream);
  // A file stream holds the last bytes back; its error must come while the caller can hear it.
  stream.flush();
}

void BmpWriter::writeHeaders(OdStreamBuf& stream) const {
  OdUInt8 header[kHeadersSize];
  LittleEndianWriter out(header);
  out.put(0x4D42, 2);  // "BM"
  out.put(m_nFileSize, 4);
  out.put(0, 4);                              // reserved
  out.put(m_nPaletteSize + kHeadersSize, 4);  // pixel data offset
  out.put(kInfoHeaderSize, 4);
  out.put(m_nWidth, 4);
  out.put(m_nHeight, 4);  // positive: bottom row first
  out.put(1, 2);          // planes
  out.put(m_nDepth, 2);
  out.put(0, 4);  // compression: none
  out.put(0, 4);  // image size
  out.put(OdUInt32(m_nXResolution), 4);
  out.put(OdUInt32(m_nYResolution), 4);
  out.put(0, 4);  // colours used
  out.put(0, 4);  // important colours
  stream.putBytes(header, kHeadersSize);
}

void BmpWriter::writePalette(OdStreamBuf& stream) const {
  // The image is asked for its palette bytes also when it has none: an image class of the
  // application may count on the call.
  OdUInt8 none = 0;
  OdBinaryData palette;
  palette.resize(m_nPaletteSize);
  m_image.copyPaletteBytes(m_nPaletteSize == 0 ? &none : palette.asArrayPtr());
  if (m_nPaletteSize != 0) stream.putBytes(palette.getPtr(), m_nPaletteSize);
}

void BmpWriter::writeRows(OdStreamBuf& stream) const {
  if (m_nHeight == 0) return;
  const OdUInt8* pRows = m_image.scanLineData();
  if (pRows != nullptr && m_nScanLineSize == m_nRowLength) {
    // The image's rows already have the file's row length: one request for all of them.
    const OdUInt32 total = m_nRowLength * m_nHeight;  // checked against the file size
    if (total != 0) stream.putBytes(pRows, total);
    return;
  }
  // One row buffer, zeroed once, so the bytes past a shorter image row are 0 in every row.
  OdBinaryData row;
  row.resize(m_nRowLength > m_nScanLineSize ? m_nRowLength : m_nScanLineSize);
  OdUInt8* pRow = row.asArrayPtr();
  for (OdUInt32 r = 0; r < m_nHeight; ++r) {
    m_image.copyScanLines(pRow, r, 1);
    if (m_nRowLength != 0) stream.putBytes(pRow, m_nRowLength);
  }
}

void writeBmpStream(const OdGiRasterImage& image, OdStreamBuf& stream) {
  BmpWriter(image).write(stream);
}

void writeBmpFile(const OdGiRasterImage& image, const OdString& fileName) {
  const BmpWriter writer(image);
  OdRxSystemServices* pServices = odrxSystemServices();
  if (pServices == nullptr)
    throw OdError(eNotInitializedYet, OdString("the platform's system services are not set"));
  OdStreamBufPtr pFile =
      pServices->createFile(fileName, Oda::kFileWrite, Oda::kShareDenyNo, Oda::kCreateAlways);
  if (pFile.isNull())
    throw OdError_FileException(eFileWriteError, fileName, OdString("could not be created"));
  writer.write(*pFile);
}
