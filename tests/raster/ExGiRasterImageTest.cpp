// SPDX-License-Identifier: Apache-2.0
// The library's in-memory image: values, palette reads and their reports, pixel layouts, row
// copies, clone and copyFrom sharing buffers, parameters and allocation failure.
#include "ExGiRasterImage.h"
#include "RasterImageTestSupport.h"

#include <gtest/gtest.h>

#include <new>

using rastertest::bytesOf;
using rastertest::layoutBytes;
using rastertest::Report;
using rastertest::ReportCapture;

namespace {
// Builds a filled test image. Pixel byte i holds the low eight bits of i, so a copied byte tells
// which offset it came from. Palette byte i holds 0xA0 + i, so a four-byte entry k starts with
// 0xA0 + 4k. With paletteBytes left at 0 the image has no palette.
ExGiRasterImagePtr makeImage(OdUInt32 width, OdUInt32 height, OdUInt16 depth,
                             OdUInt32 paletteBytes = 0) {
  ExGiRasterImagePtr p = newRasterImage();
  p->m_nWidth = width;
  p->m_nHeight = height;
  p->m_nColorDepth = depth;
  // Width and depth have to be set before this line, because scanLineSize() is computed from them.
  // A 4 x 6 image at 24 bits has rows of 12 bytes and gets 72 bytes.
  p->m_pixelData.resize(p->scanLineSize() * height);
  OdUInt8* bytes = p->m_pixelData.asArrayPtr();
  for (OdUInt32 i = 0; i < p->m_pixelData.size(); ++i) bytes[i] = OdUInt8(i);
  p->m_palette.m_colorsData.resize(paletteBytes);
  for (OdUInt32 i = 0; i < paletteBytes; ++i) p->m_palette.m_colorsData[i] = OdUInt8(0xA0 + i);
  return p;
}

// The report of a byte read past the end of an array. In the palette tests it comes together with
// OdError_InvalidIndex and is the last report before the throw.
const Report kInvalidIndexReport{"Invalid Execution.", "PrivateInterfaces/OdArray", 803};
// The report of the palette's own index check. The check compares an entry index with a length in
// bytes, and it does not stop the read, so kInvalidIndexReport follows it.
const Report kEntryIndexReport{"nIndex < m_colorsData.size()", "PrivateInterfaces/ExGiRasterImage",
                               118};
}  // namespace

TEST(RasterImageTest, NewImageStartsEmptyWithUndefinedSourceAndTransparency) {
  ExGiRasterImagePtr p = newRasterImage();
  EXPECT_EQ(p->numRefs(), 1);
  EXPECT_EQ(p->imageWidth(), 0u);
  EXPECT_EQ(p->imageHeight(), 0u);
  EXPECT_EQ(p->colorDepth(), 0u);
  EXPECT_EQ(p->paletteColorCount(), 0u);
  EXPECT_EQ(p->paletteByteSize(), 0u);
  EXPECT_EQ(p->imageSource(), OdGiRasterImage::kUndefinedSource);
  EXPECT_EQ(p->transparencyMode(), OdGiRasterImage::kTransparencyDef);
  EXPECT_TRUE(p->sourceFileName().isEmpty());
  // Preset to -1 so that the zeros below prove defaultResolution wrote both outputs, even though
  // it answers kNone.
  double x = -1, y = -1;
  EXPECT_EQ(p->defaultResolution(x, y), OdGiRasterImage::kNone);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(y, 0.0);
  // The row pointer is not null even without pixels, so callers cannot use it to detect an empty
  // image; the width and height tell that.
  EXPECT_NE(p->scanLineData(), nullptr);
  EXPECT_EQ(p->scanLineAlignment(), 4u);
  EXPECT_EQ(p->acceptedParameters(), 7u);
  EXPECT_EQ(p->isA(), OdGiRasterImageParam::desc());
}

// One depth and palette length with the nine values that layoutBytes gives for the described
// layout. The last value follows the depth for images without a palette (16, 24, 32) and is 32
// wherever a palette supplies the colours.
struct LayoutCase {
  OdUInt16 depth;
  OdUInt32 paletteBytes;
  std::vector<OdUInt8> expected;
  // True where no layout can be described: one report is made, nothing is thrown and the record
  // comes back all zero.
  bool reported;
};

// GoogleTest finds this overload by the argument's type and uses it to name the parameter in
// failure messages; without it the struct would be printed as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.depth << "-bit, palette of " << c.paletteBytes << " bytes";
}

class RasterImageLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RasterImageLayoutTest, DescribesPaletteOrPixelsByDepth) {
  const LayoutCase& c = GetParam();
  ExGiRasterImagePtr p = makeImage(2, 1, c.depth, c.paletteBytes);
  ReportCapture reports;
  PixelLayout layout;
  layout.redShift = 99;  // the record is cleared first
  PixelLayout& result = p->describePixelFormat(layout);
  EXPECT_EQ(&result, &layout);
  // In the reported cases nine zeros are expected, so the stale redShift of 99 would show up here
  // if the record were cleared only on success.
  EXPECT_EQ(layoutBytes(layout), c.expected);
  if (c.reported) {
    // ASSERT rather than EXPECT, because the next line reads element 0.
    ASSERT_EQ(reports.all().size(), 1u);
    EXPECT_EQ(reports.all()[0], (Report{"Invalid Execution.", "src/ExGiRasterImage", 1432}));
  } else {
    EXPECT_TRUE(reports.all().empty());
  }
}

// At least one whole palette colour decides the layout, whatever the depth. Without one, depths
// 16, 24 and 32 have layouts of their own, while 8 and 0 are reported.
INSTANTIATE_TEST_SUITE_P(
    Depths, RasterImageLayoutTest,
    ::testing::Values(LayoutCase{8, 1024, {16, 8, 8, 8, 0, 8, 24, 8, 32}, false},
                      LayoutCase{1, 8, {16, 8, 8, 8, 0, 8, 24, 8, 32}, false},
                      LayoutCase{24, 16, {16, 8, 8, 8, 0, 8, 24, 8, 32}, false},  // a palette wins
                      LayoutCase{16, 0, {10, 5, 5, 5, 0, 5, 0, 0, 16}, false},
                      LayoutCase{24, 0, {16, 8, 8, 8, 0, 8, 0, 0, 24}, false},
                      LayoutCase{32, 0, {16, 8, 8, 8, 0, 8, 24, 8, 32}, false},
                      LayoutCase{8, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
                      LayoutCase{0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
                      LayoutCase{
                          8, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}, true}));  // 3 bytes: no whole colour

// The colour count rounds down, 10 / 4 = 2, but the byte size and the copy keep the two odd bytes.
// A buffer for copyPaletteBytes must therefore be sized by paletteByteSize(), not by four times
// the colour count.
TEST(RasterImageTest, PaletteOfTenBytesHasTwoColorsAndCopiesAllTenBytes) {
  ExGiRasterImagePtr p = makeImage(1, 1, 8, 10);
  EXPECT_EQ(p->paletteColorCount(), 2u);
  EXPECT_EQ(p->paletteByteSize(), 10u);
  // Two bytes more than the palette holds; they must keep 0x5A, which shows that the copy stops at
  // byte 10.
  std::vector<OdUInt8> buffer(12, 0x5A);
  p->copyPaletteBytes(buffer.data());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(buffer[i], 0xA0 + i);
  EXPECT_EQ(buffer[10], 0x5A);
  EXPECT_EQ(buffer[11], 0x5A);
}

// Entry 2 covers bytes 8 to 11 of a 10-byte palette. The index check passes, since 2 is less than
// 10, and the read fails at byte 10, so there is just one report.
TEST(RasterImageTest, PaletteColorOfPartialEntryReportsOnlyTheInvalidByte) {
  ExGiRasterImagePtr p = makeImage(1, 1, 8, 10);
  ReportCapture reports;
  EXPECT_THROW(p->paletteColor(2), OdError_InvalidIndex);
  EXPECT_EQ(reports.all(), std::vector<Report>{kInvalidIndexReport});
}

// Index 10 is not below the byte length 10, so the index check reports first. The read then goes
// on to byte 40 and throws, which gives the second report.
TEST(RasterImageTest, PaletteColorPastTheByteLengthReportsIndexThenInvalidByte) {
  ExGiRasterImagePtr p = makeImage(1, 1, 8, 10);
  ReportCapture reports;
  EXPECT_THROW(p->paletteColor(10), OdError_InvalidIndex);
  EXPECT_EQ(reports.all(), (std::vector<Report>{kEntryIndexReport, kInvalidIndexReport}));
}

TEST(RasterImageTest, PaletteColorOfHugeIndexDoesNotWrapIntoTheTable) {
  // 4 x 0x40000000 is 0 in 32-bit arithmetic; the read must not land on entry 0.
  ExGiRasterImagePtr p = makeImage(1, 1, 8, 1024);
  ReportCapture reports;
  EXPECT_THROW(p->paletteColor(0x40000000u), OdError_InvalidIndex);
  EXPECT_EQ(reports.all(), (std::vector<Report>{kEntryIndexReport, kInvalidIndexReport}));
}

// The outputs are written one at a time, in the order blue, green, red. Blue gets byte 8 (0xA8),
// green gets byte 9 (0xA9), and the read of byte 10 throws before red is stored. After the error a
// caller may hold a half-written colour.
TEST(RasterImageTest, EntryAtKeepsTheOutputsWrittenBeforeTheInvalidByte) {
  ExGiRasterImagePtr p = makeImage(1, 1, 8, 10);
  ReportCapture reports;
  OdUInt8 blue = 0xEE, green = 0xEE, red = 0xEE, fourth = 0xEE;
  EXPECT_THROW(p->palette().entryAt(2, blue, green, red, &fourth), OdError_InvalidIndex);
  EXPECT_EQ(blue, 0xA8);
  EXPECT_EQ(green, 0xA9);
  EXPECT_EQ(red, 0xEE);
  EXPECT_EQ(fourth, 0xEE);
}

// The expected value is fourth << 24 | blue << 16 | green << 8 | red, so the entry 11 22 33 44
// becomes 0x44112233.
struct ColorCase {
  std::vector<OdUInt8> entry;  // blue, green, red, fourth
  ODCOLORREF expected;
};

void PrintTo(const ColorCase& c, std::ostream* os) {
  *os << "entry";
  for (OdUInt8 b : c.entry) *os << ' ' << unsigned(b);
}

class RasterImageColorTest : public ::testing::TestWithParam<ColorCase> {};

TEST_P(RasterImageColorTest, ColorValueHasRedLowestAndFourthByteHighest) {
  ExGiRasterImagePtr p = makeImage(1, 1, 1, 8);
  // Fills entry 1, bytes 4 to 7, instead of entry 0, so that the step from index to byte offset is
  // tested as well.
  for (int i = 0; i < 4; ++i) p->m_palette.m_colorsData[4 + i] = GetParam().entry[i];
  EXPECT_EQ(p->paletteColor(1), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Entries, RasterImageColorTest,
                         ::testing::Values(ColorCase{{0x11, 0x22, 0x33, 0x44}, 0x44112233u},
                                           ColorCase{{0xFF, 0xFF, 0xFF, 0x00}, 0x00FFFFFFu},
                                           ColorCase{{0x00, 0x00, 0xFF, 0x00}, 0x000000FFu}));

// Row 2 starts at byte 24 and three rows are 36 bytes, so the buffer receives the values 24 to 59.
// Byte 36 is the first one past the copy and must stay 0xEE.
TEST(RasterImageTest, CopyScanLinesCopiesTheRequestedRowsOnly) {
  ExGiRasterImagePtr p = makeImage(4, 6, 24);  // rows of 12 bytes
  ASSERT_EQ(p->scanLineSize(), 12u);
  std::vector<OdUInt8> buffer(40, 0xEE);
  p->copyScanLines(buffer.data(), 2, 3);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(buffer[i], 24 + i);
  EXPECT_EQ(buffer[36], 0xEE);
}

struct RowRangeCase {
  OdUInt32 first;
  OdUInt32 count;
};

void PrintTo(const RowRangeCase& c, std::ostream* os) {
  *os << c.count << " rows from row " << c.first;
}

class RasterImageRowRangeTest : public ::testing::TestWithParam<RowRangeCase> {};

// The range is checked before the first byte is copied: after the error the whole buffer still
// holds its fill value.
TEST_P(RasterImageRowRangeTest, RowsOutsideTheImageCopyNothingAndRaise) {
  ExGiRasterImagePtr p = makeImage(4, 6, 24);
  ReportCapture reports;
  std::vector<OdUInt8> buffer(200, 0xEE);
  EXPECT_THROW(p->copyScanLines(buffer.data(), GetParam().first, GetParam().count),
               OdError_InvalidIndex);
  EXPECT_EQ(buffer, std::vector<OdUInt8>(200, 0xEE));
}

// The image has rows 0 to 5. The first case starts past the end and the second runs one row over.
// The last two would pass a check done in 32 bits: 0xFFFFFFFF + 2 gives 1, and 0x15555556 x 12
// gives offset 8.
INSTANTIATE_TEST_SUITE_P(Ranges, RasterImageRowRangeTest,
                         ::testing::Values(RowRangeCase{6, 1}, RowRangeCase{5, 2},
                                           RowRangeCase{0xFFFFFFFFu, 2},    // wraps to row 1
                                           RowRangeCase{0x15555556u, 1}));  // x 12 wraps

// The height still says six rows, but 30 bytes hold rows 0 and 1 and half of row 2 (bytes 24 to
// 35). The copy has to respect the real buffer length as well as the height; row 1 ends at byte 24
// and is still given out.
TEST(RasterImageTest, CopyScanLinesRefusesRowsThatThePixelBytesDoNotHold) {
  ExGiRasterImagePtr p = makeImage(4, 6, 24);
  p->m_pixelData.resize(30);  // a filler that sized too little
  ReportCapture reports;
  std::vector<OdUInt8> buffer(72);
  EXPECT_THROW(p->copyScanLines(buffer.data(), 2, 1), OdError_InvalidIndex);
  EXPECT_NO_THROW(p->copyScanLines(buffer.data(), 1, 1));
}

// The expected length is kept in 64 bits because the widest rows do not fit in 32.
struct RowLengthCase {
  OdUInt32 width;
  OdUInt32 bits;
  OdUInt64 expected;
};

void PrintTo(const RowLengthCase& c, std::ostream* os) {
  *os << "width " << c.width << " at " << c.bits << " bits";
}

class ScanLineSizeTest : public ::testing::TestWithParam<RowLengthCase> {};

// A row is (width x bits + 31) / 32 words of four bytes: 2 pixels at 24 bits are 48 bits, so two
// words or 8 bytes. The 64-bit function gives the true length, and the 32-bit one and the image's
// own method must agree with it as far as they can.
TEST_P(ScanLineSizeTest, RowIsWidthTimesBitsInWhole32BitWords) {
  const RowLengthCase& c = GetParam();
  EXPECT_EQ(OdGiRasterImage::calcBMPScanLineSize64(c.width, c.bits), c.expected);
  // Lengths that do not fit in 32 bits become the marker kScanLineTooLong instead of a wrapped,
  // small number that would lead to a short buffer.
  const OdUInt32 expected32 =
      c.expected > 0xFFFFFFFFu ? OdGiRasterImage::kScanLineTooLong : OdUInt32(c.expected);
  EXPECT_EQ(OdGiRasterImage::calcBMPScanLineSize(c.width, c.bits), expected32);
  // The image stores its depth in 16 bits, so a larger value would be cut by the cast below and
  // describe another row.
  if (c.bits <= 0xFFFF) {
    ExGiRasterImagePtr p = newRasterImage();
    // Only the width and depth are set and no pixels are allocated, so even a width of 0xFFFFFFFF
    // costs no memory.
    p->m_nWidth = c.width;
    p->m_nColorDepth = OdUInt16(c.bits);
    EXPECT_EQ(p->scanLineSize(), expected32);
  }
}

// The pairs sit on both sides of each limit: 32 and 33 one-bit pixels take 4 and 8 bytes, and
// 0x3FFFFFFF pixels at 32 bits give 0xFFFFFFFC, the longest row that fits, while one pixel more
// gives 0x100000000.
INSTANTIATE_TEST_SUITE_P(Widths, ScanLineSizeTest,
                         ::testing::Values(RowLengthCase{0, 24, 0}, RowLengthCase{1, 1, 4},
                                           RowLengthCase{32, 1, 4}, RowLengthCase{33, 1, 8},
                                           RowLengthCase{9, 4, 8}, RowLengthCase{2, 24, 8},
                                           RowLengthCase{3, 24, 12}, RowLengthCase{5, 8, 8},
                                           RowLengthCase{3, 16, 8},
                                           RowLengthCase{0x3FFFFFFFu, 32, 0xFFFFFFFCu},
                                           RowLengthCase{0x40000000u, 32, 0x100000000ull},
                                           RowLengthCase{0xFFFFFFFFu, 32, 0x3FFFFFFFCull}));

// Every value is set to something other than a new image's default, so a member that clone()
// forgot would show.
TEST(RasterImageTest, CloneSharesBuffersUntilTheCloneIsWritten) {
  ExGiRasterImagePtr p = makeImage(2, 2, 8, 8);
  p->m_dXResolution = 3780.5;
  p->m_dYResolution = 100.0;
  p->m_units = OdGiRasterImage::kMeter;
  p->m_imageSource = OdGiRasterImage::kFromFile;
  p->m_sourceFileName = OD_T("x.bmp");
  p->m_transparencyMode = OdGiRasterImage::kTransparency8Bit;

  OdRxObjectPtr pObject = p->clone();
  ExGiRasterImagePtr pClone(static_cast<ExGiRasterImage*>(pObject.get()));
  ASSERT_TRUE(pClone);
  EXPECT_NE(pClone.get(), p.get());
  EXPECT_EQ(pObject->numRefs(), 2);  // pObject and pClone: no reference left behind
  EXPECT_EQ(pClone->imageWidth(), 2u);
  EXPECT_EQ(pClone->imageHeight(), 2u);
  EXPECT_EQ(pClone->colorDepth(), 8u);
  double x = 0, y = 0;
  EXPECT_EQ(pClone->defaultResolution(x, y), OdGiRasterImage::kMeter);
  EXPECT_EQ(x, 3780.5);
  EXPECT_EQ(y, 100.0);
  EXPECT_EQ(pClone->imageSource(), OdGiRasterImage::kFromFile);
  EXPECT_EQ(pClone->sourceFileName(), OdString(OD_T("x.bmp")));
  EXPECT_EQ(pClone->transparencyMode(), OdGiRasterImage::kTransparency8Bit);
  EXPECT_EQ(pClone->scanLineData(), p->scanLineData());  // shared, not copied
  EXPECT_EQ(pClone->m_palette.m_colorsData.getPtr(), p->m_palette.m_colorsData.getPtr());

  const std::vector<OdUInt8> before = bytesOf(p->m_pixelData);
  // Writing through the array must first give the clone a buffer of its own. If it did not, the
  // 0x77 would also appear in byte 0 of p, which makeImage set to 0.
  pClone->m_pixelData[0] = 0x77;
  EXPECT_EQ(bytesOf(p->m_pixelData), before);
  EXPECT_EQ(pClone->m_pixelData[0], 0x77);
}

// The clone shares the pixel buffer, so releasing the original must drop one share and not free
// the bytes. The clone then still reads all 24 of them, two rows of 12.
TEST(RasterImageTest, DroppingOneCloneLeavesTheOthersBytesIntact) {
  ExGiRasterImagePtr p = makeImage(4, 2, 24);
  const std::vector<OdUInt8> before = bytesOf(p->m_pixelData);
  OdRxObjectPtr pClone = p->clone();
  p = nullptr;
  const ExGiRasterImage* pImage = static_cast<const ExGiRasterImage*>(pClone.get());
  EXPECT_EQ(std::vector<OdUInt8>(pImage->scanLineData(), pImage->scanLineData() + 24), before);
}

// The target starts with another size, depth and palette length, so anything left over from it
// would fail the checks. Its old 8-byte palette gives way to the source's 4 bytes.
TEST(RasterImageTest, CopyFromTakesAllValuesAndSharesBuffers) {
  ExGiRasterImagePtr pFrom = makeImage(3, 2, 24, 4);
  pFrom->m_sourceFileName = OD_T("from.bmp");
  pFrom->m_imageSource = OdGiRasterImage::kFromFile;
  ExGiRasterImagePtr pTo = makeImage(1, 1, 8, 8);
  pTo->copyFrom(pFrom.get());
  EXPECT_EQ(pTo->imageWidth(), 3u);
  EXPECT_EQ(pTo->colorDepth(), 24u);
  EXPECT_EQ(pTo->scanLineData(), pFrom->scanLineData());
  EXPECT_EQ(pTo->paletteByteSize(), 4u);
  EXPECT_EQ(pTo->sourceFileName(), OdString(OD_T("from.bmp")));
  EXPECT_EQ(pTo->imageSource(), OdGiRasterImage::kFromFile);
}

// A null source is reported but does not throw, so a caller gets no error and keeps the image as
// it was.
TEST(RasterImageTest, CopyFromNullReportsAndChangesNothing) {
  ExGiRasterImagePtr p = makeImage(3, 2, 24);
  ReportCapture reports;
  p->copyFrom(nullptr);
  EXPECT_EQ(reports.all(), (std::vector<Report>{{"pFrom", "src/ExGiRasterImage", 1478}}));
  EXPECT_EQ(p->imageWidth(), 3u);
}

// The class of the source is checked before the first member is assigned; otherwise the width
// would already be 9 when the error is raised.
TEST(RasterImageTest, CopyFromAnotherClassRaisesAndChangesNothing) {
  ExGiRasterImagePtr p = makeImage(3, 2, 24);
  rastertest::FakeImagePtr pOther = rastertest::makeFakeImage(9, 9, 24, {});
  EXPECT_THROW(p->copyFrom(pOther.get()), OdError_NotThatKindOfClass);
  EXPECT_EQ(p->imageWidth(), 3u);
}

TEST(RasterImageTest, ParametersAreStoredOnTheImageAndChangeImageSourceRecordsBoth) {
  ExGiRasterImagePtr p = newRasterImage();
  p->assignSourceFileName(OD_T("C:\\a\\b.bmp"));
  EXPECT_EQ(p->sourceFileName(), OdString(OD_T("C:\\a\\b.bmp")));
  p->assignImageSource(OdGiRasterImage::kFromFile);
  EXPECT_EQ(p->imageSource(), OdGiRasterImage::kFromFile);
  p->assignTransparencyMode(OdGiRasterImage::kTransparency8Bit);
  EXPECT_EQ(p->transparencyMode(), OdGiRasterImage::kTransparency8Bit);

  ExGiRasterImagePtr q = newRasterImage();
  // The call changes q itself and returns a counted pointer to it, not a copy. Once that pointer
  // is dropped, the count is back at 1.
  OdGiRasterImagePtr pResult = q->changeImageSource(OdGiRasterImage::kFromFile, OD_T("in.dib"));
  EXPECT_EQ(pResult.get(), static_cast<OdGiRasterImage*>(q.get()));
  EXPECT_EQ(q->imageSource(), OdGiRasterImage::kFromFile);
  EXPECT_EQ(q->sourceFileName(), OdString(OD_T("in.dib")));
  pResult = nullptr;
  EXPECT_EQ(q->numRefs(), 1);
}

// The fake image does not take the parameters. The caller still gets the same object back without
// an error, and sees that nothing was recorded only by reading the source back.
TEST(RasterImageTest, ChangeImageSourceLeavesImagesWithoutParametersAsTheyAre) {
  rastertest::FakeImagePtr p = rastertest::makeFakeImage(1, 1, 24, {0, 0, 0, 0});
  OdGiRasterImagePtr pResult = p->changeImageSource(OdGiRasterImage::kFromFile, OD_T("a.bmp"));
  EXPECT_EQ(pResult.get(), static_cast<OdGiRasterImage*>(p.get()));
  EXPECT_EQ(p->imageSource(), OdGiRasterImage::kUndefinedSource);
  EXPECT_TRUE(p->sourceFileName().isEmpty());
}

// The failure switch outlives this function, so both paths set it back to 0 before anything else.
// Left armed, it could hit the checks that follow or a later test.
TEST(RasterImageTest, FailedAllocationOfTheImageRaisesBadAllocation) {
  odrxSetAllocFailure(1);
  try {
    newRasterImage();
    odrxSetAllocFailure(0);
    FAIL() << "no error raised";
  } catch (const std::bad_alloc& e) {
    odrxSetAllocFailure(0);
    EXPECT_STREQ(e.what(), "bad allocation");
  }
}

// Growth of an array fails with OdError and eOutOfMemory, unlike creation of the image, which
// raises std::bad_alloc. The image is made before the switch is armed, so the failure falls on the
// resize; the array stays empty.
TEST(RasterImageTest, FailedGrowthOfPixelBytesRaisesOutOfMemory) {
  ExGiRasterImagePtr p = newRasterImage();
  odrxSetAllocFailure(1);
  try {
    p->m_pixelData.resize(100);
    odrxSetAllocFailure(0);
    FAIL() << "no error raised";
  } catch (const OdError& e) {
    odrxSetAllocFailure(0);
    EXPECT_EQ(e.code(), eOutOfMemory);
  }
  EXPECT_TRUE(p->m_pixelData.isEmpty());
}

TEST(RasterImageTest, CropCopiesARegionOfAnyDepth) {
  // 1 bit per pixel: the region starts inside a byte.
  ExGiRasterImagePtr p = newRasterImage();
  p->m_nWidth = 16;
  p->m_nHeight = 2;
  p->m_nColorDepth = 1;
  // Sixteen one-bit pixels fill two bytes, padded to a four-byte row, so row 1 starts at byte 4
  // and two rows take 8 bytes.
  p->m_pixelData.resize(8);
  p->m_pixelData[0] = 0x0F;  // row 0: 0000 1111 ...
  p->m_pixelData[1] = 0xF0;
  p->m_pixelData[4] = 0xAA;  // row 1: 1010 1010 1010 1010
  p->m_pixelData[5] = 0xAA;
  p->m_palette.m_colorsData.resize(8);
  OdGiRasterImagePtr pCrop = p->crop(2, 0, 8, 2);
  ASSERT_TRUE(pCrop);
  EXPECT_EQ(pCrop->imageWidth(), 8u);
  EXPECT_EQ(pCrop->imageHeight(), 2u);
  EXPECT_EQ(pCrop->paletteByteSize(), 8u);
  ASSERT_EQ(pCrop->scanLineSize(), 4u);
  const OdUInt8* rows = pCrop->scanLineData();
  EXPECT_EQ(rows[0], 0x3F);  // bits 2..9 of 0x0F 0xF0
  // The first byte of padding after the eight cropped pixels; it is zero and holds no neighbouring
  // source pixels.
  EXPECT_EQ(rows[1], 0x00);
  EXPECT_EQ(rows[4], 0xAA);

  // A region that does not fit gives a null pointer, not a smaller image or an exception. Here 10
  // + 8 = 18 exceeds the width of 16, and below 1 + 2 = 3 exceeds the height of 2.
  EXPECT_FALSE(p->crop(10, 0, 8, 1));  // past the right edge
  EXPECT_FALSE(p->crop(0, 1, 1, 2));   // past the top
  EXPECT_FALSE(p->crop(0, 0, 0, 1));   // empty
}
