#include "BmpReader.h"

#include "BmpBitfieldDecoder.h"
#include "BmpFormat.h"
#include "BmpHeaderParser.h"
#include "BmpRunLengthDecoder.h"
#include "ExGiRasterImage.h"

#include <climits>
#include <cstring>

namespace {
const char* const kSource = "src/ExGiRasterImage";
const int kLineRunLengthTopDown = 1093;
const int kLineBitfieldTopDown = 1099;

// Bytes the stream can still deliver.
OdUInt64 remainingBytes(OdStreamBuf& stream) {
  const OdUInt64 position = stream.tell();
  const OdUInt64 length = stream.length();
  return length > position ? length - position : 0;
}

// A read that cannot be satisfied: raises the stream's own end-of-data error, as the full read
// would have, without first allocating a buffer for bytes that cannot arrive.
[[noreturn]] void raiseShortRead(OdStreamBuf& stream) {
  stream.seek(0, OdDb::kSeekFromEnd);
  stream.getByte();
  throw OdError_FileException(eEndOfFile, stream.fileName());
}

// Appends count bytes from the stream to bytes.
void appendFromStream(OdStreamBuf& stream, OdBinaryData& bytes, OdUInt32 count) {
  if (count == 0) return;
  if (count > remainingBytes(stream)) raiseShortRead(stream);
  const OdUInt32 at = bytes.size();
  bytes.resizeForOverwrite(at + count);
  stream.getBytes(bytes.asArrayPtr() + at, count);
}

void skipBytes(OdStreamBuf& stream, OdUInt32 count) {
  if (count == 0) return;
  if (count > remainingBytes(stream)) raiseShortRead(stream);
  stream.seek(count, OdDb::kSeekFromCurrent);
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
void readColorTable(OdStreamBuf& stream, const BmpHeader& header, ExGiRasterImage& image) {
  OdBinaryData& palette = image.palette().m_colorsData;
  const bool masksInHeader =
      header.headerMaskCount != 0 && header.compression == bmp::kCompressionBitFields;
  if (masksInHeader) {
    palette.resizeForOverwrite(header.headerMaskCount * bmp::kMaskEntrySize);
    std::memcpy(palette.asArrayPtr(), header.headerMasks, palette.size());
  }
  if (header.pixelDataOffset == 0) return;
  const OdUInt32 tableLength = header.colorTableEnd - header.fieldsEnd;
  if (masksInHeader) {
    skipBytes(stream, tableLength);
  } else {
    appendFromStream(stream, palette, tableLength);
    if (header.isCore) widenCorePalette(palette);
  }
  skipBytes(stream, header.pixelDataOffset - header.colorTableEnd);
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

// Uncompressed rows, bottom-up in one request, top-down one request per row with the file's
// first row going to the image's last. A short read keeps what arrived and zeroes the rest.
void readUncompressed(OdStreamBuf& stream, ExGiRasterImage& image, OdUInt32 rowLength,
                      bool topDown) {
  OdBinaryData& bytes = image.m_pixelData;
  const OdUInt32 total = bytes.size();
  const OdUInt32 height = image.m_nHeight;
  if (total == 0) return;  // rows of no bytes (depth 0): nothing to read, however many
  OdUInt8* pPixels = bytes.asArrayPtr();
  const OdUInt64 start = stream.tell();
  try {
    if (!topDown) {
      stream.getBytes(pPixels, total);
    } else {
      for (OdUInt32 row = height; row > 0; --row)
        stream.getBytes(pPixels + OdUInt64(row - 1) * rowLength, rowLength);
    }
  } catch (const OdError_FileException& e) {
    if (e.code() != eEndOfFile) throw;
    const OdUInt64 end = stream.tell();
    const OdUInt32 arrived = OdUInt32(end <= start ? 0 : end - start < total ? end - start : total);
    if (arrived >= total) return;
    if (!topDown) {
      std::memset(pPixels + arrived, 0, total - arrived);
    } else {
      // Rows arrived from the top; the cut row keeps its first bytes.
      const OdUInt32 cutRow = height - 1 - arrived / rowLength;
      const OdUInt32 cutAt = cutRow * rowLength + arrived % rowLength;
      std::memset(pPixels, 0, cutRow * rowLength);
      std::memset(pPixels + cutAt, 0, (cutRow + 1) * rowLength - cutAt);
    }
  }
}

// 16- or 32-bit pixels described by masks, converted to 32-bit pixels. Unusable masks or depth
// give no image; data that the stream cannot hold raises its error before anything is allocated.
bool readBitfields(OdStreamBuf& stream, const BmpHeader& header, ExGiRasterImage& image,
                   OdUInt32 rowLength, OdUInt32 pixelBytes) {
  if (header.topDown) OdAssert("!bUpsideDown", kSource, kLineBitfieldTopDown);
  if (!checkBitfieldImage(header.depth, image.palette().numColors())) return false;
  OdUInt32 convertedBytes = 0;
  if (!bmp::checkPixelBytes(bmp::rowLength64(header.width, 32), header.height, convertedBytes))
    return false;
  if (pixelBytes > remainingBytes(stream)) raiseShortRead(stream);
  convertBitfieldPixels(stream, image, rowLength, header.width, header.height);
  return true;
}

// Sizes the pixel bytes and fills them. A claim far beyond what the stream can still deliver
// gives no image rather than committing memory that nothing would fill (see BmpFormat.h).
bool readPixels(OdStreamBuf& stream, const BmpHeader& header, ExGiRasterImage& image,
                OdUInt32 rowLength, OdUInt32 pixelBytes) {
  const OdUInt64 available = remainingBytes(stream);
  switch (header.compression) {
    case bmp::kCompressionNone:
      if (!bmp::fitsStreamBudget(pixelBytes, available, bmp::kUncompressedExpansion)) return false;
      image.m_pixelData.resizeForOverwrite(pixelBytes);  // every byte read or zeroed
      readUncompressed(stream, image, rowLength, header.topDown);
      return true;
    case bmp::kCompressionRle8:
    case bmp::kCompressionRle4:
      if (header.topDown) OdAssert("!bUpsideDown", kSource, kLineRunLengthTopDown);
      if (!bmp::fitsStreamBudget(pixelBytes, available, bmp::kRunLengthExpansion)) return false;
      image.m_pixelData.resize(pixelBytes);  // bytes the runs skip stay 0
      if (pixelBytes != 0)
        decodeRunLength(stream, image.m_pixelData.asArrayPtr(), header.compression, rowLength,
                        header.height);
      return true;
    default:
      return readBitfields(stream, header, image, rowLength, pixelBytes);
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

  readColorTable(stream, header, *pImage);
  if (!readPixels(stream, header, *pImage, OdUInt32(rowLength), pixelBytes))
    return OdGiRasterImagePtr();
  return OdGiRasterImagePtr(pImage.get());
}
