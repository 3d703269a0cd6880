// SPDX-License-Identifier: Apache-2.0
#include "BmpHeaderParser.h"

#include <cstring>

namespace {
const char* const kSource = "src/ExGiRasterImage";
const int kLineWidth = 1003;
const int kLineHeight = 1007;
const int kLineHeaderLength = 1034;

// The Windows information header forms that this reader knows.
bool isWindowsInfoLength(OdUInt32 length) {
  return length == bmp::kInfoHeaderSize || length == bmp::kInfoV2HeaderSize ||
         length == bmp::kInfoV3HeaderSize || length == bmp::kInfoV4HeaderSize ||
         length == bmp::kInfoV5HeaderSize;
}

// Any other length from 16 to 64 is an OS/2 2.x header; where a length is also a Windows one
// (40, 52, 56), the Windows header is meant.
bool isOs2Length(OdUInt32 length) {
  return length >= bmp::kOs2MinHeaderSize && length <= bmp::kOs2MaxHeaderSize &&
         !isWindowsInfoLength(length);
}

// The 52-, 108- and 124-byte headers and the OS/2 headers are read whole; the 40- and 56-byte
// ones up to offset 54, the 56-byte header's masks then being the first colour table bytes.
bool isReadWhole(OdUInt32 length) {
  return length == bmp::kInfoV2HeaderSize || length == bmp::kInfoV4HeaderSize ||
         length == bmp::kInfoV5HeaderSize || isOs2Length(length);
}

// Compression 0, 1 and 2 mean the same in both header families; 3 and 4 do not.
bmp::PixelEncoding encodingOf(OdUInt32 compression, bool os2) {
  switch (compression) {
    case bmp::kCompressionNone:
      return bmp::PixelEncoding::kUncompressed;
    case bmp::kCompressionRle8:
      return bmp::PixelEncoding::kRle8;
    case bmp::kCompressionRle4:
      return bmp::PixelEncoding::kRle4;
    case bmp::kCompressionBitFields:  // bmp::kCompressionHuffman1D in OS/2 headers: not read
      return os2 ? bmp::PixelEncoding::kUnreadable : bmp::PixelEncoding::kBitFields;
    case bmp::kCompressionJpeg:  // bmp::kCompressionRle24 in OS/2 headers
      return os2 ? bmp::PixelEncoding::kRle24 : bmp::PixelEncoding::kUnreadable;
    default:  // embedded PNG, bit fields with alpha (6), or no compression at all
      return bmp::PixelEncoding::kUnreadable;
  }
}
}  // namespace

bool BmpHeaderParser::read(OdStreamBuf& stream, BmpHeader& header) {
  OdUInt8 fields[16];  // offsets 2 to 17
  stream.getBytes(fields, sizeof(fields));
  // File size (offset 2) and reserved words (offset 6) are not used.
  header.pixelDataOffset = bmp::loadLE<OdUInt32>(fields + 8);
  header.headerLength = bmp::loadLE<OdUInt32>(fields + 12);

  // Every length but the three of the original layouts is reported, also those read below by
  // their own layouts.
  if (header.headerLength != bmp::kCoreHeaderSize && header.headerLength != bmp::kInfoHeaderSize &&
      header.headerLength != bmp::kInfoV3HeaderSize)
    OdAssert("headerLen == 12", kSource, kLineHeaderLength);
  if (isWindowsInfoLength(header.headerLength) || isOs2Length(header.headerLength)) {
    readInfo(stream, header);
  } else if (header.headerLength == bmp::kCoreHeaderSize) {
    readCore(stream, header);
  } else {
    return false;  // no format has this header: its fields would be read as garbage
  }
  if (header.encoding == bmp::PixelEncoding::kUnreadable) return false;
  if (header.encoding == bmp::PixelEncoding::kRle24 && !bmp::checkRle24Depth(header.depth))
    return false;
  if (header.width < 1) return false;
  return header.pixelDataOffset == 0 || header.pixelDataOffset >= header.fieldsEnd;
}

void BmpHeaderParser::readCore(OdStreamBuf& stream, BmpHeader& header) {
  OdUInt8 fields[8];  // offsets 18 to 25
  stream.getBytes(fields, sizeof(fields));
  header.isCore = true;
  header.width = bmp::loadLE<OdUInt16>(fields);
  header.height = bmp::loadLE<OdUInt16>(fields + 2);
  header.depth = OdUInt16(bmp::loadLE<OdUInt16>(fields + 6) & 0xFF);
  header.compression = bmp::kCompressionNone;
  header.encoding = bmp::PixelEncoding::kUncompressed;
  header.topDown = false;
  header.fieldsEnd = bmp::kCoreFieldsEnd;
  placeColorTable(header, 0);
}

void BmpHeaderParser::readInfo(OdStreamBuf& stream, BmpHeader& header) {
  // Everything after the header length field: 36 bytes, or the whole header. Fields that a short
  // OS/2 header leaves out are 0.
  OdUInt8 fields[bmp::kInfoV5HeaderSize - 4];
  std::memset(fields, 0, sizeof(fields));
  const OdUInt32 count = isReadWhole(header.headerLength)
                             ? header.headerLength - 4
                             : bmp::kInfoFieldsEnd - bmp::kFileHeaderSize - 4;
  stream.getBytes(fields, count);
  header.isCore = false;
  header.isOs2 = isOs2Length(header.headerLength);
  header.fieldsEnd = bmp::kFileHeaderSize + count + 4;
  takeInfoFields(fields, header);
  if (header.headerLength == bmp::kInfoV2HeaderSize ||
      header.headerLength == bmp::kInfoV4HeaderSize ||
      header.headerLength == bmp::kInfoV5HeaderSize) {
    takeLaterFields(fields, header);
  } else {
    placeColorTable(header, 0);
  }
}

// The fields that every information header shares (pFields starts at the width, 4 bytes into the
// header).
void BmpHeaderParser::takeInfoFields(const OdUInt8* pFields, BmpHeader& header) {
  const OdInt32 width = bmp::loadLE<OdInt32>(pFields);
  const OdInt32 height = bmp::loadLE<OdInt32>(pFields + 4);
  if (width < 1) OdAssert("signedSize > 0", kSource, kLineWidth);
  if (height == 0) OdAssert("signedSize != 0", kSource, kLineHeight);
  header.width = width < 1 ? 0 : OdUInt32(width);
  header.topDown = height < 0;
  header.height = OdUInt32(header.topDown ? -OdInt64(height) : OdInt64(height));
  header.depth = OdUInt16(bmp::loadLE<OdUInt16>(pFields + 10) & 0xFF);
  header.compression = bmp::loadLE<OdUInt32>(pFields + 12);
  header.encoding = encodingOf(header.compression, header.isOs2);
  header.xResolution = double(bmp::loadLE<OdInt32>(pFields + 20));
  header.yResolution = double(bmp::loadLE<OdInt32>(pFields + 24));
}

// The masks and the profile location of the 52-, 108- and 124-byte headers (pFields starts at
// the header's width, 4 bytes into the header).
void BmpHeaderParser::takeLaterFields(const OdUInt8* pFields, BmpHeader& header) {
  const OdUInt32 masksAt = bmp::kMasksAt - 4;
  header.headerMaskCount =
      header.headerLength == bmp::kInfoV2HeaderSize ? bmp::kMinMaskCount : bmp::kMaxMaskCount;
  for (OdUInt32 i = 0; i < header.headerMaskCount * bmp::kMaskEntrySize; ++i)
    header.headerMasks[i] = pFields[masksAt + i];

  OdUInt64 profileStart = 0;
  if (header.headerLength == bmp::kInfoV5HeaderSize) {
    const OdUInt32 type = bmp::loadLE<OdUInt32>(pFields + bmp::kColorSpaceTypeAt - 4);
    const OdUInt32 at = bmp::loadLE<OdUInt32>(pFields + bmp::kProfileDataAt - 4);
    const OdUInt32 size = bmp::loadLE<OdUInt32>(pFields + bmp::kProfileSizeAt - 4);
    if ((type == bmp::kColorSpaceEmbedded || type == bmp::kColorSpaceLinked) && size != 0)
      profileStart = OdUInt64(bmp::kFileHeaderSize) + at;
  }
  placeColorTable(header, profileStart);
}

// The colour table runs from the end of the header fields to the pixel data; a colour profile
// stored in between is not part of it.
void BmpHeaderParser::placeColorTable(BmpHeader& header, OdUInt64 profileStart) {
  OdUInt32 end = header.pixelDataOffset;
  if (end < header.fieldsEnd) end = header.fieldsEnd;  // offset 0, or refused by read()
  if (profileStart >= header.fieldsEnd && profileStart < end) end = OdUInt32(profileStart);
  header.colorTableEnd = end;
}
