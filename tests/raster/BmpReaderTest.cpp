#include "BmpFixtures.h"
#include "BmpFormat.h"
#include "BmpReader.h"
#include "BmpTestStreams.h"
#include "RasterImageTestSupport.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace {
using bmpfix::BmpFile;
using bmpfix::Bytes;
using rastertest::Report;
using rastertest::ReportCapture;

const char* const kSource = "src/ExGiRasterImage";

OdGiRasterImagePtr readBytes(const Bytes& bytes, OdUInt32 type = bmp::kTypeAny) {
  OdStreamBufPtr stream = bmpfix::streamOf(bytes);
  return readBmpImage(stream.get(), type);
}

Bytes pixelsOf(const OdGiRasterImage& image) {
  const OdUInt8* p = image.scanLineData();
  return Bytes(p, p + size_t(image.scanLineSize()) * image.imageHeight());
}

Bytes paletteOf(const OdGiRasterImage& image) {
  Bytes out(image.paletteByteSize());
  if (!out.empty()) image.copyPaletteBytes(out.data());
  return out;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Rows of a 2 x N 24-bit file: 6 pixel bytes and 2 fill bytes each, row r starting at 0x10 * r.
Bytes rows24(int count) {
  Bytes out;
  for (int r = 0; r < count; ++r) out = cat(out, bmpfix::counting(8, OdUInt8(0x10 * r)));
  return out;
}

long peakResidentKiB() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return long(counters.PeakWorkingSetSize / 1024);
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
#endif
}

// ---- Uncompressed variants ----

struct RowOrderCase {
  OdInt32 height;
  Bytes expected;
};

class BmpReaderRowOrder : public ::testing::TestWithParam<RowOrderCase> {};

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
  EXPECT_EQ(OdGiRasterImage::kNone, image->defaultResolution(x, y));
  EXPECT_EQ(0.0, x);
  EXPECT_EQ(0.0, y);
  EXPECT_EQ(file.pixels, pixelsOf(*image));
}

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
  OdGiRasterImagePtr image;
  {
    ReportCapture capture;
    image = readBytes(file.bytes());
    reports = capture.all();
  }
  ASSERT_TRUE(image);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(4u, image->imageWidth());
  double x = 0, y = 0;
  EXPECT_EQ(OdGiRasterImage::kMeter, image->defaultResolution(x, y));
  EXPECT_EQ(file.colorTable, paletteOf(*image));
  EXPECT_EQ(file.pixels, pixelsOf(*image));
}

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
  file.headerExtra.resize(withAlpha ? 16 : 12);
  file.pixels = {0x11, 0x22, 0x33, 0x44};
  for (bool offsetZero : {false, true}) {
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

TEST(BmpReader, ColourProfileStoredBeforeThePixelsIsNotPalette) {
  BmpFile file;
  file.headerLength = 124;
  file.width = 4;
  file.height = 1;
  file.bitCount = 8;
  file.colorTable = bmpfix::rampPalette(2);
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
  bytes.insert(bytes.begin() + pixelsAt, 16, 0xAB);  // the profile
  bytes[10] = OdUInt8(pixelsAt + 16);
  OdGiRasterImagePtr image = readBytes(bytes);
  ASSERT_TRUE(image);
  EXPECT_EQ(file.colorTable, paletteOf(*image));
  EXPECT_EQ(file.pixels, pixelsOf(*image));
}

TEST(BmpReader, UnknownHeaderLengthIsReportedAndReadAsCoreHeader) {
  BmpFile file;
  file.headerLength = 16;  // read as 12 bytes; the other four are colour table bytes
  file.width = 2;
  file.height = 1;
  file.bitCount = 8;
  file.headerExtra = {0xA1, 0xA2, 0xA3, 0xA4};
  file.colorTable = bmpfix::rampPalette(1, 3);
  file.pixels = {0, 1, 0, 0};
  ReportCapture capture;
  OdGiRasterImagePtr image = readBytes(file.bytes());
  ASSERT_TRUE(image);
  EXPECT_EQ(std::vector<Report>({{"headerLen == 12", kSource, 1034}}), capture.all());
  EXPECT_EQ(Bytes({0xA1, 0xA2, 0xA3, 0, 0xA4, 0, 1, 0}), paletteOf(*image));
  EXPECT_EQ(file.pixels, pixelsOf(*image));
}

// ---- Refused headers ----

struct RefusalCase {
  const char* name;
  BmpFile file;
  std::vector<Report> reports;
};

BmpFile withSize(OdInt32 width, OdInt32 height, OdUInt16 bitCount = 24) {
  BmpFile file;
  file.width = width;
  file.height = height;
  file.bitCount = bitCount;
  file.pixels = Bytes(64, 0x5A);
  return file;
}

class BmpReaderRefusal : public ::testing::TestWithParam<RefusalCase> {};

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
BmpFile coreWidthZero() {
  BmpFile file = withSize(0, 2);
  file.headerLength = 12;
  return file;
}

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
        RefusalCase{"CompressionSix", compressed(6), {}},
        RefusalCase{"OffsetInsideTheHeader", withSize(2, 2).offset(40), {}},
        RefusalCase{"OffsetBeforeLaterHeaderEnd",
                    [] {
                      BmpFile f = withSize(2, 2);
                      f.headerLength = 108;
                      return f.offset(60);
                    }(),
                    {}},
        RefusalCase{"RowTooLongForThirtyTwoBits", withSize(0x7FFFFFFF, 1, 255), {}},
        RefusalCase{"RowsTimesHeightPastThirtyTwoBits", withSize(70000, 70000, 8), {}},
        RefusalCase{"NegativeHeightPastThirtyTwoBits", withSize(4, OdInt32(0x80000000), 8), {}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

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
    EXPECT_NE(nullptr, image->scanLineData());
  }
}

TEST(BmpReader, RowsOfNoBytesAreNotReadOneByOne) {
  // Depth 0 and two thousand million top-down rows: nothing to read, and no loop over the rows.
  BmpFile file = withSize(2, OdInt32(-2000000000), 0);
  OdGiRasterImagePtr image = readBytes(file.bytes());
  ASSERT_TRUE(image);
  EXPECT_EQ(2000000000u, image->imageHeight());
  EXPECT_EQ(0u, image->scanLineSize());
}

TEST(BmpReader, OtherSignatureGivesNoImageAndConsumesTwoBytes) {
  Bytes bytes = withSize(2, 2).bytes();
  bytes[1] = 'A';
  OdStreamBufPtr stream = bmpfix::streamOf(bytes);
  EXPECT_FALSE(readBmpImage(stream.get(), bmp::kTypeAny));
  EXPECT_EQ(2u, stream->tell());
}

TEST(BmpReader, ExpectedTypeOtherThanBmpOrAnyGivesNoImage) {
  const Bytes bytes = withSize(2, 2).bytes();
  EXPECT_FALSE(readBytes(bytes, 0x4745504Au));  // "JPEG"
  EXPECT_TRUE(readBytes(bytes, bmp::kTypeBmp));
  EXPECT_TRUE(readBytes(bytes, bmp::kTypeAny));
}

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
  Bytes expected;
};

class BmpReaderCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(BmpReaderCut, ShortReadOfRowsKeepsWhatArrivedAndZeroesTheRest) {
  BmpFile file = withSize(2, GetParam().height);
  file.pixels = rows24(3);
  Bytes bytes = file.bytes();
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
}

Bytes zeros(size_t n) {
  return Bytes(n, 0);
}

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

TEST(BmpReader, OtherStreamErrorsDuringRowsPassToTheCaller) {
  BmpFile file = withSize(2, 2);
  file.pixels = rows24(2);
  const Bytes bytes = file.bytes();
  auto fileError = bmpfix::failingStream(bytes, bytes.size() - 3, eFileAccessErr);
  EXPECT_THROW(readBmpImage(fileError.get(), bmp::kTypeAny), OdError_FileException);
  // Code 46, but not a file error.
  auto plainError = bmpfix::failingStream(bytes, bytes.size() - 3, eEndOfFile, false);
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
  size_t cut;
};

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

TEST_P(BmpReaderShortRead, OutsideUncompressedRowsPassesToTheCaller) {
  const Bytes& bytes = GetParam().bytes;
  OdStreamBufPtr stream = bmpfix::streamOf(Bytes(bytes.begin(), bytes.begin() + GetParam().cut));
  try {
    readBmpImage(stream.get(), bmp::kTypeAny);
    FAIL() << "no error";
  } catch (const OdError_FileException& e) {
    EXPECT_EQ(eEndOfFile, e.code());
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryOtherPart, BmpReaderShortRead,
    ::testing::Values(PassCase{"Signature", {'B'}, 1},
                      PassCase{"FileHeader", withSize(2, 2).bytes(), 12},
                      PassCase{"InfoHeader", withSize(2, 2).bytes(), 40},
                      PassCase{"ColourTable",
                               [] {
                                 BmpFile f = withSize(2, 2, 8);
                                 f.colorTable = bmpfix::rampPalette(16);
                                 return f.bytes();
                               }(),
                               54 + 30},
                      PassCase{"RunLengthData", runLengthFile().bytes(), 54 + 6},
                      PassCase{"BitFieldData", bitfieldFile().bytes(), 54 + 12 + 10}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return info.param.name; });

// ---- Hostile sizes ----

struct HugeClaimCase {
  const char* name;
  BmpFile file;
};

class BmpReaderHugeClaim : public ::testing::TestWithParam<HugeClaimCase> {};

TEST_P(BmpReaderHugeClaim, TinyFileGivesNoImageWithoutTouchingTheClaimedMemory) {
  const Bytes bytes = GetParam().file.bytes();
  ASSERT_LT(bytes.size(), 120u);
  const long before = peakResidentKiB();
  EXPECT_FALSE(readBytes(bytes));
  EXPECT_LT(peakResidentKiB() - before, 64 * 1024);
}

BmpFile huge(OdUInt32 compression, OdUInt16 bitCount, Bytes pixels) {
  BmpFile file = withSize(16384, 16384, bitCount);  // 1 GiB of 32-bit pixels, 256 MiB of 8-bit
  file.compression = compression;
  file.pixels = pixels;
  return file;
}

INSTANTIATE_TEST_SUITE_P(
    UncompressedAndRunLength, BmpReaderHugeClaim,
    ::testing::Values(HugeClaimCase{"Uncompressed", huge(0, 32, Bytes(40, 1))},
                      HugeClaimCase{"UncompressedTopDown",
                                    [] {
                                      BmpFile f = huge(0, 32, Bytes(40, 1));
                                      f.height = -16384;
                                      return f;
                                    }()},
                      HugeClaimCase{"RunLengthEndingAtOnce", huge(1, 8, {0, 1})},
                      HugeClaimCase{"RunLengthOfDeltas", huge(1, 8, {0, 2, 255, 255, 0, 1})}),
    [](const ::testing::TestParamInfo<HugeClaimCase>& info) { return info.param.name; });

TEST(BmpReader, ClaimsThatTheStreamCannotHoldRaiseItsErrorBeforeAllocating) {
  BmpFile bitfields = huge(3, 32, Bytes(40, 1));
  bitfields.colorTable = bmpfix::masks({0xFF0000, 0xFF00, 0xFF});
  BmpFile table = withSize(2, 2);
  table.offset(0xFFFFFFF0u);
  for (const BmpFile& file : {bitfields, table}) {
    const long before = peakResidentKiB();
    EXPECT_THROW(readBytes(file.bytes()), OdError_FileException);
    EXPECT_LT(peakResidentKiB() - before, 64 * 1024);
  }
}

TEST(BmpReader, CutShortFileWithinTheBudgetKeepsItsPartialImage) {
  // Half of a 1 MiB image arrives: the image comes back with its lower half.
  BmpFile file = withSize(1024, 256, 32);
  file.pixels = Bytes(512 * 1024, 0x77);
  OdGiRasterImagePtr image = readBytes(file.bytes());
  ASSERT_TRUE(image);
  const Bytes pixels = pixelsOf(*image);
  ASSERT_EQ(1024u * 1024u, pixels.size());
  EXPECT_EQ(0x77, pixels[512 * 1024 - 1]);
  EXPECT_EQ(0, pixels[512 * 1024]);
  EXPECT_EQ(0, pixels.back());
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
    if (c.row < 64) {
      BmpFile file = withSize(OdInt32(c.width), 2, OdUInt16(c.depth));
      OdGiRasterImagePtr image = readBytes(file.bytes());
      ASSERT_TRUE(image);
      EXPECT_EQ(c.row, image->scanLineSize());
      EXPECT_EQ(c.row * 2, pixelsOf(*image).size());
    }
  }
}

TEST(BmpFormatChecks, PixelByteCountMustFitThirtyTwoBits) {
  OdUInt32 total = 0;
  EXPECT_TRUE(bmp::checkPixelBytes(0x10000, 0xFFFF, total));
  EXPECT_EQ(0xFFFF0000u, total);
  EXPECT_FALSE(bmp::checkPixelBytes(0x10000, 0x10000, total));
  EXPECT_FALSE(bmp::checkPixelBytes(0x100000000ull, 1, total));
  EXPECT_TRUE(bmp::checkPixelBytes(0xFFFFFFFFull, 1, total));
}

TEST(BmpFormatChecks, StreamBudgetAllowsTheExpansionPlusTheFixedAllowance) {
  const OdUInt64 allowance = bmp::kUnbackedAllowance;
  EXPECT_TRUE(bmp::fitsStreamBudget(allowance, 0, 2));
  EXPECT_FALSE(bmp::fitsStreamBudget(allowance + 1, 0, 2));
  EXPECT_TRUE(bmp::fitsStreamBudget(2000 + allowance, 1000, 2));
  EXPECT_FALSE(bmp::fitsStreamBudget(2001 + allowance, 1000, 2));
  EXPECT_TRUE(bmp::fitsStreamBudget(128000 + allowance, 1000, bmp::kRunLengthExpansion));
  EXPECT_TRUE(bmp::fitsStreamBudget(0xFFFFFFFFull, ~OdUInt64(0), bmp::kRunLengthExpansion));
}

}  // namespace
