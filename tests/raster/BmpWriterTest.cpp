// SPDX-License-Identifier: Apache-2.0
// The BMP writer: byte-exact headers, palette and rows, the one-request fast path, zero padding,
// resolutions, and images that do not fit the format's 32-bit fields.
#include "BmpWriter.h"
#include "ExGiRasterImage.h"
#include "RasterImageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using rastertest::FakeImagePtr;
using rastertest::makeFakeImage;
using rastertest::makeRecordingStream;
using rastertest::RecordingStreamPtr;

namespace {
// Appends the lowest bytes of value, low byte first: 1078 is 0x436 and gives 36 04 00 00. bytes
// may be at most 4, as a shift by 32 is undefined for a 32-bit value.
void put(std::vector<OdUInt8>& v, OdUInt32 value, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(OdUInt8(value >> (8 * i)));
}

// The 54 header bytes that the writer must give.
std::vector<OdUInt8> expectedHeader(OdUInt32 fileSize, OdUInt32 offset, OdUInt32 w, OdUInt32 h,
                                    OdUInt16 bits, OdInt32 xres, OdInt32 yres) {
  // The fields are appended in file order without offsets, so their widths must add up to 54. The
  // resolutions then lie at bytes 38 and 42, where the resolution test reads them.
  std::vector<OdUInt8> v = {'B', 'M'};
  put(v, fileSize, 4);
  put(v, 0, 4);
  put(v, offset, 4);
  put(v, 40, 4);
  put(v, w, 4);
  put(v, h, 4);
  put(v, 1, 2);
  put(v, bits, 2);
  // Compression and image size are both 0, which the format allows for uncompressed rows.
  put(v, 0, 4);
  put(v, 0, 4);
  // The cast keeps the bit pattern of a negative value: -1 becomes FF FF FF FF.
  put(v, OdUInt32(xres), 4);
  put(v, OdUInt32(yres), 4);
  // The colour counts stay 0 even when a palette is written; its length shows only in the offset
  // of the rows.
  put(v, 0, 4);
  put(v, 0, 4);
  return v;
}

ExGiRasterImagePtr makeImage(OdUInt32 w, OdUInt32 h, OdUInt16 depth, OdUInt32 paletteBytes,
                             double xres, double yres) {
  ExGiRasterImagePtr p = newRasterImage();
  p->m_nWidth = w;
  p->m_nHeight = h;
  p->m_nColorDepth = depth;
  p->m_dXResolution = xres;
  p->m_dYResolution = yres;
  // The format stores pixels per metre, so with this unit the resolutions go into the header
  // without conversion.
  p->m_units = OdGiRasterImage::kMeter;
  // Width and depth have to be set before this line, since the row length follows from them.
  p->m_pixelData.resize(p->scanLineSize() * h);
  // The pattern 1, 8, 15 and so on also covers the fill bytes at the row ends, so a test that
  // compares whole rows sees whether they go out unchanged.
  for (OdUInt32 i = 0; i < p->m_pixelData.size(); ++i) p->m_pixelData[i] = OdUInt8(i * 7 + 1);
  p->m_palette.m_colorsData.resize(paletteBytes);
  // The palette counts down from 255 and the pixels count up in sevens, so one cannot pass for the
  // other.
  for (OdUInt32 i = 0; i < paletteBytes; ++i) p->m_palette.m_colorsData[i] = OdUInt8(255 - i);
  return p;
}

// Writes the image to a recording stream and returns what arrived, for tests that do not care how
// the bytes were split into requests.
std::vector<OdUInt8> written(const OdGiRasterImage& image) {
  RecordingStreamPtr pStream = makeRecordingStream();
  writeBmpStream(image, *pStream);
  return pStream->bytes();
}
}  // namespace

// Two 24-bit pixels take 6 bytes, filled up to 8, so the file has 54 + 2 * 8 = 70 bytes. The
// fractions are cut towards zero: 2834.9 gives 2834 and -1.7 gives -1, not -2.
TEST(BmpWriterTest, TwoByTwo24BitImageIs70BytesWithExactHeader) {
  ExGiRasterImagePtr p = makeImage(2, 2, 24, 0, 2834.9, -1.7);
  const std::vector<OdUInt8> bytes = written(*p);
  std::vector<OdUInt8> expected = expectedHeader(70, 54, 2, 2, 24, 2834, -1);
  expected.insert(expected.end(), p->scanLineData(), p->scanLineData() + 16);
  EXPECT_EQ(bytes, expected);
}

// The rows start at 54 + 1024 = 1078. Three pixels fill a 4-byte row, so two rows bring the file
// to 1086 bytes.
TEST(BmpWriterTest, EightBitImageHasItsPaletteRightAfterTheHeader) {
  ExGiRasterImagePtr p = makeImage(3, 2, 8, 1024, 100, 200);
  const std::vector<OdUInt8> bytes = written(*p);
  ASSERT_EQ(bytes.size(), 1078u + 8u);
  EXPECT_EQ(std::vector<OdUInt8>(bytes.begin(), bytes.begin() + 54),
            expectedHeader(1086, 1078, 3, 2, 8, 100, 200));
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(bytes[54 + i], OdUInt8(255 - i)) << i;
  EXPECT_EQ(std::vector<OdUInt8>(bytes.begin() + 1078, bytes.end()),
            std::vector<OdUInt8>(p->scanLineData(), p->scanLineData() + 8));
}

// The palette has only 12 bytes and is written at that length. With no rows behind it, the offset
// of the rows equals the file size, 54 + 12 = 66.
TEST(BmpWriterTest, ImageOfHeightZeroIsHeaderAndPaletteOnly) {
  ExGiRasterImagePtr p = makeImage(5, 0, 8, 12, 0, 0);
  const std::vector<OdUInt8> bytes = written(*p);
  ASSERT_EQ(bytes.size(), 66u);
  EXPECT_EQ(std::vector<OdUInt8>(bytes.begin(), bytes.begin() + 54),
            expectedHeader(66, 66, 5, 0, 8, 0, 0));
}

struct DepthCase {
  OdUInt16 depth;
  OdUInt32 width;
};

void PrintTo(const DepthCase& c, std::ostream* os) {
  *os << c.depth << "-bit, width " << c.width;
}

class BmpWriterDepthTest : public ::testing::TestWithParam<DepthCase> {};

// The rows are compared with the image's own memory, fill bytes included, so any conversion on the
// way out would show.
TEST_P(BmpWriterDepthTest, WritesTheBitCountUncompressedAndTheRowsAsGiven) {
  ExGiRasterImagePtr p = makeImage(GetParam().width, 3, GetParam().depth, 0, 1, 1);
  const std::vector<OdUInt8> bytes = written(*p);
  const OdUInt32 rows = p->scanLineSize() * 3;
  ASSERT_EQ(bytes.size(), 54u + rows);
  EXPECT_EQ(std::vector<OdUInt8>(bytes.begin(), bytes.begin() + 54),
            expectedHeader(54 + rows, 54, GetParam().width, 3, GetParam().depth, 1, 1));
  EXPECT_EQ(std::vector<OdUInt8>(bytes.begin() + 54, bytes.end()),
            std::vector<OdUInt8>(p->scanLineData(), p->scanLineData() + rows));
}

// At these widths each depth except 32 needs fill bytes: 40 one-bit pixels take 5 bytes in a row
// of 8, and 5 pixels of 24 bits take 15 in a row of 16.
INSTANTIATE_TEST_SUITE_P(Depths, BmpWriterDepthTest,
                         ::testing::Values(DepthCase{1, 40}, DepthCase{4, 9}, DepthCase{16, 3},
                                           DepthCase{32, 2}, DepthCase{24, 5}));

// Four 24-bit pixels make exactly 12 bytes, the row length of the file, so the 50 rows may leave
// as one block of 600 bytes after the header and the 16 palette bytes.
TEST(BmpWriterTest, DirectRowsOfTheFileLengthGoOutInOneRequest) {
  ExGiRasterImagePtr p = makeImage(4, 50, 24, 16, 0, 0);
  RecordingStreamPtr pStream = makeRecordingStream();
  writeBmpStream(*p, *pStream);
  EXPECT_EQ(pStream->writes, (std::vector<OdUInt32>{54, 16, 12 * 50}));
}

TEST(BmpWriterTest, RowsWithoutDirectAccessAreCopiedOneAtATimeBottomRowFirst) {
  std::vector<OdUInt8> rows(3 * 8);
  // The 24 bytes all differ, so rows in the wrong order cannot compare equal.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = OdUInt8(i + 1);
  FakeImagePtr p = makeFakeImage(2, 3, 24, rows);
  p->directAccess = false;
  RecordingStreamPtr pStream = makeRecordingStream();
  writeBmpStream(*p, *pStream);
  // Each pair is the first row and the number of rows asked for. Row 0 comes first and is also the
  // first row in the file.
  EXPECT_EQ(p->requests, (std::vector<std::pair<OdUInt32, OdUInt32>>{{0, 1}, {1, 1}, {2, 1}}));
  // An image without a palette causes no write of length 0 between the header and the rows.
  EXPECT_EQ(pStream->writes, (std::vector<OdUInt32>{54, 8, 8, 8}));
  const std::vector<OdUInt8> bytes = pStream->bytes();
  EXPECT_EQ(std::vector<OdUInt8>(bytes.begin() + 54, bytes.end()), rows);
}

TEST(BmpWriterTest, BytesPastAShorterImageRowAreZeroInEveryRow) {
  // Rows of 9 bytes in the image, 12 in the file: the last three bytes of each row are 0.
  FakeImagePtr p = makeFakeImage(3, 2, 24, std::vector<OdUInt8>(18, 0xAB));
  // The image now reports 9 bytes a row, so even with direct access its rows cannot go out as one
  // block.
  p->rowLengthOverride = 9;
  const std::vector<OdUInt8> bytes = written(*p);
  ASSERT_EQ(bytes.size(), 54u + 24u);
  const std::vector<OdUInt8> row = {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0, 0, 0};
  EXPECT_EQ(std::vector<OdUInt8>(bytes.begin() + 54, bytes.begin() + 66), row);
  // The second row is checked as well, since bytes left over from the first row could show up only
  // here.
  EXPECT_EQ(std::vector<OdUInt8>(bytes.begin() + 66, bytes.end()), row);
}

struct ResolutionCase {
  double value;
  OdInt32 expected;
};

void PrintTo(const ResolutionCase& c, std::ostream* os) {
  *os << c.value << " to " << c.expected;
}

class BmpWriterResolutionTest : public ::testing::TestWithParam<ResolutionCase> {};

// One value is used for both axes, so a single case covers both header fields.
TEST_P(BmpWriterResolutionTest, ResolutionIsTruncatedAndKeptInTheSignedRange) {
  ExGiRasterImagePtr p = makeImage(1, 1, 24, 0, GetParam().value, GetParam().value);
  const std::vector<OdUInt8> bytes = written(*p);
  // Bytes 38 to 41 hold the x resolution, low byte first. They are widened to unsigned before the
  // shift, because a set top bit would not fit a signed int.
  const OdUInt32 x = OdUInt32(bytes[38]) | OdUInt32(bytes[39]) << 8 | OdUInt32(bytes[40]) << 16 |
                     OdUInt32(bytes[41]) << 24;
  EXPECT_EQ(OdInt32(x), GetParam().expected);
  EXPECT_EQ(std::vector<OdUInt8>(bytes.begin() + 38, bytes.begin() + 42),
            std::vector<OdUInt8>(bytes.begin() + 42, bytes.begin() + 46));
}

// Values beyond the range stop at its ends, and NaN gives 0; a plain conversion of such doubles to
// an integer is undefined in C++. The lowest value is written as -2147483647 - 1 because
// 2147483648 does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Values, BmpWriterResolutionTest,
    ::testing::Values(ResolutionCase{3779.99, 3779}, ResolutionCase{-0.5, 0},
                      ResolutionCase{-3779.99, -3779}, ResolutionCase{1e12, 2147483647},
                      ResolutionCase{-1e12, -2147483647 - 1},
                      ResolutionCase{std::numeric_limits<double>::quiet_NaN(), 0},
                      ResolutionCase{std::numeric_limits<double>::infinity(), 2147483647}));

struct TooLargeCase {
  OdUInt32 width, height, depth;
};

void PrintTo(const TooLargeCase& c, std::ostream* os) {
  *os << c.width << " x " << c.height << " at " << c.depth << " bits";
}

class BmpWriterTooLargeTest : public ::testing::TestWithParam<TooLargeCase> {};

// The fake image gets no pixel bytes at all, so the refusal must rest on the sizes alone.
TEST_P(BmpWriterTooLargeTest, ImageThatDoesNotFitTheFieldsIsRefusedBeforeAnyByte) {
  FakeImagePtr p = makeFakeImage(GetParam().width, GetParam().height, GetParam().depth, {});
  RecordingStreamPtr pStream = makeRecordingStream();
  try {
    writeBmpStream(*p, *pStream);
    // FAIL leaves the test at once; the try block is there because EXPECT_THROW could not check
    // the error code.
    FAIL() << "no error raised";
  } catch (const OdError& e) {
    EXPECT_EQ(e.code(), eInvalidInput);
  }
  EXPECT_TRUE(pStream->writes.empty());
  EXPECT_TRUE(p->requests.empty());
}

// Each case would pass if cut to its field: 0x8000 * 0x8000 * 4 is 2^32, which is 0 in 32 bits,
// and a depth of 0x10000 is 0 in 16 bits. The case of width 0 has no row bytes, so only the check
// of the height can refuse it.
INSTANTIATE_TEST_SUITE_P(Sizes, BmpWriterTooLargeTest,
                         ::testing::Values(TooLargeCase{0x10000, 0x10000, 32},  // 16 GiB of rows
                                           TooLargeCase{0x8000, 0x8000, 32},    // exactly 4 GiB
                                           TooLargeCase{0x80000000u, 1, 1},     // signed width
                                           TooLargeCase{0, 0x80000000u, 8},     // signed height
                                           TooLargeCase{1, 1, 0x10000}));       // bit count

TEST(BmpWriterTest, LargestFileThatFitsIsAccepted) {
  // 54 + 4 x 0x3FFFFFF2 = 0xFFFFFFFE still fits the size field; one more row does not.
  FakeImagePtr p = makeFakeImage(1, 0x3FFFFFF2u, 32, {});
  // Only the constructor runs here, so the size check has to happen there, before anything is
  // written. That also spares the test the 4 GiB of rows.
  EXPECT_NO_THROW(BmpWriter writer(*p));
  EXPECT_EQ(BmpWriter(*p).fileSize(), 54u + 4u * 0x3FFFFFF2u);
  // One more row makes 0x100000002, which would wrap to a file size of 2.
  p->height = 0x3FFFFFF3u;
  EXPECT_THROW(BmpWriter writer(*p), OdError);
}

TEST(BmpWriterTest, StreamErrorPassesAndKeepsTheBytesWrittenBefore) {
  ExGiRasterImagePtr p = makeImage(2, 2, 24, 0, 0, 0);
  RecordingStreamPtr pStream = makeRecordingStream();
  // The header's 54 bytes fit below the limit of 60, but the 16 row bytes that follow do not. The
  // stream takes nothing of the failing request, so 54 bytes remain and not 60.
  pStream->failAfter = 60;
  EXPECT_THROW(writeBmpStream(*p, *pStream), OdError_FileException);
  EXPECT_EQ(pStream->bytes().size(), 54u);
}

namespace {
// A fake image that notes every operation the writer asks of it, in order.
class AskedImage : public rastertest::FakeImage {
 public:
  // Mutable because the overridden operations are const.
  mutable std::vector<std::string> asked;

  // The base value is computed before the name is noted. If a base method asked another overridden
  // one, that name would be listed first.
  OdUInt32 imageWidth() const override { return note("width", FakeImage::imageWidth()); }
  OdUInt32 imageHeight() const override { return note("height", FakeImage::imageHeight()); }
  Units defaultResolution(double& x, double& y) const override {
    return note("resolution", FakeImage::defaultResolution(x, y));
  }
  OdUInt32 colorDepth() const override { return note("depth", FakeImage::colorDepth()); }
  OdUInt32 paletteByteSize() const override {
    return note("palette size", FakeImage::paletteByteSize());
  }
  void copyPaletteBytes(OdUInt8* p) const override {
    // A null target gets a name of its own, which no expected list contains, so the writer has to
    // pass a real pointer even for an empty palette.
    asked.push_back(p != nullptr ? "palette bytes" : "palette bytes into null");
    FakeImage::copyPaletteBytes(p);
  }
  OdUInt32 scanLineSize() const override { return note("row size", FakeImage::scanLineSize()); }
  const OdUInt8* scanLineData() const override { return note("rows", FakeImage::scanLineData()); }
  // Copies straight from the stored rows and does not call the base version, so the list gains one
  // entry for each call.
  void copyScanLines(OdUInt8* p, OdUInt32 first, OdUInt32 count) const override {
    asked.push_back("copy rows");
    const size_t row = FakeImage::scanLineSize();  // not noted: the writer did not ask it
    std::memcpy(p, rows.getPtr() + first * row, count * row);
  }

 private:
  template <typename T>
  T note(const char* what, T value) const {
    asked.push_back(what);
    return value;
  }
};

struct AskCase {
  const char* name;
  OdUInt32 colours;
  bool directAccess;
  // What must follow the palette bytes in the list of operations, in order.
  std::vector<std::string> rowAsks;  // after the palette bytes
};

void PrintTo(const AskCase& c, std::ostream* os) {
  *os << c.name;
}

class BmpWriterAsks : public ::testing::TestWithParam<AskCase> {};
}  // namespace

TEST_P(BmpWriterAsks, TheHeaderValuesInHeaderOrderThenThePaletteEvenWhenEmptyThenTheRows) {
  OdSmartPtr<AskedImage> p = RxObjectImpl<AskedImage>::createObject();
  p->width = 2;
  p->height = 2;
  p->depth = 8;
  // Each colour takes four bytes in the file, as the size check at the end of the test counts
  // them.
  p->palette.assign(GetParam().colours, 0x00102030);
  p->directAccess = GetParam().directAccess;
  p->rowLengthOverride = 4;  // the file's row length: asked of the image, not computed by it
  p->rows.resize(8);
  RecordingStreamPtr pStream = makeRecordingStream();
  writeBmpStream(*p, *pStream);
  // The lists are compared whole, so asking for a value twice, or in another order, fails just as
  // leaving it out does.
  std::vector<std::string> expected = {"width",        "height",   "resolution",   "depth",
                                       "palette size", "row size", "palette bytes"};
  expected.insert(expected.end(), GetParam().rowAsks.begin(), GetParam().rowAsks.end());
  EXPECT_EQ(expected, p->asked);
  // With two colours: 54 + 8 + 8 = 70 bytes.
  EXPECT_EQ(54u + 4 * GetParam().colours + 8, pStream->bytes().size());
}

// Direct access is tried first in each case. Where it is off, one copy follows for each of the two
// rows.
INSTANTIATE_TEST_SUITE_P(
    WithAndWithoutPalette, BmpWriterAsks,
    ::testing::Values(AskCase{"NoPaletteDirectRows", 0, true, {"rows"}},
                      AskCase{"PaletteDirectRows", 2, true, {"rows"}},
                      AskCase{"NoPaletteRowByRow", 0, false, {"rows", "copy rows", "copy rows"}}),
    [](const ::testing::TestParamInfo<AskCase>& info) { return info.param.name; });
