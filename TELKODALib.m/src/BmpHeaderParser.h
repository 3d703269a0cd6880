// SPDX-License-Identifier: Apache-2.0
// Reads and checks the BMP file header (after the signature) and the information header.
#ifndef BMP_HEADER_PARSER_H
#define BMP_HEADER_PARSER_H

#include "BmpFormat.h"
#include "OdStreamBuf.h"

// What the headers say, with every offset counted from the "BM" signature.
struct BmpHeader {
  OdUInt32 pixelDataOffset = 0;  // 0: the pixel data follows the header fields
  OdUInt32 headerLength = 0;
  bool isCore = true;  // 16-bit sizes, three-byte colour table entries
  bool isOs2 = false;  // OS/2 2.x header: its own meaning of compression values 3 and 4
  OdUInt32 width = 0;
  OdUInt32 height = 0;  // magnitude of the header height
  bool topDown = false;
  OdUInt16 depth = 0;  // low eight bits of the bit count
  OdUInt32 compression = 0;
  bmp::PixelEncoding encoding = bmp::PixelEncoding::kUncompressed;
  double xResolution = 0.0;  // pixels per metre, information headers only
  double yResolution = 0.0;
  OdUInt32 fieldsEnd = 0;        // end of the header fields read
  OdUInt32 colorTableEnd = 0;    // end of the colour table bytes (at most the pixel data offset)
  OdUInt32 headerMaskCount = 0;  // bit-field masks carried in the header itself
  OdUInt8 headerMasks[16] = {};
};

class BmpHeaderParser {
 public:
  // Reads the 16 bytes after the signature and the information header, reports what the format
  // reports (a width below 1, a height of 0, a header length other than 12, 40 and 56, also
  // where the header is then read by its own layout), and gives
  // whether the header describes an image that can be read: a known header length, a pixel
  // encoding this reader decodes, a width of at least 1, a pixel data offset at or after the
  // header fields. Stream errors pass to the caller.
  static bool read(OdStreamBuf& stream, BmpHeader& header);

 private:
  static void readCore(OdStreamBuf& stream, BmpHeader& header);
  static void readInfo(OdStreamBuf& stream, BmpHeader& header);
  static void takeInfoFields(const OdUInt8* pFields, BmpHeader& header);
  static void takeLaterFields(const OdUInt8* pFields, BmpHeader& header);
  static void placeColorTable(BmpHeader& header, OdUInt64 profileStart);
};

#endif  // BMP_HEADER_PARSER_H
