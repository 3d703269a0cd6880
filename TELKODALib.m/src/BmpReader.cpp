// SPDX-License-Identifier: Apache-2.0
#include "BmpReader.h"

#include "BmpBitfieldDecoder.h"
#include "BmpFormat.h"
#include "BmpHeaderParser.h"
#include "BmpInput.h"
#include "BmpRunLengthDecoder.h"
#include "BmpUncompressedRows.h"
#include "ExGiRasterImage.h"

#include <climits>
#include <cstring>

namespace {
const char* const kSource = "src/ExGiRasterImage";
const int kLineRunLengthTopDown = 1093;
const int kLineBitfieldTopDown = 1099;

// Core-header entries are blue, green, red; each gains a fourth byte of 0. Bytes that do not
// fill a whole entry are read and dropped.
void widenCorePalette(OdBinaryData& table) {
  const OdUInt32 entries = table.size() / 3;
  if (entries > UINT_MAX / 4) throw OdError(eOutOfMemory);  // the palette cannot hold them
  OdBinaryData wide;
  wide.resizeForOverwrite(entries * 4);
  const OdUInt8* pFrom = table.getPtr();
  OdUInt8* pTo = wide.asArrayPtr();
  for (OdUInt32 i = 0; i < entries; ++i, pFrom += 3, pTo += 4) {
    pTo[0] = pFrom[0];
    pTo[1] = pFrom[1];
    pTo[2] = pFrom[2];
    pTo[3] = 0;
  }
  table = wide;
}

// Reads the colour table bytes into the palette and moves on to the pixel data. Bit fields of the
// later headers take their masks from the header (also with a pixel data offset of 0); their
// colour table bytes are passed over, as is anything between the table and the pixel data.
void readColorTable(BmpInput& input, const BmpHeader& header, ExGiRasterImage& image) {
  OdBinaryData& palette = image.palette().m_colorsData;
  const bool masksInHeader =
      header.headerMaskCount != 0 && header.encoding == bmp::PixelEncoding::kBitFields;
  if (masksInHeader) {
    palette.resizeForOverwrite(header.headerMaskCount * bmp::kMaskEntrySize);
    std::memcpy(palette.asArrayPtr(), header.headerMasks, palette.size());
  }
  if (header.pixelDataOffset == 0) return;
  OdUInt32 readUpTo = header.fieldsEnd;
  if (!masksInHeader) {
    input.append(palette, header.colorTableEnd - header.fieldsEnd);
    if (header.isCore) widenCorePalette(palette);
    readUpTo = header.colorTableEnd;
  }
  input.skip(header.pixelDataOffset - readUpTo);
}

// The fields that the headers give the image.
void describeImage(const BmpHeader& header, ExGiRasterImage& image) {
  image.m_nWidth = header.width;
  image.m_nHeight = header.height;
  image.m_nColorDepth = header.depth;
  if (!header.isCore) {
    image.m_dXResolution = header.xResolution;
    image.m_dYResolution = header.yResolution;
    image.m_units = OdGiRasterImage::kMeter;
  }
  image.m_transparencyMode =
      header.depth < 32 ? OdGiRasterImage::kTransparencyDef : OdGiRasterImage::kTransparency8Bit;
}

// Whether a claim of pixel bytes is backed by enough data from here on, each data byte able to
// fill at most `expansion` pixel bytes (see BmpFormat.h).
bool claimIsBacked(BmpInput& input, OdUInt64 claimed, OdUInt64 expansion) {
  const OdUInt64 needed = bmp::dataNeededForClaim(claimed, expansion);
  return needed == 0 || input.holds(needed);
}

// 16- or 32-bit pixels described by masks, converted to 32-bit pixels. Unusable masks or depth
// give no image. Beyond the floor, data that the stream does not hold raises its error before
// anything is allocated for it; within it, the reads of the rows raise it.
bool readBitfields(BmpInput& input, const BmpHeader& header, ExGiRasterImage& image,
                   OdUInt32 rowLength, OdUInt32 pixelBytes) {
  if (header.topDown) OdAssert("!bUpsideDown", kSource, kLineBitfieldTopDown);
  if (!checkBitfieldImage(header.depth, image.palette().numColors())) return false;
  OdUInt32 convertedBytes = 0;
  if (!bmp::checkPixelBytes(bmp::rowLength64(header.width, 32), header.height, convertedBytes))
    return false;
  if (convertedBytes > bmp::kPartialImageFloor) input.require(pixelBytes);
  convertBitfieldPixels(input, image, rowLength, header.width, header.height);
  return true;
}

// Run-length data decoded into zeroed pixel bytes: bytes the runs skip stay 0.
bool readRunLength(BmpInput& input, const BmpHeader& header, ExGiRasterImage& image,
                   OdUInt32 rowLength, OdUInt32 pixelBytes) {
  if (header.topDown) OdAssert("!bUpsideDown", kSource, kLineRunLengthTopDown);
  const OdUInt64 expansion = header.encoding == bmp::PixelEncoding::kRle24
                                 ? bmp::kRle24Expansion
                                 : bmp::kRunLengthExpansion;
  if (!claimIsBacked(input, pixelBytes, expansion)) return false;
  image.m_pixelData.resize(pixelBytes);
  if (pixelBytes != 0)
    decodeRunLength(input, image.m_pixelData.asArrayPtr(), header.encoding, rowLength, header.width,
                    header.height);
  return true;
}

// Sizes the pixel bytes and fills them. A claim far beyond what the stream can still deliver
// gives no image rather than allocating memory that nothing would fill (see BmpFormat.h).
bool readPixels(BmpInput& input, const BmpHeader& header, ExGiRasterImage& image,
                OdUInt32 rowLength, OdUInt32 pixelBytes) {
  switch (header.encoding) {
    case bmp::PixelEncoding::kUncompressed:
      if (!claimIsBacked(input, pixelBytes, bmp::kUncompressedExpansion)) return false;
      image.m_pixelData.resize(pixelBytes);  // zeroed: bytes that never arrive stay 0
      if (pixelBytes != 0)
        BmpUncompressedRows::read(input, image.m_pixelData.asArrayPtr(), rowLength, header.height,
                                  header.topDown);
      return true;
    case bmp::PixelEncoding::kBitFields:
      return readBitfields(input, header, image, rowLength, pixelBytes);
    default:
      return readRunLength(input, header, image, rowLength, pixelBytes);
  }
}
}  // namespace

OdGiRasterImagePtr readBmpImage(OdStreamBuf* pStream, OdUInt32 expectedType) {
  ExGiRasterImagePtr pImage = newRasterImage();
  if (pStream == nullptr) return OdGiRasterImagePtr();
  OdStreamBuf& stream = *pStream;
  OdUInt8 signature[2];
  stream.getBytes(signature, sizeof(signature));
  if (bmp::loadLE<OdUInt16>(signature) != bmp::kSignature) return OdGiRasterImagePtr();
  if (expectedType != bmp::kTypeAny && expectedType != bmp::kTypeBmp) return OdGiRasterImagePtr();

  BmpHeader header;
  if (!BmpHeaderParser::read(stream, header)) return OdGiRasterImagePtr();
  describeImage(header, *pImage);
  // Row length and pixel byte count in 64 bits; the image's own row length must agree with it.
  const OdUInt64 rowLength = bmp::rowLength64(header.width, header.depth);
  OdUInt32 pixelBytes = 0;
  if (!bmp::checkPixelBytes(rowLength, header.height, pixelBytes) ||
      pImage->scanLineSize() != rowLength)
    return OdGiRasterImagePtr();

  BmpInput input(stream);
  readColorTable(input, header, *pImage);
  if (!readPixels(input, header, *pImage, OdUInt32(rowLength), pixelBytes))
    return OdGiRasterImagePtr();
  return OdGiRasterImagePtr(pImage.get());
}
