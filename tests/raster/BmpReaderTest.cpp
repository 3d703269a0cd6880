// SPDX-License-Identifier: Apache-2.0
#include "BmpFixtures.h"
#include "BmpFormat.h"
#include "BmpReader.h"
#include "BmpTestStreams.h"
#include "RasterImageTestSupport.h"
#include "ResidentMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>

namespace {
using bmpfix::BmpFile;
using bmpfix::Bytes;
using bmpfix::sized;
using rastertest::Report;
using rastertest::ReportCapture;

// Checks readBmpImage on BMP files built in memory: the header lengths, uncompressed, run-length
// and bit-field pixels, refused sizes, cut files and claims far beyond the data. Many tests hand
// their bytes to readBytes, which reads them through the memory stream and the other stream kinds
// and compares image, error, reports and end position. Tests that need one stream, its position or
// its memory use call readThrough or readBmpImage themselves. The report list behind ReportCapture
// is static, so helpers that read repeatedly save it and put it back. The last three tests check
// the size arithmetic directly.
const char* const kSource = "src/ExGiRasterImage";

// Everything a reader of the image can see of it.
struct ImageValues {
  OdUInt32 width, height, depth, transparency;
  double xResolution, yResolution;
  int units;
  Bytes palette, pixels;
  // The resolutions are compared exactly, without a tolerance, because both images come from the
  // same bytes and must go through the same arithmetic.
  bool operator==(const ImageValues& o) const {
    return width == o.width && height == o.height && depth == o.depth &&
           transparency == o.transparency && xResolution == o.xResolution &&
           yResolution == o.yResolution && units == o.units && palette == o.palette &&
           pixels == o.pixels;
  }
};

// The copy includes the fill bytes at the row ends, so the tests also pin what the reader leaves
// there. An image without rows gives an empty vector.
Bytes pixelsOf(const OdGiRasterImage& image) {
  const OdUInt8* p = image.scanLineData();
  return Bytes(p, p + size_t(image.scanLineSize()) * image.imageHeight());
}

Bytes paletteOf(const OdGiRasterImage& image) {
  Bytes out(image.paletteByteSize());
  // An empty vector may have a null data pointer, so the palette is only copied when there is one.
  if (!out.empty()) image.copyPaletteBytes(out.data());
  return out;
}

ImageValues valuesOf(const OdGiRasterImage& image) {
  ImageValues v{image.imageWidth(),
                image.imageHeight(),
                image.colorDepth(),
                OdUInt32(image.transparencyMode()),
                0,
                0,
                0,
                paletteOf(image),
                pixelsOf(image)};
  // The unit is the result of the call and the resolutions come back through its arguments, so all
  // three are filled in after the rest. They start at 0, which keeps the comparison defined
  // whatever the call writes.
  v.units = int(image.defaultResolution(v.xResolution, v.yResolution));
  return v;
}

// One read through one kind of stream: the image or the error, the reports made meanwhile and
// where the stream was left.
struct ReadOutcome {
  OdGiRasterImagePtr image;
  // Kept as an exception pointer so that readBytes can raise it again with its own type after all
  // comparisons are done.
  std::exception_ptr error;
  // Tells a file exception from another OdError with the same code; the reader treats the two
  // differently at the end of the data.
  bool fileError = false;
  OdResult code = eOk;
  std::vector<Report> reports;
  // Taken after a failed read as well, since streams are also compared by where an error leaves
  // them.
  OdUInt64 leftAt = 0;
};

// Makes a fresh stream for each read, because a read moves it. Only OdError is turned into an
// outcome; an exception of another type leaves this function and fails the test.
ReadOutcome readThrough(const Bytes& bytes, OdUInt32 type, bmpfix::StreamKind kind) {
  ReadOutcome outcome;
  OdStreamBufPtr stream = bmpfix::streamOfKind(bytes, kind);
  ReportCapture capture;
  try {
    outcome.image = readBmpImage(stream.get(), type);
  } catch (const OdError& e) {
    // The pointer holds the exception as it was thrown, not cut down to the OdError it is caught
    // as.
    outcome.error = std::current_exception();
    outcome.fileError = dynamic_cast<const OdError_FileException*>(&e) != nullptr;
    outcome.code = e.code();
  }
  outcome.reports = capture.all();
  outcome.leftAt = stream->tell();
  return outcome;
}

// Expects a read to give what another gave: the same image byte for byte (or none), the same
// error and the same reports; and, where asked, the same end position.
void expectSameOutcome(const ReadOutcome& want, const ReadOutcome& got, bool sameEnd,
                       const char* what) {
  EXPECT_EQ(bool(want.image), bool(got.image)) << what;
  // If only one side has an image, the check above has already failed, and comparing values would
  // go through a null pointer.
  if (want.image && got.image) {
    EXPECT_TRUE(valuesOf(*want.image) == valuesOf(*got.image)) << what;
  }
  // Errors count as the same when both are present or absent and agree in file-error kind and
  // code. Their texts are not compared.
  EXPECT_EQ(bool(want.error), bool(got.error)) << what;
  EXPECT_EQ(want.fileError, got.fileError) << what;
  EXPECT_EQ(want.code, got.code) << what;
  EXPECT_EQ(want.reports, got.reports) << what;
  if (sameEnd) {
    EXPECT_EQ(want.leftAt, got.leftAt) << what;
  }
}

// Reads the bytes through every kind of stream and expects each to give exactly what the
// forward-only stream with its kind of short read gives: image, error, reports and where it
// leaves the stream. A stream's length and moves speed reading up and change nothing else.
void expectEveryStreamLikeForwardOnly(const Bytes& bytes, OdUInt32 type = bmp::kTypeAny) {
  // The reads below leave their marks on the shared report list. The copy is put back at the end,
  // so a capture around this call sees none of them.
  const std::vector<Report> before = ReportCapture::reports();
  // Two references are needed because streams differ on a short read: one sort hands over the
  // bytes it still had, the other hands over none. After a cut the two may rightly give different
  // images.
  const ReadOutcome plain = readThrough(bytes, type, bmpfix::StreamKind::kForwardOnly);
  const ReadOutcome delivering =
      readThrough(bytes, type, bmpfix::StreamKind::kForwardOnlyDelivering);
  for (bmpfix::StreamKind kind : bmpfix::kStreamKinds) {
    // Picks the reference by how the kind behaves on a short read; comparing with the wrong one
    // would fail on cut files.
    const bool deliversLike =
        bmpfix::forwardOnlyLike(kind) == bmpfix::StreamKind::kForwardOnlyDelivering;
    expectSameOutcome(deliversLike ? delivering : plain, readThrough(bytes, type, kind), true,
                      bmpfix::nameOf(kind));
  }
  ReportCapture::reports() = before;
}

// Reads the bytes through the memory stream and through every other kind of stream: each must
// give the same image byte for byte, or the same error, with the same reports, and leave the
// stream at the same place as the forward-only stream of its kind (and, with an image, at the
// same place as the memory stream). Gives the memory stream's image, raises its error, and
// leaves its reports (once) to a capture around the call.
OdGiRasterImagePtr readBytes(const Bytes& bytes, OdUInt32 type = bmp::kTypeAny) {
  // Saved before the first read, for the same reason as in expectEveryStreamLikeForwardOnly.
  const std::vector<Report> before = ReportCapture::reports();
  const ReadOutcome memory = readThrough(bytes, type, bmpfix::StreamKind::kMemory);
  // The end position is only compared when the memory stream gave an image. After an error or a
  // refusal the place may depend on the kind of stream, and the forward-only comparison below
  // covers it.
  for (bmpfix::StreamKind kind : bmpfix::kPlainStreamKinds)
    expectSameOutcome(memory, readThrough(bytes, type, kind), bool(memory.image),
                      bmpfix::nameOf(kind));
  expectEveryStreamLikeForwardOnly(bytes, type);
  std::vector<Report>& reports = ReportCapture::reports();
  // Throws away what the many comparison reads reported and adds the memory stream's reports once.
  // Without this a test that expects one report would find one for each read.
  reports = before;
  reports.insert(reports.end(), memory.reports.begin(), memory.reports.end());
  // Raised only after the report list is in order, so a caller that catches the error still finds
  // the right reports.
  if (memory.error) std::rethrow_exception(memory.error);
  return memory.image;
}

// The memory stream alone, for files cut short (where what a stream delivers of a short read
// differs by kind).
OdGiRasterImagePtr readFromMemory(const Bytes& bytes) {
  OdStreamBufPtr stream = bmpfix::streamOf(bytes);
  return readBmpImage(stream.get(), bmp::kTypeAny);
}

// Reads the bytes and gives the reports made meanwhile.
OdGiRasterImagePtr readReporting(const Bytes& bytes, std::vector<Report>& reports) {
  // If the read raises an error, the caller's vector keeps its old content, because it is assigned
  // only after the read.
  ReportCapture capture;
  OdGiRasterImagePtr image = readBytes(bytes);
  reports = capture.all();
  return image;
}

// The first vector is taken by value and returned, so calls can be nested to build a file from
// parts without changing the arguments.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Rows of a 2 x N 24-bit file: 6 pixel bytes and 2 fill bytes each, row r starting at 0x10 * r.
Bytes rows24(int count) {
  Bytes out;
  // Row 0 holds 0x00 to 0x07 and row 1 holds 0x10 to 0x17. The last two of each are fill bytes and
  // are not zero, so a reader that cleared or skipped them would be noticed.
  for (int r = 0; r < count; ++r) out = cat(out, bmpfix::counting(8, OdUInt8(0x10 * r)));
  return out;
}

// Whether count pixel bytes from `from` on are all 0.
bool allZero(const OdGiRasterImage& image, size_t from, size_t count) {
  // The caller must keep from + count within the rows of the image; there is no check here.
  const OdUInt8* p = image.scanLineData() + from;
  return std::all_of(p, p + count, [](OdUInt8 b) { return b == 0; });
}

// ---- Uncompressed variants ----

struct RowOrderCase {
  // A negative height means top-down rows. The expected bytes are the image buffer from its start,
  // fill bytes included.
  OdInt32 height;
  Bytes expected;
};

void PrintTo(const RowOrderCase& c, std::ostream* os) {
  *os << (c.height < 0 ? "top-down" : "bottom-up") << ", height " << c.height;
}

class BmpReaderRowOrder : public ::testing::TestWithParam<RowOrderCase> {};

// The buffer starts with the bottom row of the picture. A bottom-up file already has that order
// and is kept byte for byte, while a top-down file has its rows swapped. The height is reported as
// 2 in both cases, without the sign.
TEST_P(BmpReaderRowOrder, TwoByTwoTwentyFourBitRowsComeOutBottomRowFirst) {
  BmpFile file;
  file.width = 2;
  file.height = GetParam().height;
  file.pixels = rows24(2);
  OdGiRasterImagePtr image = readBytes(file.bytes());
  ASSERT_TRUE(image);
  EXPECT_EQ(2u, image->imageWidth());
  EXPECT_EQ(2u, image->imageHeight());
  EXPECT_EQ(24u, image->colorDepth());
  EXPECT_EQ(8u, image->scanLineSize());
  EXPECT_EQ(OdGiRasterImage::kTransparencyDef, image->transparencyMode());
  EXPECT_EQ(GetParam().expected, pixelsOf(*image));
}

INSTANTIATE_TEST_SUITE_P(BottomUpAndTopDown, BmpReaderRowOrder,
                         ::testing::Values(RowOrderCase{2, rows24(2)},
                                           RowOrderCase{-2, cat(bmpfix::counting(8, 0x10),
                                                                bmpfix::counting(8, 0))}));

// Three pixels of four bytes fill a row exactly. The fourth byte of each pixel is kept as read and
// not forced to 255, and the image says so by its transparency mode, which differs from that of
// 24-bit files.
TEST(BmpReader, ThirtyTwoBitFileKeepsItsBytesWithEightBitTransparency) {
  BmpFile file;
  file.width = 3;
  file.height = 2;
  file.bitCount = 32;
  file.pixels = bmpfix::counting(24, 1);
  OdGiRasterImagePtr image = readBytes(file.bytes());
  ASSERT_TRUE(image);
  EXPECT_EQ(32u, image->colorDepth());
  EXPECT_EQ(OdGiRasterImage::kTransparency8Bit, image->transparencyMode());
  EXPECT_EQ(file.pixels, pixelsOf(*image));
}

// All 1024 bytes of the table must come back, including the fourth byte of each entry, which the
// ramp makes non-zero. The two resolutions differ, so swapped axes would be seen.
TEST(BmpReader, EightBitInfoHeaderKeepsEveryColourTableByteAndTheResolution) {
  BmpFile file;
  file.width = 4;
  file.height = 1;
  file.bitCount = 8;
  file.colorTable = bmpfix::rampPalette(256);
  file.pixels = {0, 1, 255, 7};
  OdGiRasterImagePtr image = readBytes(file.bytes());
  ASSERT_TRUE(image);
  EXPECT_EQ(8u, image->colorDepth());
  EXPECT_EQ(256u, image->paletteColorCount());
  EXPECT_EQ(file.colorTable, paletteOf(*image));
  EXPECT_EQ(OdGiRasterImage::kTransparencyDef, image->transparencyMode());
  double x = 0, y = 0;
  EXPECT_EQ(OdGiRasterImage::kMeter, image->defaultResolution(x, y));
  EXPECT_EQ(2835.0, x);
  EXPECT_EQ(3780.0, y);
  EXPECT_EQ(file.pixels, pixelsOf(*image));
}

// The core header has three-byte entries: 770 bytes before the pixels make 256 entries with two
// bytes left over. Each entry gets a fourth byte of 0, and the left-over bytes may neither become
// an entry nor shift the pixels.
TEST(BmpReader, CoreHeaderWidensEntriesDropsStrayBytesAndLeavesResolutionUntouched) {
  BmpFile file;
  file.headerLength = 12;
  file.width = 4;
  file.height = 1;
  file.bitCount = 8;
  file.colorTable = cat(bmpfix::rampPalette(256, 3), {0xEE, 0xEE});  // two bytes of no entry
  file.pixels = {9, 8, 7, 6};
  OdGiRasterImagePtr image = readBytes(file.bytes());
  ASSERT_TRUE(image);
  Bytes widened;
  for (OdUInt32 i = 0; i < 256; ++i)
    widened = cat(widened, {OdUInt8(i), OdUInt8(i + 1), OdUInt8(i + 2), 0});
  EXPECT_EQ(widened, paletteOf(*image));
  double x = 1, y = 1;
  // With the unit kNone the call still writes both arguments: they were set to 1 before and must
  // be 0 afterwards.
  EXPECT_EQ(OdGiRasterImage::kNone, image->defaultResolution(x, y));
  EXPECT_EQ(0.0, x);
  EXPECT_EQ(0.0, y);
  EXPECT_EQ(file.pixels, pixelsOf(*image));
}

// The size of the colour table follows from the distance between header and pixel data. With an
// offset of 0 there is no such distance, so the reader takes no palette and expects the pixels
// right after the header, at byte 26 for the core header and at byte 54 for the 40-byte one.
TEST(BmpReader, PixelDataOffsetZeroReadsNoPaletteAndThePixelsFollowTheFields) {
  for (OdUInt32 headerLength : {12u, 40u}) {
    BmpFile file;
    file.headerLength = headerLength;
    file.width = 2;
    file.height = 1;
    file.pixels = bmpfix::counting(8, 0x30);
    file.offset(0);
    OdGiRasterImagePtr image = readBytes(file.bytes());
    ASSERT_TRUE(image) << headerLength;
    EXPECT_EQ(0u, image->paletteByteSize());
    EXPECT_EQ(file.pixels, pixelsOf(*image)) << headerLength;
  }
}

// For a 56-byte header the reader counts the bytes after the first 40 as the start of the colour
// table. Without compression 3 the four masks are therefore returned as four palette entries, not
// dropped.
TEST(BmpReader, FiftySixByteHeaderMasksBecomeThePaletteWithoutBitFields) {
  BmpFile file;
  file.headerLength = 56;
  file.width = 2;
  file.height = 1;
  file.headerExtra = bmpfix::masks({0xFF0000, 0xFF00, 0xFF, 0xFF000000});
  file.pixels = bmpfix::counting(8);
  OdGiRasterImagePtr image = readBytes(file.bytes());
  ASSERT_TRUE(image);
  EXPECT_EQ(4u, image->paletteColorCount());
  EXPECT_EQ(file.headerExtra, paletteOf(*image));
  EXPECT_EQ(file.pixels, pixelsOf(*image));
}

// ---- Later information headers ----

class BmpReaderLaterHeader : public ::testing::TestWithParam<OdUInt32> {};

// The header is filled with three masks and 0xCC bytes up to its full length. A table that was
// read too early would contain some of them, so the palette must equal the two entries after the
// header.
TEST_P(BmpReaderLaterHeader, ColourTableStartsAfterTheWholeHeader) {
  BmpFile file;
  file.headerLength = GetParam();
  file.width = 4;
  file.height = 1;
  file.bitCount = 8;
  file.headerExtra = cat(bmpfix::masks({1, 2, 3}), Bytes(file.headerLength - 52, 0xCC));
  file.colorTable = bmpfix::rampPalette(2);
  file.pixels = {1, 0, 1, 0};
  std::vector<Report> reports;
  const OdGiRasterImagePtr image = readReporting(file.bytes(), reports);
  ASSERT_TRUE(image);
  // One report is expected although readReporting reads the bytes many times, because readBytes
  // passes on only the memory stream's reports.
  EXPECT_EQ(std::vector<Report>({{"headerLen == 12", kSource, 1034}}), reports);
  EXPECT_EQ(4u, image->imageWidth());
  double x = 0, y = 0;
  EXPECT_EQ(OdGiRasterImage::kMeter, image->defaultResolution(x, y));
  EXPECT_EQ(file.colorTable, paletteOf(*image));
  EXPECT_EQ(file.pixels, pixelsOf(*image));
}

// The masks put red in the low byte, the reverse of the output order. The pixel bytes 11 22 33
// must therefore come out as 33 22 11, which a plain copy of the bytes could not give.
TEST_P(BmpReaderLaterHeader, BitFieldMasksComeFromTheHeader) {
  const bool withAlpha = GetParam() != 52;
  BmpFile file;
  file.headerLength = GetParam();
  file.width = 1;
  file.height = 1;
  file.bitCount = 32;
  file.compression = 3;
  // Red in the low byte, green next, blue above, alpha on top (where the header has one).
  file.headerExtra = bmpfix::masks({0xFF, 0xFF00, 0xFF0000, 0xFF000000});
  // A 52-byte header ends after the third mask, so only twelve bytes belong in it and the pixels
  // must be opaque.
  file.headerExtra.resize(withAlpha ? 16 : 12);
  file.pixels = {0x11, 0x22, 0x33, 0x44};
  for (bool offsetZero : {false, true}) {
    // An offset of 0 means that no colour table is read, but these masks must still be found
    // because they are header fields.
    if (offsetZero) file.offset(0);  // the pixels follow the header; the masks are in it
    OdGiRasterImagePtr image = readBytes(file.bytes());
    ASSERT_TRUE(image) << offsetZero;
    EXPECT_EQ(32u, image->colorDepth());
    EXPECT_EQ(0u, image->paletteByteSize());
    EXPECT_EQ(Bytes({0x33, 0x22, 0x11, OdUInt8(withAlpha ? 0x44 : 0xFF)}), pixelsOf(*image));
  }
}

INSTANTIATE_TEST_SUITE_P(FiftyTwoHundredEightAndHundredTwentyFour, BmpReaderLaterHeader,
                         ::testing::Values(52u, 108u, 124u));

// The table is followed by 16 profile bytes, so 24 bytes lie between header and pixels. Taken only
// from that distance the palette would have six entries; the profile position in the header has to
// limit it to two.
TEST(BmpReader, ColourProfileStoredBeforeThePixelsIsNotPalette) {
  BmpFile file;
  file.headerLength = 124;
  file.width = 4;
  file.height = 1;
  file.bitCount = 8;
  file.colorTable = bmpfix::rampPalette(2);
  // The array starts at header byte 40, so each header position below has 40 taken off to give its
  // index.
  Bytes extra = Bytes(84, 0);  // header bytes 40 to 123
  extra[56 - 40] = 'D';        // colour space 'MBED', little-endian
  extra[57 - 40] = 'E';
  extra[58 - 40] = 'B';
  extra[59 - 40] = 'M';
  extra[112 - 40] = 124 + 8;  // profile right after the two-entry table
  extra[116 - 40] = 16;       // 16 profile bytes
  file.headerExtra = extra;
  file.pixels = {1, 1, 0, 0};
  Bytes bytes = file.bytes();
  const size_t pixelsAt = 14 + 124 + 8;
  // BmpFile has no place for data between table and pixels, so the profile is put into the
  // finished bytes. The pixels then start 16 bytes later.
  bytes.insert(bytes.begin() + pixelsAt, 16, 0xAB);  // the profile
  // Byte 10 is the lowest byte of the pixel data offset. The new value 162 fits into it, so the
  // three bytes above can stay 0.
  bytes[10] = OdUInt8(pixelsAt + 16);
  OdGiRasterImagePtr image = readBytes(bytes);
  ASSERT_TRUE(image);
  EXPECT_EQ(file.colorTable, paletteOf(*image));
  EXPECT_EQ(file.pixels, pixelsOf(*image));
}

// ---- OS/2 2.x headers ----

class BmpReaderOs2Header : public ::testing::TestWithParam<OdUInt32> {};

// Headers shorter than 40 bytes are cut in the middle of the usual fields, and longer ones carry
// extra bytes that the reader must pass over. In both cases eight table bytes must make two
// entries of four bytes, not the three-byte entries of the core header.
TEST_P(BmpReaderOs2Header, SharesTheFortyByteLayoutUpToItsLengthAndKeepsFourByteEntries) {
  const OdUInt32 length = GetParam();
  BmpFile file;
  file.headerLength = length;
  file.width = 4;
  file.height = 2;
  file.bitCount = 8;
  if (length > 40) file.headerExtra = Bytes(length - 40, 0xCC);  // OS/2 fields: read past
  file.colorTable = bmpfix::rampPalette(2);
  file.pixels = {0, 1, 0, 1, 1, 1, 0, 0};
  std::vector<Report> reports;
  const OdGiRasterImagePtr image = readReporting(file.bytes(), reports);
  ASSERT_TRUE(image);
  EXPECT_EQ(std::vector<Report>({{"headerLen == 12", kSource, 1034}}), reports);
  EXPECT_EQ(4u, image->imageWidth());
  EXPECT_EQ(2u, image->imageHeight());
  EXPECT_EQ(8u, image->colorDepth());
  EXPECT_EQ(file.colorTable, paletteOf(*image));
  EXPECT_EQ(file.pixels, pixelsOf(*image));
  // The resolutions are there from a length of 28 and 32 on; fields past the length count as 0.
  double x = -1, y = -1;
  EXPECT_EQ(OdGiRasterImage::kMeter, image->defaultResolution(x, y));
  // Counted from the start of the header, the horizontal resolution takes bytes 24 to 27 and the
  // vertical one bytes 28 to 31. A header of 28 bytes thus has the first but not the second, and
  // one of 24 bytes has neither.
  EXPECT_EQ(length >= 28 ? 2835.0 : 0.0, x);
  EXPECT_EQ(length >= 32 ? 3780.0 : 0.0, y);
}

INSTANTIATE_TEST_SUITE_P(Lengths, BmpReaderOs2Header,
                         ::testing::Values(16u, 18u, 24u, 28u, 32u, 36u, 44u, 48u, 60u, 64u));

struct Os2CompressionCase {
  const char* name;
  OdUInt32 compression;
  OdUInt16 bitCount;
  OdInt32 width;
  Bytes pixels;
  Bytes expected;  // empty: no image
};

void PrintTo(const Os2CompressionCase& c, std::ostream* os) {
  *os << c.name;
}

class BmpReaderOs2Compression : public ::testing::TestWithParam<Os2CompressionCase> {};

// The 64-byte header selects the OS/2 meaning of the compression values, where 4 is run-length
// coding of 24-bit pixels. Decoded rows keep the file's bit count and are not widened to 32 bits.
TEST_P(BmpReaderOs2Compression, DecodesRunLengthDataOrGivesNoImage) {
  const Os2CompressionCase& c = GetParam();
  BmpFile file;
  file.headerLength = 64;
  file.width = c.width;
  file.height = 2;
  file.bitCount = c.bitCount;
  file.compression = c.compression;
  file.pixels = c.pixels;
  OdGiRasterImagePtr image = readBytes(file.bytes());
  if (c.expected.empty()) {
    EXPECT_FALSE(image);
    return;
  }
  ASSERT_TRUE(image);
  EXPECT_EQ(c.bitCount, image->colorDepth());
  EXPECT_EQ(c.expected, pixelsOf(*image));
}

// In Rle4 a run repeats its two half-bytes in turn: three pixels of 0x12 are 1, 2, 1 and give the
// bytes 0x12 0x10. Pixels that no run reaches stay 0, as at the end of each row. Run-length
// triples with 8-bit pixels do not fit together and give no image.
INSTANTIATE_TEST_SUITE_P(
    SixtyFourByteHeader, BmpReaderOs2Compression,
    ::testing::Values(
        Os2CompressionCase{"Rle8", 1, 8, 4, {3, 7, 0, 0, 2, 9, 0, 1}, {7, 7, 7, 0, 9, 9, 0, 0}},
        Os2CompressionCase{
            "Rle4", 2, 4, 8, {3, 0x12, 0, 0, 1, 0x90, 0, 1}, {0x12, 0x10, 0, 0, 0x90, 0, 0, 0}},
        // Row 0: a run of two (1, 2, 3) triples; row 1: three literal triples and a pad byte.
        Os2CompressionCase{"Rle24",
                           4,
                           24,
                           3,
                           {2, 1, 2, 3, 0, 0, 0, 3, 11, 12, 13, 21, 22, 23, 31, 32, 33, 0, 0, 1},
                           {1,  2,  3,  1,  2,  3,  0,  0,  0,  0, 0, 0,  //
                            11, 12, 13, 21, 22, 23, 31, 32, 33, 0, 0, 0}},
        Os2CompressionCase{"Rle24OfEightBitPixels", 4, 8, 4, {2, 1, 2, 3, 0, 1}, {}},
        Os2CompressionCase{"Huffman1D", 3, 1, 8, {0, 0, 0, 0, 0, 0, 0, 0}, {}},
        Os2CompressionCase{"CompressionFive", 5, 24, 1, Bytes(8, 0), {}}),
    [](const ::testing::TestParamInfo<Os2CompressionCase>& info) { return info.param.name; });

TEST(BmpReader, FortyByteHeaderIsWindowsWhereOs2Differs) {
  // Compression 4 with 24 bits would be RLE24 in an OS/2 header; in the 40-byte one it is an
  // embedded JPEG, and 3 is bit fields, not Huffman coding.
  BmpFile rle24;
  rle24.width = 2;
  rle24.height = 1;
  rle24.compression = 4;
  // This is valid run-length data for the two pixels of the row, so the refusal must come from the
  // header length and not from the data.
  rle24.pixels = {2, 1, 2, 3, 0, 1};
  EXPECT_FALSE(readBytes(rle24.bytes()));

  BmpFile bitfields;
  bitfields.width = 1;
  bitfields.height = 1;
  bitfields.bitCount = 32;
  bitfields.compression = 3;
  bitfields.colorTable = bmpfix::masks({0xFF0000, 0xFF00, 0xFF});
  bitfields.pixels = {1, 2, 3, 4};
  OdGiRasterImagePtr image = readBytes(bitfields.bytes());
  ASSERT_TRUE(image);
  EXPECT_EQ(Bytes({1, 2, 3, 255}), pixelsOf(*image));
}

struct HeaderLengthCase {
  OdUInt32 length;
  // Says whether the length is reported, which is independent of whether it can be read: 52 is
  // reported and still gives an image.
  bool reported;
  bool image;  // false: no format has this length
};

void PrintTo(const HeaderLengthCase& c, std::ostream* os) {
  *os << "header of " << c.length << " bytes";
}

class BmpReaderHeaderLength : public ::testing::TestWithParam<HeaderLengthCase> {};

// Every length but 12, 40 and 56 is reported; the later Windows and the OS/2 2.x headers are then
// read by their own layouts, lengths of no format give no image.
TEST_P(BmpReaderHeaderLength, IsReportedUnlessTwelveFortyOrFiftySix) {
  const HeaderLengthCase& c = GetParam();
  // A length of no format: a 40-byte header that claims it.
  const BmpFile file = sized(c.image ? c.length : 40, 2, 1, 24, 0, bmpfix::counting(8, 0x30));
  Bytes bytes = file.bytes();
  // The length field follows the 14 bytes of the file header, lowest byte first. For a length that
  // BmpFile really built this writes the same value again; for the others only the claim changes,
  // so even 0xFFFFFFFF needs no such header in memory.
  for (int i = 0; i < 4; ++i) bytes[14 + i] = OdUInt8(c.length >> (8 * i));
  ReportCapture capture;
  const OdGiRasterImagePtr image = readBytes(bytes);
  EXPECT_EQ(c.reported ? std::vector<Report>({{"headerLen == 12", kSource, 1034}})
                       : std::vector<Report>(),
            capture.all());
  ASSERT_EQ(c.image, bool(image));
  if (image) {
    EXPECT_EQ(2u, image->imageWidth());
    EXPECT_EQ(file.pixels, pixelsOf(*image));
  }
}

// The refused lengths include the direct neighbours of accepted ones, such as 11 and 13, 15, 65,
// 107 and 109, and 125, so a limit that is off by one would be caught.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, BmpReaderHeaderLength,
    ::testing::Values(HeaderLengthCase{12, false, true}, HeaderLengthCase{40, false, true},
                      HeaderLengthCase{56, false, true}, HeaderLengthCase{52, true, true},
                      HeaderLengthCase{108, true, true}, HeaderLengthCase{124, true, true},
                      HeaderLengthCase{16, true, true}, HeaderLengthCase{24, true, true},
                      HeaderLengthCase{64, true, true}, HeaderLengthCase{0, true, false},
                      HeaderLengthCase{11, true, false}, HeaderLengthCase{13, true, false},
                      HeaderLengthCase{15, true, false}, HeaderLengthCase{65, true, false},
                      HeaderLengthCase{100, true, false}, HeaderLengthCase{107, true, false},
                      HeaderLengthCase{109, true, false}, HeaderLengthCase{125, true, false},
                      HeaderLengthCase{0xFFFFFFFFu, true, false}),
    [](const ::testing::TestParamInfo<HeaderLengthCase>& info) {
      return std::to_string(info.param.length);
    });

// ---- Refused headers ----

struct RefusalCase {
  const char* name;
  BmpFile file;
  // An empty list means that the file must be refused without any report.
  std::vector<Report> reports;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

// The 64 pixel bytes are more than a 2 x 2 image needs, so when such a file is refused the reason
// is the header and not a short read. Tests that need other pixel data replace them.
BmpFile withSize(OdInt32 width, OdInt32 height, OdUInt16 bitCount = 24) {
  BmpFile file;
  file.width = width;
  file.height = height;
  file.bitCount = bitCount;
  file.pixels = Bytes(64, 0x5A);
  return file;
}

class BmpReaderRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Refusal means a null image and no exception: readBytes would raise an error again and fail the
// test. It also requires the same answer from every stream kind it tries.
TEST_P(BmpReaderRefusal, GivesNoImageAfterTheReports) {
  ReportCapture capture;
  EXPECT_FALSE(readBytes(GetParam().file.bytes()));
  EXPECT_EQ(GetParam().reports, capture.all());
}

BmpFile compressed(OdUInt32 compression) {
  BmpFile file = withSize(2, 2);
  file.compression = compression;
  return file;
}
// A core header with width 0 is refused silently, whereas the 40-byte header reports the same
// width.
BmpFile coreWidthZero() {
  BmpFile file = withSize(0, 2);
  file.headerLength = 12;
  return file;
}

// The offset 40 lies before the header's end at 54, and 60 lies before 14 + 108 = 122. The size
// cases exceed 32 bits in different ways: a row of 0x7FFFFFFF pixels of 255 bits is too long by
// itself, while 70000 x 70000 = 4,900,000,000 only fails as a product. The height 0x80000000 is
// the smallest 32-bit integer, whose positive value does not fit into a signed one, so its size
// has to be formed without a signed negation.
INSTANTIATE_TEST_SUITE_P(
    HostileHeaders, BmpReaderRefusal,
    ::testing::Values(
        RefusalCase{"WidthZero", withSize(0, 2), {{"signedSize > 0", kSource, 1003}}},
        RefusalCase{"WidthNegative", withSize(-3, 2), {{"signedSize > 0", kSource, 1003}}},
        RefusalCase{"WidthAndHeightZero",
                    withSize(0, 0),
                    {{"signedSize > 0", kSource, 1003}, {"signedSize != 0", kSource, 1007}}},
        RefusalCase{"CoreWidthZero", coreWidthZero(), {}},
        RefusalCase{"CompressionFour", compressed(4), {}},
        RefusalCase{"CompressionFive", compressed(5), {}},
        RefusalCase{"CompressionSix", compressed(6), {}},
        RefusalCase{"CompressionSixWithFourMasks",
                    [] {
                      // This has all that compression 3 would need for an image with alpha, so it
                      // shows that 6 is refused for its own sake and not for lack of masks.
                      BmpFile f = compressed(6);
                      f.bitCount = 32;
                      f.colorTable = bmpfix::masks({0xFF0000, 0xFF00, 0xFF, 0xFF000000});
                      return f;
                    }(),
                    {}},
        RefusalCase{"CompressionSeven", compressed(7), {}},
        RefusalCase{"OffsetInsideTheHeader", withSize(2, 2).offset(40), {}},
        RefusalCase{"OffsetBeforeLaterHeaderEnd",
                    [] {
                      BmpFile f = withSize(2, 2);
                      f.headerLength = 108;
                      return f.offset(60);
                    }(),
                    {{"headerLen == 12", kSource, 1034}}},
        RefusalCase{"RowTooLongForThirtyTwoBits", withSize(0x7FFFFFFF, 1, 255), {}},
        RefusalCase{"RowsTimesHeightPastThirtyTwoBits", withSize(70000, 70000, 8), {}},
        RefusalCase{"NegativeHeightPastThirtyTwoBits", withSize(4, OdInt32(0x80000000), 8), {}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// A height of 0 is reported but not refused, unlike a width of 0. Both the uncompressed and the
// run-length path must cope with an empty pixel buffer.
TEST(BmpReader, HeightZeroIsReportedAndGivesAnImageWithoutRows) {
  for (OdUInt32 compression : {0u, 1u}) {
    BmpFile file = withSize(3, 0, 8);
    file.compression = compression;
    ReportCapture capture;
    OdGiRasterImagePtr image = readBytes(file.bytes());
    ASSERT_TRUE(image);
    EXPECT_EQ(std::vector<Report>({{"signedSize != 0", kSource, 1007}}), capture.all());
    EXPECT_EQ(3u, image->imageWidth());
    EXPECT_EQ(0u, image->imageHeight());
    // The pointer must not be null even without rows, so code that walks from it over zero bytes
    // needs no special case.
    EXPECT_NE(nullptr, image->scanLineData());
  }
}

TEST(BmpReader, RowsOfNoBytesAreNotReadOneByOne) {
  // Depth 0 and two thousand million top-down rows: nothing to read, and no loop over the rows.
  BmpFile file = withSize(2, OdInt32(-2000000000), 0);
  OdGiRasterImagePtr image = readBytes(file.bytes());
  ASSERT_TRUE(image);
  // The size check passes because 0 bytes times two thousand million rows is 0. The height is
  // still reported in full.
  EXPECT_EQ(2000000000u, image->imageHeight());
  EXPECT_EQ(0u, image->scanLineSize());
}

// Uses a single stream directly because the position is the point: once the two signature bytes do
// not match, nothing more may be read.
TEST(BmpReader, OtherSignatureGivesNoImageAndConsumesTwoBytes) {
  Bytes bytes = withSize(2, 2).bytes();
  bytes[1] = 'A';
  OdStreamBufPtr stream = bmpfix::streamOf(bytes);
  EXPECT_FALSE(readBmpImage(stream.get(), bmp::kTypeAny));
  EXPECT_EQ(2u, stream->tell());
}

// The bytes are a valid file in all three calls, so only the expected type decides.
TEST(BmpReader, ExpectedTypeOtherThanBmpOrAnyGivesNoImage) {
  const Bytes bytes = withSize(2, 2).bytes();
  EXPECT_FALSE(readBytes(bytes, 0x4745504Au));  // "JPEG"
  EXPECT_TRUE(readBytes(bytes, bmp::kTypeBmp));
  EXPECT_TRUE(readBytes(bytes, bmp::kTypeAny));
}

// The file's offset field says 58, counted from the signature, which is byte 61 of this stream. A
// reader that used stream positions as they are would take one table byte instead of four and
// start the pixels three bytes too early.
TEST(BmpReader, OffsetsCountFromTheSignatureNotTheStreamStart) {
  BmpFile file = withSize(2, 1);
  file.colorTable = bmpfix::rampPalette(1);
  file.pixels = bmpfix::counting(8, 0x40);
  OdStreamBufPtr stream = bmpfix::streamOf(cat({'x', 'y', 'z'}, file.bytes()));
  stream->seek(3, OdDb::kSeekFromStart);
  OdGiRasterImagePtr image = readBmpImage(stream.get(), bmp::kTypeAny);
  ASSERT_TRUE(image);
  EXPECT_EQ(file.colorTable, paletteOf(*image));
  EXPECT_EQ(file.pixels, pixelsOf(*image));
}

// ---- Short reads and stream errors ----

struct CutCase {
  const char* name;
  OdInt32 height;
  OdUInt32 arrived;  // pixel bytes before the cut
  // The whole image buffer of three rows, with zeros where nothing arrived.
  Bytes expected;
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

class BmpReaderCut : public ::testing::TestWithParam<CutCase> {};

// Running out of data within uncompressed rows is no error for the caller: the image keeps its
// full height and the part that could not be read is 0. The second stream holds all the bytes but
// fails at the cut, so the result must depend on the error raised and not on the stream's class.
TEST_P(BmpReaderCut, ShortReadOfRowsKeepsWhatArrivedAndZeroesTheRest) {
  BmpFile file = withSize(2, GetParam().height);
  file.pixels = rows24(3);
  Bytes bytes = file.bytes();
  // Counts from the start of the file: the header bytes before the pixels plus the pixel bytes
  // that arrive.
  const size_t cut = bytes.size() - file.pixels.size() + GetParam().arrived;
  // The platform's memory stream and a stream of another make, both raising code 46.
  OdStreamBufPtr streams[] = {bmpfix::streamOf(Bytes(bytes.begin(), bytes.begin() + cut)),
                              OdStreamBufPtr(bmpfix::failingStream(bytes, cut, eEndOfFile).get())};
  for (OdStreamBufPtr& stream : streams) {
    OdGiRasterImagePtr image = readBmpImage(stream.get(), bmp::kTypeAny);
    ASSERT_TRUE(image);
    EXPECT_EQ(3u, image->imageHeight());
    EXPECT_EQ(GetParam().expected, pixelsOf(*image));
  }
  // The two streams above deliver what they still have; this adds the kinds that do not, each held
  // against its own reference.
  expectEveryStreamLikeForwardOnly(Bytes(bytes.begin(), bytes.begin() + cut));
}

Bytes zeros(size_t n) {
  return Bytes(n, 0);
}

// In BottomUpMidRow 11 bytes arrive: the eight of row 0 and three of row 1, which leaves 24 - 11 =
// 13 zeros.
INSTANTIATE_TEST_SUITE_P(
    BottomUpAndTopDown, BmpReaderCut,
    ::testing::Values(CutCase{"BottomUpMidRow", 3, 11,
                              cat(rows24(1), cat({0x10, 0x11, 0x12}, zeros(13)))},
                      CutCase{"BottomUpNothing", 3, 0, zeros(24)},
                      // File rows F0, F1, F2 go to image rows 2, 1, 0; F1 is cut after 4 bytes.
                      CutCase{"TopDownMidRow", -3, 12,
                              cat(zeros(8), cat({0x10, 0x11, 0x12, 0x13, 0, 0, 0, 0}, rows24(1)))},
                      CutCase{"TopDownAfterWholeRow", -3, 16,
                              cat(zeros(8), cat(bmpfix::counting(8, 0x10), rows24(1)))}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; });

// A partial image is only given when the error is a file exception and its code is eEndOfFile. The
// first stream raises a file exception with another code, the second the right code in another
// type, so each breaks one of the two conditions and must reach the caller.
TEST(BmpReader, OtherStreamErrorsDuringRowsPassToTheCaller) {
  BmpFile file = withSize(2, 2);
  file.pixels = rows24(2);
  const Bytes bytes = file.bytes();
  auto fileError = bmpfix::failingStream(bytes, bytes.size() - 3, eFileAccessErr);
  EXPECT_THROW(readBmpImage(fileError.get(), bmp::kTypeAny), OdError_FileException);
  // Code 46, but not a file error.
  auto plainError = bmpfix::failingStream(bytes, bytes.size() - 3, eEndOfFile, false);
  // The file exception is caught first because it derives from OdError; in the other order the
  // base handler would take it and the check would never run.
  try {
    readBmpImage(plainError.get(), bmp::kTypeAny);
    FAIL() << "no error";
  } catch (const OdError_FileException&) {
    FAIL() << "not a file error";
  } catch (const OdError& e) {
    EXPECT_EQ(eEndOfFile, e.code());
  }
}

struct PassCase {
  const char* name;
  Bytes bytes;
  // The number of bytes that are kept, counted from the start of the file.
  size_t cut;
};

void PrintTo(const PassCase& c, std::ostream* os) {
  *os << c.name;
}

BmpFile runLengthFile() {
  BmpFile file = withSize(4, 2, 8);
  file.compression = 1;
  file.pixels = {3, 7, 0, 0, 2, 9, 0, 1};
  return file;
}
BmpFile bitfieldFile() {
  BmpFile file = withSize(2, 2, 32);
  file.compression = 3;
  file.colorTable = bmpfix::masks({0xFF0000, 0xFF00, 0xFF});
  file.pixels = bmpfix::counting(16);
  return file;
}

class BmpReaderShortRead : public ::testing::TestWithParam<PassCase> {};

// Signature, headers, colour table, run-length data and bit-field pixels have no partial result: a
// short read there ends in a file exception with eEndOfFile. Only uncompressed rows are forgiving.
TEST_P(BmpReaderShortRead, OutsideUncompressedRowsPassesToTheCaller) {
  const Bytes& bytes = GetParam().bytes;
  const Bytes cut(bytes.begin(), bytes.begin() + GetParam().cut);
  OdStreamBufPtr stream = bmpfix::streamOf(cut);
  try {
    readBmpImage(stream.get(), bmp::kTypeAny);
    FAIL() << "no error";
  } catch (const OdError_FileException& e) {
    EXPECT_EQ(eEndOfFile, e.code());
  }
  expectEveryStreamLikeForwardOnly(cut);
}

// The pixels or the table start at 14 + 40 = 54. The run-length file loses only its two-byte end
// marker, and that alone must raise the error although both rows are complete. The bit-field file
// has 12 mask bytes and 10 of its 16 pixel bytes, so its first row is whole and still no image is
// given.
INSTANTIATE_TEST_SUITE_P(
    EveryOtherPart, BmpReaderShortRead,
    ::testing::Values(
        PassCase{"Signature", {'B'}, 1}, PassCase{"FileHeader", withSize(2, 2).bytes(), 12},
        PassCase{"InfoHeader", withSize(2, 2).bytes(), 40},
        PassCase{"ColourTable",
                 [] {
                   BmpFile f = withSize(2, 2, 8);
                   f.colorTable = bmpfix::rampPalette(16);
                   return f.bytes();
                 }(),
                 54 + 30},
        PassCase{"RunLengthData", runLengthFile().bytes(), 54 + 6},
        // Cut within a literal run: a stream that shows no length reads the run
        // in one request, as one that cannot move.
        PassCase{"RunLengthLiteralRun",
                 sized(40, 16, 1, 8, 1, {0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 1}).bytes(),
                 54 + 6},
        PassCase{"BitFieldData", bitfieldFile().bytes(), 54 + 12 + 10}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return info.param.name; });

// ---- Streams without length or seek ----

struct VariantCase {
  const char* name;
  Bytes bytes;
};

void PrintTo(const VariantCase& c, std::ostream* os) {
  *os << c.name;
}

// Run-length data longer than the reader's chunks: rows of a run, a literal run and a delta.
Bytes longRunLength8() {
  // Each row takes 212 bytes: a run, a literal run of 201 with its pad byte, a delta and an end of
  // line. The 600 rows with the end marker come to 127,202 bytes, so the pieces fall at changing
  // places relative to any chunk limit.
  Bytes data;
  for (OdUInt32 y = 0; y < 600; ++y) {
    // The run length goes from 1 to 200 and is never 0, because a 0 there would start an escape
    // instead of a run. With 201 literal pixels and a delta of 3 a row reaches 404 pixels at most,
    // within the width of 512.
    data.insert(data.end(), {OdUInt8(1 + y % 200), OdUInt8(y), 0, 201});
    for (OdUInt32 x = 0; x < 201; ++x) data.push_back(OdUInt8(x ^ y));
    data.push_back(0xEE);  // the pad byte of an odd absolute run
    // The delta moves three pixels to the right and no row down; the last two zeros end the row.
    data.insert(data.end(), {0, 2, 3, 0, 0, 0});
  }
  data.insert(data.end(), {0, 1});
  return sized(40, 512, 600, 8, 1, data).bytes();
}

class BmpReaderEveryStream : public ::testing::TestWithParam<VariantCase> {};

// readBytes compares every stream kind with the memory stream; the bytes after the file show
// where the read left the stream: right after the last byte of the image's data.
TEST_P(BmpReaderEveryStream, ReadsTheSameImageAndStopsRightAfterTheImageData) {
  const Bytes& bytes = GetParam().bytes;
  ASSERT_TRUE(readBytes(bytes));
  for (bmpfix::StreamKind kind : bmpfix::kStreamKinds) {
    // readThrough is used here because it tells the end position, which readBytes compares but
    // does not return. The three added bytes make it visible if a reader takes more than it needs.
    const ReadOutcome outcome = readThrough(cat(bytes, {0xEE, 0xEE, 0xEE}), bmp::kTypeAny, kind);
    ASSERT_TRUE(outcome.image) << bmpfix::nameOf(kind);
    EXPECT_EQ(bytes.size(), outcome.leftAt) << bmpfix::nameOf(kind);
  }
}

// The data of each case must end with its file, because the end position is compared with the
// file's size. Some runs are longer than their row: Os2Rle24 has three literal pixels for a width
// of two, and Rle4 a run of ten for a width of eight. Both must still give an image and be
// consumed up to the end marker.
INSTANTIATE_TEST_SUITE_P(
    EveryVariant, BmpReaderEveryStream,
    ::testing::Values(
        VariantCase{"BottomUp24", sized(40, 2, 2, 24, 0, rows24(2)).bytes()},
        VariantCase{"TopDown24", sized(40, 2, -2, 24, 0, rows24(2)).bytes()},
        VariantCase{"BottomUpInOneRequest",
                    sized(40, 1024, 300, 32, 0, bmpfix::counting(1024 * 4 * 300)).bytes()},
        VariantCase{"TopDownInSeveralBlocks",
                    sized(40, 1024, -300, 32, 0, bmpfix::counting(1024 * 4 * 300)).bytes()},
        VariantCase{"Palette8",
                    sized(40, 4, 1, 8, 0, {0, 1, 2, 255}, bmpfix::rampPalette(256)).bytes()},
        VariantCase{"Palette1", sized(40, 9, 2, 1, 0, {0xA5, 0x80, 0, 0, 0x5A, 0x00, 0, 0},
                                      bmpfix::rampPalette(2))
                                    .bytes()},
        VariantCase{"Core8",
                    sized(12, 4, 1, 8, 0, {3, 2, 1, 0}, bmpfix::rampPalette(4, 3)).bytes()},
        VariantCase{"Core24", sized(12, 2, 2, 24, 0, rows24(2)).bytes()},
        VariantCase{"PixelDataOffsetZero",
                    sized(40, 2, 1, 24, 0, bmpfix::counting(8)).offset(0).bytes()},
        VariantCase{"Os2Sixteen", sized(16, 2, 1, 24, 0, bmpfix::counting(8)).bytes()},
        VariantCase{
            "Os2SixtyFourPalette",
            sized(64, 4, 2, 8, 0, {0, 1, 0, 1, 1, 1, 0, 0}, bmpfix::rampPalette(2)).bytes()},
        VariantCase{"Os2Rle24",
                    sized(64, 2, 1, 24, 4, {0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 1}).bytes()},
        VariantCase{"MasksAsPalette", sized(56, 2, 1, 24, 0, bmpfix::counting(8), {},
                                            bmpfix::masks({0xFF0000, 0xFF00, 0xFF, 0xFF000000}))
                                          .bytes()},
        VariantCase{"FiftyTwoPalette", sized(52, 4, 1, 8, 0, {1, 0, 1, 0}, bmpfix::rampPalette(2),
                                             bmpfix::masks({1, 2, 3}))
                                           .bytes()},
        VariantCase{"HundredTwentyFourPalette",
                    sized(124, 4, 1, 8, 0, {1, 0, 1, 0}, bmpfix::rampPalette(2),
                          cat(bmpfix::masks({1, 2, 3}), Bytes(72, 0)))
                        .bytes()},
        VariantCase{"Bitfields16", sized(40, 3, 2, 16, 3, bmpfix::counting(16),
                                         bmpfix::masks({0xF800, 0x07E0, 0x001F}))
                                       .bytes()},
        VariantCase{"AlphaBitfields32", sized(40, 2, 2, 32, 3, bmpfix::counting(16),
                                              bmpfix::masks({0xFF0000, 0xFF00, 0xFF, 0xFF000000}))
                                            .bytes()},
        VariantCase{"Bitfields16InSeveralBlocks",
                    sized(40, 1000, 200, 16, 3, bmpfix::counting(2000 * 200),
                          bmpfix::masks({0xF800, 0x07E0, 0x001F}))
                        .bytes()},
        // Masks in the header, a gap before the pixel data that is passed over.
        VariantCase{"HeaderMasksAndAGap",
                    sized(108, 2, 1, 32, 3, bmpfix::counting(8), Bytes(6, 0xEE),
                          bmpfix::masks({0xFF, 0xFF00, 0xFF0000, 0xFF000000}))
                        .bytes()},
        VariantCase{"Rle8", sized(40, 4, 2, 8, 1, {3, 7, 0, 0, 2, 9, 0, 1}).bytes()},
        VariantCase{"Rle8LongerThanAChunk", longRunLength8()},
        VariantCase{"Rle4",
                    sized(40, 8, 2, 4, 2, {3, 0x12, 2, 0x34, 0, 0, 10, 0xAB, 0, 1}).bytes()},
        VariantCase{"Rle4WithPalette",
                    sized(40, 8, 2, 4, 2, {0, 3, 0x12, 0x30, 0, 2, 1, 1, 2, 0x56, 0, 1},
                          bmpfix::rampPalette(16))
                        .bytes()}),
    [](const ::testing::TestParamInfo<VariantCase>& info) { return info.param.name; });

// ---- Files cut short in their rows ----

struct RowCutCase {
  const char* name;
  OdInt32 width, height;
  OdUInt16 bitCount;
  OdUInt32 cutStep;  // every cutStep-th byte of the pixel data, and the bytes around row ends
};

void PrintTo(const RowCutCase& c, std::ostream* os) {
  *os << c.name;
}

class BmpReaderRowCut : public ::testing::TestWithParam<RowCutCase> {};

// The image row that file row r of a file of `rows` rows lands in.
OdUInt32 imageRowOf(OdUInt32 fileRow, OdUInt32 rows, bool topDown) {
  // With five top-down rows, file row 0 lands in image row 4 and file row 4 in image row 0. The
  // file row must be below the number of rows, or the subtraction wraps.
  return topDown ? rows - 1 - fileRow : fileRow;
}

// Cuts one file at many places and checks each image row by itself. In BottomUpSmall a row has 12
// bytes, so a cut at 30 leaves two complete rows. Row 2 then holds 6 bytes if the stream delivers
// on a short read and none if it does not, and rows 3 and 4 are 0.
TEST_P(BmpReaderRowCut, KeepsEveryRowCompleteBeforeTheCutOnEveryStream) {
  const RowCutCase& c = GetParam();
  const bool topDown = c.height < 0;
  const OdUInt32 rows = OdUInt32(topDown ? -c.height : c.height);
  const OdUInt32 row = OdUInt32(bmp::rowLength64(OdUInt32(c.width), c.bitCount));
  // The bytes count up from 1, so the first pixel byte already differs from the zeros that stand
  // for data that did not arrive.
  const BmpFile file = sized(40, c.width, c.height, c.bitCount, 0, bmpfix::counting(row * rows, 1));
  const Bytes whole = file.bytes();
  const size_t dataAt = whole.size() - file.pixels.size();
  std::vector<OdUInt32> cuts;
  // The step 4093 is a little less than the 4096-byte row of the large cases, so the cuts drift
  // through the rows and do not always hit the same column.
  for (OdUInt32 at = 0; at < row * rows; at += c.cutStep) cuts.push_back(at);
  for (OdUInt32 r = 1; r < rows; ++r)
    for (OdUInt32 at : {r * row - 1, r * row, r * row + 1}) cuts.push_back(at);
  for (OdUInt32 cut : cuts) {
    const Bytes bytes(whole.begin(), whole.begin() + dataAt + cut);
    for (bmpfix::StreamKind kind : bmpfix::kStreamKinds) {
      OdStreamBufPtr stream = bmpfix::streamOfKind(bytes, kind);
      const OdGiRasterImagePtr image = readBmpImage(stream.get(), bmp::kTypeAny);
      ASSERT_TRUE(image) << cut << " " << bmpfix::nameOf(kind);
      // A row counts as complete only when its fill bytes have arrived too. These rows must
      // survive on every stream, even if the reader asked for several rows at once and that
      // request failed.
      const OdUInt32 complete = cut / row;
      // What a stream delivers of the request that the cut falls in depends on the stream.
      const OdUInt32 partial = bmpfix::deliversOnShortRead(kind) ? cut % row : 0;
      for (OdUInt32 r = 0; r < rows; ++r) {
        const OdUInt8* pRow = image->scanLineData() + size_t(imageRowOf(r, rows, topDown)) * row;
        const OdUInt8* pFile = file.pixels.data() + size_t(r) * row;
        const OdUInt32 arrived = r < complete ? row : r == complete ? partial : 0;
        ASSERT_TRUE(std::equal(pRow, pRow + arrived, pFile))
            << "row " << r << ", cut " << cut << ", " << bmpfix::nameOf(kind);
        ASSERT_TRUE(std::all_of(pRow + arrived, pRow + row, [](OdUInt8 b) { return b == 0; }))
            << "row " << r << ", cut " << cut << ", " << bmpfix::nameOf(kind);
      }
    }
    // Compares the reports and the end position as well, which the loop above does not look at.
    expectEveryStreamLikeForwardOnly(bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(BothRowOrders, BmpReaderRowCut,
                         ::testing::Values(RowCutCase{"BottomUpSmall", 3, 5, 24, 1},
                                           RowCutCase{"TopDownSmall", 3, -5, 24, 1},
                                           // Rows of 4 KiB: top-down blocks of 32 rows.
                                           RowCutCase{"BottomUpLarge", 1024, 100, 32, 4093},
                                           RowCutCase{"TopDownLarge", 1024, -100, 32, 4093}),
                         [](const ::testing::TestParamInfo<RowCutCase>& info) {
                           return info.param.name;
                         });

// ---- Hostile sizes and cut-short files ----

struct HugeClaimCase {
  const char* name;
  BmpFile file;
};

void PrintTo(const HugeClaimCase& c, std::ostream* os) {
  *os << c.name;
}

class BmpReaderHugeClaim : public ::testing::TestWithParam<HugeClaimCase> {};

// A file of under 120 bytes claims hundreds of MiB. It must be refused with a null image, and
// without memory for the claim having been touched on the way.
TEST_P(BmpReaderHugeClaim, TinyFileGivesNoImageWithoutTouchingTheClaimedMemory) {
  const Bytes bytes = GetParam().file.bytes();
  ASSERT_LT(bytes.size(), 120u);
  for (bmpfix::StreamKind kind : bmpfix::kStreamKinds) {
    OdStreamBufPtr stream = bmpfix::streamOfKind(bytes, kind);
    // Created after the stream, so that the growth measured belongs to the read and not to the
    // test's own data.
    const rastertest::ResidentMemory memory;
    EXPECT_FALSE(readBmpImage(stream.get(), bmp::kTypeAny)) << bmpfix::nameOf(kind);
    EXPECT_LT(memory.peakGrowthKiB(), 16 * 1024) << bmpfix::nameOf(kind);
  }
}

// The height places a claim exactly. With 8-bit pixels 16384 rows are 256 MiB, which is still
// within the floor, and 16385 rows are one row of 16 KiB past it.
BmpFile huge(OdUInt32 compression, OdUInt16 bitCount, Bytes pixels, OdInt32 height = 16384) {
  BmpFile file = withSize(16384, height, bitCount);  // 1 GiB of 32-bit pixels, 256 MiB of 8-bit
  file.compression = compression;
  file.pixels = pixels;
  return file;
}

// Claims past both the 256 MiB floor and what the data could fill.
INSTANTIATE_TEST_SUITE_P(
    UncompressedAndRunLength, BmpReaderHugeClaim,
    ::testing::Values(HugeClaimCase{"Uncompressed", huge(0, 32, Bytes(40, 1))},
                      HugeClaimCase{"UncompressedTopDown", huge(0, 32, Bytes(40, 1), -16384)},
                      HugeClaimCase{"RunLengthEndingAtOnce", huge(1, 8, {0, 1}, 16385)},
                      HugeClaimCase{"RunLengthOfDeltas", huge(1, 8, {0, 2, 255, 255, 0, 1}, 16385)},
                      HugeClaimCase{"Rle24EndingAtOnce",
                                    [] {
                                      // 16384 pixels of three bytes in 8192 rows are 384 MiB. The
                                      // 64-byte header is needed because compression 4 in a
                                      // 40-byte header would be refused for another reason.
                                      BmpFile f = huge(4, 24, {0, 1}, 8192);
                                      f.headerLength = 64;
                                      return f;
                                    }()}),
    [](const ::testing::TestParamInfo<HugeClaimCase>& info) { return info.param.name; });

struct FloorCase {
  const char* name;
  BmpFile file;
};

void PrintTo(const FloorCase& c, std::ostream* os) {
  *os << c.name;
}

class BmpReaderClaimWithinTheFloor : public ::testing::TestWithParam<FloorCase> {};

// A claim of exactly 256 MiB is accepted however little data backs it. The memory for the rows
// must then come as untouched zero pages and not be written to, or the resident size would grow by
// the whole claim.
TEST_P(BmpReaderClaimWithinTheFloor, GivesAZeroImageWhosePagesAreNotCommitted) {
  const BmpFile& file = GetParam().file;
  for (bmpfix::StreamKind kind : bmpfix::kStreamKinds) {
    OdStreamBufPtr stream = bmpfix::streamOfKind(file.bytes(), kind);
    const rastertest::ResidentMemory memory;
    OdGiRasterImagePtr image = readBmpImage(stream.get(), bmp::kTypeAny);
    ASSERT_TRUE(image) << bmpfix::nameOf(kind);
    const size_t total = size_t(image->scanLineSize()) * image->imageHeight();
    EXPECT_EQ(256u << 20, total);
    // A quarter of the claim leaves room for what a sanitizer keeps of it (an eighth).
    EXPECT_LT(memory.peakGrowthKiB(), 64 * 1024) << bmpfix::nameOf(kind);
    // What the file holds is in place where the stream delivers a short read's bytes; the rest
    // is 0.
    const size_t given =
        file.compression == 0 && bmpfix::deliversOnShortRead(kind) ? file.pixels.size() : 0;
    // Looks at the start of the buffer, where the first row of a bottom-up file lands. The
    // top-down case has its first row at the end of the buffer, which is why its pixel bytes are
    // all 0.
    EXPECT_EQ(Bytes(file.pixels.begin(), file.pixels.begin() + given),
              Bytes(image->scanLineData(), image->scanLineData() + given));
    // Probes the first byte after the data, the middle and the last byte instead of walking over
    // all 256 MiB.
    for (size_t at : {given, total / 2, total - 1}) EXPECT_EQ(0, image->scanLineData()[at]) << at;
  }
}

INSTANTIATE_TEST_SUITE_P(
    TwoHundredFiftySixMiB, BmpReaderClaimWithinTheFloor,
    ::testing::Values(FloorCase{"Uncompressed", huge(0, 32, bmpfix::counting(40, 1), 4096)},
                      FloorCase{"UncompressedTopDown", huge(0, 32, Bytes(40, 0), -4096)},
                      FloorCase{"RunLengthEndingAtOnce", huge(1, 8, {0, 1})},
                      FloorCase{"RunLengthOfDeltas", huge(1, 8, {0, 2, 255, 255, 0, 1})}),
    [](const ::testing::TestParamInfo<FloorCase>& info) { return info.param.name; });

TEST(BmpReader, ClaimBeyondTheFloorThatItsDataBacksGivesTheImageOnEveryStream) {
  // 256 MiB and 16 KiB of 8-bit pixels: beyond the floor, backed by 2 MB of run-length data (a
  // run, then deltas that move nowhere), which a stream without length reads ahead.
  Bytes data = {3, 7};
  // A delta of 0, 0 adds four bytes of data without moving or writing anything. The data grows to
  // 2,000,004 bytes while the image stays empty after its first three pixels.
  for (int i = 0; i < 500000; ++i) data.insert(data.end(), {0, 2, 0, 0});
  data.insert(data.end(), {0, 1});
  const Bytes bytes = huge(1, 8, data, 16385).bytes();
  for (bmpfix::StreamKind kind : bmpfix::kStreamKinds) {
    OdStreamBufPtr stream = bmpfix::streamOfKind(bytes, kind);
    const rastertest::ResidentMemory memory;
    const OdGiRasterImagePtr image = readBmpImage(stream.get(), bmp::kTypeAny);
    ASSERT_TRUE(image) << bmpfix::nameOf(kind);
    EXPECT_EQ(16385u, image->imageHeight());
    // Data that was read ahead must also have been used up: the end marker is the last thing in
    // the file, so every stream ends there.
    EXPECT_EQ(bytes.size(), stream->tell()) << bmpfix::nameOf(kind);
    EXPECT_EQ(Bytes({7, 7, 7, 0}), Bytes(image->scanLineData(), image->scanLineData() + 4));
    EXPECT_EQ(0, image->scanLineData()[size_t(16384) * 16385 - 1]);
    EXPECT_LT(memory.peakGrowthKiB(), 64 * 1024) << bmpfix::nameOf(kind);
  }
}

TEST(BmpReader, ClaimBackedByBytesAfterItsRunLengthDataGivesTheImageOnEveryStream) {
  // The data ends at once, but the bytes after it back the claim: the reader reads them ahead
  // and gives back what the data did not use where the stream moves back. A stream that moves
  // only within its buffer (the FIFO) keeps its place, as one that cannot move.
  const Bytes file = huge(1, 8, {0, 1}, 16385).bytes();
  // The 3 MiB after the end marker belong to no part of the image. They count only as available
  // data when the claim is weighed.
  const Bytes bytes = cat(file, Bytes(3 << 20, 0xEE));
  for (bmpfix::StreamKind kind : bmpfix::kStreamKinds) {
    OdStreamBufPtr stream = bmpfix::streamOfKind(bytes, kind);
    const OdGiRasterImagePtr image = readBmpImage(stream.get(), bmp::kTypeAny);
    ASSERT_TRUE(image) << bmpfix::nameOf(kind);
    EXPECT_EQ(16385u, image->imageHeight());
    // The end position is checked for the memory stream alone, which can move back to the end of
    // the file proper. Elsewhere it depends on what the stream allows.
    if (kind == bmpfix::StreamKind::kMemory) {
      EXPECT_EQ(file.size(), stream->tell());
    }
  }
}

// A row has 16 KiB, so the 4 MiB are the first 256 of 4096 rows. The claim is below the 256 MiB
// floor, and therefore the missing fifteen sixteenths do not lead to a refusal.
TEST(BmpReader, CutShortFileKeepsItsPartialImageWhateverShareIsMissing) {
  // A 4096 x 4096 32-bit file (64 MiB of pixels) of which 4 MiB arrive.
  BmpFile file = withSize(4096, 4096, 32);
  file.pixels = bmpfix::counting(4 << 20, 7);
  const OdGiRasterImagePtr image = readFromMemory(file.bytes());
  ASSERT_TRUE(image);
  ASSERT_EQ(4096u * 16384u, image->scanLineSize() * image->imageHeight());
  EXPECT_TRUE(std::equal(file.pixels.begin(), file.pixels.end(), image->scanLineData()));
  EXPECT_TRUE(allZero(*image, 4 << 20, 60 << 20));
}

// The 25,000,000 bytes claimed are below the floor, so two bytes of data are enough. Pixels that
// the data never mentions must be 0, not left undefined.
TEST(BmpReader, RunLengthFileThatEndsAtOnceGivesAnAllZeroImage) {
  BmpFile file = withSize(5000, 5000, 8);
  file.compression = 1;
  file.pixels = {0, 1};
  const OdGiRasterImagePtr image = readBytes(file.bytes());
  ASSERT_TRUE(image);
  EXPECT_EQ(5000u, image->imageHeight());
  EXPECT_TRUE(allZero(*image, 0, size_t(image->scanLineSize()) * 5000));
}

// Bit-field pixels and the colour table have no partial form, so a claim beyond the stream ends in
// its end-of-file error and not in a null image. The first file claims 1 GiB of pixels, the second
// a table reaching almost to 4 GiB, and neither may be allocated first.
TEST(BmpReader, ClaimsThatTheStreamCannotHoldRaiseItsErrorBeforeAllocating) {
  BmpFile bitfields = huge(3, 32, Bytes(40, 1));
  bitfields.colorTable = bmpfix::masks({0xFF0000, 0xFF00, 0xFF});
  BmpFile table = withSize(2, 2);
  table.offset(0xFFFFFFF0u);
  for (const BmpFile& file : {bitfields, table}) {
    for (bmpfix::StreamKind kind : bmpfix::kStreamKinds) {
      OdStreamBufPtr stream = bmpfix::streamOfKind(file.bytes(), kind);
      const rastertest::ResidentMemory memory;
      try {
        readBmpImage(stream.get(), bmp::kTypeAny);
        // Records the failure without leaving the test, so the memory check below and the other
        // stream kinds still run.
        ADD_FAILURE() << "no error";
      } catch (const OdError_FileException& e) {
        EXPECT_EQ(eEndOfFile, e.code());
      }
      EXPECT_LT(memory.peakGrowthKiB(), 16 * 1024) << bmpfix::nameOf(kind);
    }
  }
}

// ---- Sizes and budgets ----

TEST(BmpFormatChecks, RowLengthRoundsBitsUpToWholeWordsAndMatchesTheImage) {
  struct Case {
    OdUInt32 width, depth;
    OdUInt64 row;
  };
  for (const Case& c :
       {Case{1, 1, 4}, Case{33, 1, 8}, Case{7, 4, 4}, Case{9, 4, 8}, Case{5, 8, 8}, Case{3, 16, 8},
        Case{3, 24, 12}, Case{1, 32, 4}, Case{0x7FFFFFFF, 255, 0x7FFFFFFFull * 255 / 32 * 4 + 4}}) {
    EXPECT_EQ(c.row, bmp::rowLength64(c.width, c.depth)) << c.width << "x" << c.depth;
    // Short rows are also read as a real file of two rows, which ties the arithmetic to the
    // image's own row size. The long one cannot be read, as its rows exceed 32 bits.
    if (c.row < 64) {
      BmpFile file = withSize(OdInt32(c.width), 2, OdUInt16(c.depth));
      OdGiRasterImagePtr image = readBytes(file.bytes());
      ASSERT_TRUE(image);
      EXPECT_EQ(c.row, image->scanLineSize());
      EXPECT_EQ(c.row * 2, pixelsOf(*image).size());
    }
  }
}

// The limit is the largest 32-bit value itself: 0xFFFFFFFF x 1 is accepted, while 0x10000 x
// 0x10000 is one more and refused. A first factor that is already past 32 bits must be refused too
// and not cut down to 0.
TEST(BmpFormatChecks, PixelByteCountMustFitThirtyTwoBits) {
  OdUInt32 total = 0;
  EXPECT_TRUE(bmp::checkPixelBytes(0x10000, 0xFFFF, total));
  EXPECT_EQ(0xFFFF0000u, total);
  EXPECT_FALSE(bmp::checkPixelBytes(0x10000, 0x10000, total));
  EXPECT_FALSE(bmp::checkPixelBytes(0x100000000ull, 1, total));
  EXPECT_TRUE(bmp::checkPixelBytes(0xFFFFFFFFull, 1, total));
}

// Up to and including the floor no data is needed. One byte past it, the whole claim less the
// allowance must be backed, divided by the expansion factor and rounded up. The need therefore
// jumps at the floor and does not start from 0; the added 1 and 127 in the expected values are the
// rounding for the factors 2 and 128.
TEST(BmpFormatChecks, ClaimsPastTheFloorNeedDataForAllButTheAllowance) {
  const OdUInt64 floor = bmp::kPartialImageFloor, allowance = bmp::kUnbackedAllowance;
  EXPECT_EQ(0u, bmp::dataNeededForClaim(0, 2));
  EXPECT_EQ(0u, bmp::dataNeededForClaim(floor, 2));
  EXPECT_EQ((floor + 1 - allowance + 1) / 2, bmp::dataNeededForClaim(floor + 1, 2));
  EXPECT_EQ((floor - allowance) / 2 + 1000, bmp::dataNeededForClaim(floor + 2000, 2));
  EXPECT_EQ((0xFFFFFFFFull - allowance + 127) / 128,
            bmp::dataNeededForClaim(0xFFFFFFFFull, bmp::kRunLengthExpansion));
}

}  // namespace
