#include "BmpReader.h"

#include "BmpBitfieldDecoder.h"
#include "BmpFormat.h"
#include "BmpHeaderParser.h"
#include "BmpRunLengthDecoder.h"
#include "BmpStreamProbe.h"
#include "BmpTopDownRows.h"
#include "ExGiRasterImage.h"

#include <climits>
#include <cstring>

namespace {
const char* const kSource = "src/ExGiRasterImage";
const int kLineRunLengthTopDown = 1093;
const int kLineBitfieldTopDown = 1099;

// Appends count bytes from the stream to bytes; a stream that cannot hold them raises its error
// before anything is allocated for them.
void appendFromStream(OdStreamBuf& stream, BmpStreamProbe& probe, OdBinaryData& bytes,
                      OdUInt32 count) {
  if (count == 0) return;
  probe.require(stream.tell() + count - 1);
  const OdUInt32 at = bytes.size();
  if (count > UINT_MAX - at) throw OdError(eOutOfMemory);  // the palette cannot hold them
  bytes.resizeForOverwrite(at + count);
  stream.getBytes(bytes.asArrayPtr() + at, count);
}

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
// colour table bytes are passed over.
void readColorTable(OdStreamBuf& stream, BmpStreamProbe& probe, OdUInt64 start,
                    const BmpHeader& header, ExGiRasterImage& image) {
  OdBinaryData& palette = image.palette().m_colorsData;
  const bool masksInHeader =
      header.headerMaskCount != 0 && header.encoding == bmp::PixelEncoding::kBitFields;
  if (masksInHeader) {
    palette.resizeForOverwrite(header.headerMaskCount * bmp::kMaskEntrySize);
    std::memcpy(palette.asArrayPtr(), header.headerMasks, palette.size());
  }
  if (header.pixelDataOffset == 0) return;
  if (!masksInHeader) {
    appendFromStream(stream, probe, palette, header.colorTableEnd - header.fieldsEnd);
    if (header.isCore) widenCorePalette(palette);
  }
  probe.skipTo(start + header.pixelDataOffset);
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

// Whether a claim of pixel bytes is backed by enough data after dataStart, each data byte able to
// fill at most `expansion` pixel bytes (see BmpFormat.h).
bool claimIsBacked(BmpStreamProbe& probe, OdUInt64 dataStart, OdUInt64 claimed,
                   OdUInt64 expansion) {
  const OdUInt64 needed = bmp::dataNeededForClaim(claimed, expansion);
  return needed == 0 || probe.holds(dataStart + needed - 1);
}

// Uncompressed rows into zeroed pixel bytes: bottom-up in one request, top-down in blocks of rows
// turned over in place. A short read keeps what arrived; the rest stays 0.
void readUncompressed(OdStreamBuf& stream, ExGiRasterImage& image, OdUInt32 rowLength,
                      bool topDown) {
  OdBinaryData& bytes = image.m_pixelData;
  if (bytes.isEmpty()) return;  // rows of no bytes (depth 0): nothing to read, however many
  OdUInt8* pPixels = bytes.asArrayPtr();
  if (topDown) {
    BmpTopDownRows::read(stream, pPixels, rowLength, image.m_nHeight);
    return;
  }
  try {
    stream.getBytes(pPixels, bytes.size());
  } catch (const OdError_FileException& e) {
    if (e.code() != eEndOfFile) throw;
  }
}

// 16- or 32-bit pixels described by masks, converted to 32-bit pixels. Unusable masks or depth
// give no image; data that the stream cannot hold raises its error before anything is allocated.
bool readBitfields(OdStreamBuf& stream, BmpStreamProbe& probe, const BmpHeader& header,
                   ExGiRasterImage& image, OdUInt32 rowLength, OdUInt32 pixelBytes) {
  if (header.topDown) OdAssert("!bUpsideDown", kSource, kLineBitfieldTopDown);
  if (!checkBitfieldImage(header.depth, image.palette().numColors())) return false;
  OdUInt32 convertedBytes = 0;
  if (!bmp::checkPixelBytes(bmp::rowLength64(header.width, 32), header.height, convertedBytes))
    return false;
  if (pixelBytes != 0) probe.require(stream.tell() + pixelBytes - 1);
  convertBitfieldPixels(stream, image, rowLength, header.width, header.height);
  return true;
}

// Run-length data decoded into zeroed pixel bytes: bytes the runs skip stay 0.
bool readRunLength(OdStreamBuf& stream, BmpStreamProbe& probe, const BmpHeader& header,
                   ExGiRasterImage& image, OdUInt32 rowLength, OdUInt32 pixelBytes) {
  if (header.topDown) OdAssert("!bUpsideDown", kSource, kLineRunLengthTopDown);
  const OdUInt64 expansion = header.encoding == bmp::PixelEncoding::kRle24
                                 ? bmp::kRle24Expansion
                                 : bmp::kRunLengthExpansion;
  if (!claimIsBacked(probe, stream.tell(), pixelBytes, expansion)) return false;
  image.m_pixelData.resize(pixelBytes);
  if (pixelBytes != 0)
    decodeRunLength(stream, image.m_pixelData.asArrayPtr(), header.encoding, rowLength,
                    header.width, header.height);
  return true;
}

// Sizes the pixel bytes and fills them. A claim far beyond what the stream can still deliver
// gives no image rather than allocating memory that nothing would fill (see BmpFormat.h).
bool readPixels(OdStreamBuf& stream, BmpStreamProbe& probe, const BmpHeader& header,
                ExGiRasterImage& image, OdUInt32 rowLength, OdUInt32 pixelBytes) {
  switch (header.encoding) {
    case bmp::PixelEncoding::kUncompressed:
      if (!claimIsBacked(probe, stream.tell(), pixelBytes, bmp::kUncompressedExpansion))
        return false;
      image.m_pixelData.resize(pixelBytes);  // zeroed: bytes that never arrive stay 0
      readUncompressed(stream, image, rowLength, header.topDown);
      return true;
    case bmp::PixelEncoding::kBitFields:
      return readBitfields(stream, probe, header, image, rowLength, pixelBytes);
    default:
      return readRunLength(stream, probe, header, image, rowLength, pixelBytes);
  }
}
}  // namespace

OdGiRasterImagePtr readBmpImage(OdStreamBuf* pStream, OdUInt32 expectedType) {
  ExGiRasterImagePtr pImage = newRasterImage();
  if (pStream == nullptr) return OdGiRasterImagePtr();
  OdStreamBuf& stream = *pStream;
  const OdUInt64 start = stream.tell();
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

  BmpStreamProbe probe(stream);
  readColorTable(stream, probe, start, header, *pImage);
  if (!readPixels(stream, probe, header, *pImage, OdUInt32(rowLength), pixelBytes))
    return OdGiRasterImagePtr();
  return OdGiRasterImagePtr(pImage.get());
}
