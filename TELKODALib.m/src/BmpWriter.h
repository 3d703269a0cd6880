// SPDX-License-Identifier: Apache-2.0
// Writes any image as an uncompressed BMP: the 14-byte file header, the 40-byte information
// header, the image's palette bytes and its rows, bottom row first. Pixels are written as the
// image gives them; a red-first image is presented through a red-blue swap image beforehand.
#ifndef BMP_WRITER_H
#define BMP_WRITER_H

#include "OdGiRasterImage.h"
#include "OdStreamBuf.h"
#include "OdString.h"

class BmpWriter {
 public:
  // Takes the header values from the image and checks that the file fits BMP's fields: width
  // and height up to 2^31 - 1, a bit count of 16 bits and a file size of 32 bits. An image that
  // does not fit raises OdError (eInvalidInput) before anything is written.
  explicit BmpWriter(const OdGiRasterImage& image);

  // Writes the BMP at the stream's current position and flushes the stream, so that a write that
  // fails late still raises. Stream errors pass to the caller; bytes written before an error stay
  // in the stream.
  void write(OdStreamBuf& stream) const;

  OdUInt32 fileSize() const { return m_nFileSize; }
  // The length of one row in the file.
  OdUInt32 rowLength() const { return m_nRowLength; }

 private:
  void writeHeaders(OdStreamBuf& stream) const;
  void writePalette(OdStreamBuf& stream) const;
  void writeRows(OdStreamBuf& stream) const;

  const OdGiRasterImage& m_image;
  OdUInt32 m_nWidth = 0;
  OdUInt32 m_nHeight = 0;
  OdInt32 m_nXResolution = 0;
  OdInt32 m_nYResolution = 0;
  OdUInt32 m_nDepth = 0;
  OdUInt32 m_nPaletteSize = 0;
  OdUInt32 m_nScanLineSize = 0;
  OdUInt32 m_nRowLength = 0;
  OdUInt32 m_nFileSize = 0;
};

// Writes the BMP of the image at the stream's current position.
void writeBmpStream(const OdGiRasterImage& image, OdStreamBuf& stream);
// Checks the image, then creates (or replaces) the file through the platform's system services
// and writes the BMP into it. An image that does not fit BMP leaves the file untouched.
void writeBmpFile(const OdGiRasterImage& image, const OdString& fileName);

#endif  // BMP_WRITER_H
