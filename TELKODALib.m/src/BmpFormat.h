// SPDX-License-Identifier: Apache-2.0
// The BMP file layout: on-disk structures and constants, the little-endian field reader, and the
// named checks that every size taken from a file passes before it is used to allocate or index.
//
// All multi-byte fields are little-endian; offsets count from the first byte of the "BM"
// signature, which need not be the stream's first byte.
#ifndef BMP_FORMAT_H
#define BMP_FORMAT_H

#include "OdaCommon.h"

#include <climits>

namespace bmp {

// ---- Type codes of the raster services ----
const OdUInt32 kTypeBmp = 0x20504D42u;  // "BMP "
const OdUInt32 kTypeAny = 0xFFFFFFFFu;  // no type asked for

// ---- File header (14 bytes) ----
const OdUInt16 kSignature = 0x4D42;  // the bytes 'B', 'M'
const OdUInt32 kFileHeaderSize = 14;
struct FileHeader {
  OdUInt16 signature;        // offset 0: kSignature
  OdUInt32 fileSize;         // offset 2: read and ignored
  OdUInt32 reserved;         // offset 6: two reserved 16-bit words, ignored
  OdUInt32 pixelDataOffset;  // offset 10: where the pixel data begins; 0: right after the fields
  OdUInt32 headerLength;     // offset 14: length of the information header that follows
};

// ---- Information header lengths ----
const OdUInt32 kCoreHeaderSize = 12;     // 16-bit width and height, no compression
const OdUInt32 kOs2MinHeaderSize = 16;   // OS/2 2.x: the 40-byte layout, cut short or
const OdUInt32 kOs2MaxHeaderSize = 64;   //   followed by OS/2 fields, any length in between
const OdUInt32 kInfoHeaderSize = 40;     // signed 32-bit sizes, compression, resolution
const OdUInt32 kInfoV2HeaderSize = 52;   // 40 + red, green and blue masks
const OdUInt32 kInfoV3HeaderSize = 56;   // 40 + red, green, blue and alpha masks
const OdUInt32 kInfoV4HeaderSize = 108;  // 56 + colour space, end points, gamma
const OdUInt32 kInfoV5HeaderSize = 124;  // 108 + intent and colour profile location

// End of the header fields that are read, from the signature. The 56-byte header's masks lie
// past kInfoFieldsEnd and are read as colour table bytes; the 52-, 108- and 124-byte headers and
// the OS/2 headers end at kFileHeaderSize + their length.
const OdUInt32 kCoreFieldsEnd = 26;
const OdUInt32 kInfoFieldsEnd = 54;

// Core header (12 bytes), from offset 18.
struct CoreHeader {
  OdUInt16 width;     // offset 18: image width
  OdUInt16 height;    // offset 20: image height; rows bottom row first
  OdUInt16 planes;    // offset 22: ignored
  OdUInt16 bitCount;  // offset 24: low eight bits are the colour depth
};

// Information header (first 40 bytes of every later header, and of the OS/2 2.x header, whose
// fields past its length count as 0), from offset 18. OS/2 fields after the first 40 bytes (units,
// recording order, rendering, colour encoding) are read past.
struct InfoHeader {
  OdInt32 width;             // offset 18: image width
  OdInt32 height;            // offset 22: magnitude is the height; negative: top row first
  OdUInt16 planes;           // offset 26: ignored
  OdUInt16 bitCount;         // offset 28: low eight bits are the colour depth
  OdUInt32 compression;      // offset 30: one of the compression values below
  OdUInt32 imageSize;        // offset 34: ignored
  OdInt32 xPelsPerMeter;     // offset 38: horizontal resolution
  OdInt32 yPelsPerMeter;     // offset 42: vertical resolution
  OdUInt32 colorsUsed;       // offset 46: ignored
  OdUInt32 colorsImportant;  // offset 50: ignored
};

// Byte positions within the 52-, 108- and 124-byte headers, counted from the header length field.
const OdUInt32 kMasksAt = 40;           // red, green, blue (and alpha) masks, 32 bits each
const OdUInt32 kColorSpaceTypeAt = 56;  // colour space type of the 108- and 124-byte headers
const OdUInt32 kProfileDataAt = 112;    // 124 only: profile offset from the header start
const OdUInt32 kProfileSizeAt = 116;    // 124 only: profile length
const OdUInt32 kColorSpaceLinked = 0x4C494E4Bu;    // 'LINK': profile data is a file name
const OdUInt32 kColorSpaceEmbedded = 0x4D424544u;  // 'MBED': profile data is the profile

// ---- Compression values ----
const OdUInt32 kCompressionNone = 0;
const OdUInt32 kCompressionRle8 = 1;
const OdUInt32 kCompressionRle4 = 2;
const OdUInt32 kCompressionBitFields = 3;       // Windows headers
const OdUInt32 kCompressionJpeg = 4;            // Windows headers: not read
const OdUInt32 kCompressionPng = 5;             // Windows headers: not read
const OdUInt32 kCompressionAlphaBitFields = 6;  // Windows headers: not read
const OdUInt32 kCompressionHuffman1D = 3;       // OS/2 headers: ITU-T T.4, not read
const OdUInt32 kCompressionRle24 = 4;           // OS/2 headers

// How the pixel data is stored, from the header family and its compression value.
enum class PixelEncoding { kUncompressed, kRle8, kRle4, kRle24, kBitFields, kUnreadable };

// ---- Run-length escape codes (a count byte of 0 is followed by one of these) ----
const OdUInt8 kRleEscape = 0;
const OdUInt8 kRleEndOfLine = 0;
const OdUInt8 kRleEndOfBitmap = 1;
const OdUInt8 kRleDelta = 2;          // followed by dx, dy
const OdUInt8 kRleFirstAbsolute = 3;  // 3 and above: that many literal pixels follow
// The most pixels one two-byte run can cover.
const OdUInt32 kRleMaxRun = 255;

// ---- Bit fields ----
const OdUInt32 kMaskEntrySize = 4;  // one 32-bit mask per colour table entry
const OdUInt32 kMinMaskCount = 3;   // red, green, blue
const OdUInt32 kMaxMaskCount = 4;   // and alpha

// ---- Memory that a file may make us allocate ----
// Pixel bytes that no stream byte fills (a cut-short file, run-length skips) stay 0 in zeroed
// memory that is never written. Any claim up to the floor is honoured; beyond it, a header may
// claim at most the allowance beyond what its data could fill. A stream that tells its length
// shows whether the data is there; one that does not is read ahead by that much data before the
// pixel bytes are allocated, so memory grows only with the bytes that arrive.
const OdUInt64 kPartialImageFloor = OdUInt64(256) << 20;
const OdUInt64 kUnbackedAllowance = OdUInt64(16) << 20;
// Uncompressed data: a file cut short by up to half keeps its partial image.
const OdUInt64 kUncompressedExpansion = 2;
// Run-length data: one two-byte run fills at most 255 pixels, i.e. at most 128 pixel bytes per
// data byte for both RLE8 and RLE4; RLE24's four-byte run fills 255 pixels of three bytes.
const OdUInt64 kRunLengthExpansion = (kRleMaxRun + 1) / 2;
const OdUInt64 kRle24Expansion = (kRleMaxRun * 3 + 3) / 4;

// ---- Little-endian fields ----
// The one reader of multi-byte fields: assembles the value byte by byte, so alignment and host
// byte order do not matter.
template <typename T>
inline T loadLE(const OdUInt8* p) {
  OdUInt64 value = 0;
  for (unsigned i = 0; i < sizeof(T); ++i) value |= OdUInt64(p[i]) << (8 * i);
  return static_cast<T>(value);
}

// ---- Checks ----
// Bit fields are defined for 16-bit and 32-bit pixels only; every other compression takes any
// depth.
inline bool checkDepth(OdUInt32 compression, OdUInt32 depth) {
  return compression != kCompressionBitFields || depth == 16 || depth == 32;
}

// Bit fields need at least the red, green and blue masks.
inline bool checkMasks(OdUInt32 maskCount) {
  return maskCount >= kMinMaskCount;
}

// RLE24 stores three-byte pixels.
inline bool checkRle24Depth(OdUInt32 depth) {
  return depth == 24;
}

// The BMP row length, width x depth bits rounded up to whole 32-bit words, in 64 bits.
inline OdUInt64 rowLength64(OdUInt32 width, OdUInt32 depth) {
  return (OdUInt64(width) * depth + 31) / 32 * 4;
}

// The pixel byte count rowLength x height, when it fits the format's 32-bit sizes.
inline bool checkPixelBytes(OdUInt64 rowLength, OdUInt32 height, OdUInt32& byteCount) {
  if (rowLength > UINT_MAX) return false;
  const OdUInt64 total = rowLength * height;  // both below 2^32: no 64-bit overflow
  if (total > UINT_MAX) return false;
  byteCount = static_cast<OdUInt32>(total);
  return true;
}

// The data bytes that must follow for a claim of `claimed` pixel bytes to be sensible, each data
// byte able to fill at most `expansion` pixel bytes: none up to the floor, else enough to leave at
// most the allowance unfilled.
inline OdUInt64 dataNeededForClaim(OdUInt64 claimed, OdUInt64 expansion) {
  if (claimed <= kPartialImageFloor) return 0;
  return (claimed - kUnbackedAllowance + expansion - 1) / expansion;
}

}  // namespace bmp

#endif  // BMP_FORMAT_H
