// SPDX-License-Identifier: Apache-2.0
// The red-blue swap view: its layouts, its rows over red-first, blue-first, 16-bit and palette
// sources, its palette bytes, and that it stays inside the buffers whatever the source reports.
#include "ExGiRasterImage.h"
#include "ExGiRedBlueSwapImage.h"
#include "RasterImageTestSupport.h"

#include <gtest/gtest.h>

#include <new>

using rastertest::FakeImagePtr;
using rastertest::layoutBytes;
using rastertest::makeFakeImage;

namespace {
// Fills the nine layout fields in the order the case tables use: shift and width of red, green,
// blue and alpha, then the bits of a pixel. The vector must hold at least nine bytes, because the
// indexes are not checked.
PixelLayout layoutOf(std::vector<OdUInt8> b) {
  PixelLayout l;
  l.redShift = b[0];
  l.redWidth = b[1];
  l.greenShift = b[2];
  l.greenWidth = b[3];
  l.blueShift = b[4];
  l.blueWidth = b[5];
  l.alphaShift = b[6];
  l.alphaWidth = b[7];
  l.pixelBits = b[8];
  return l;
}

// The view takes no reference on pSource, so the caller must keep the source alive for as long as
// it uses the returned view.
ExGiRedBlueSwapImagePtr viewOver(const OdGiRasterImage* pSource) {
  ExGiRedBlueSwapImagePtr pView = newRedBlueSwapImage();
  pView->setSource(pSource);
  return pView;
}

// The answer expected of the view for a layout whose red and blue it does not exchange: all nine
// fields 0.
const std::vector<OdUInt8> kZeroLayout(9, 0);
}  // namespace

// Both vectors hold nine bytes in the order layoutOf reads. The last byte of source is also the
// colour depth of the fake image.
struct SwapLayoutCase {
  std::vector<OdUInt8> source;
  std::vector<OdUInt8> expected;
};

// Found by gtest through the argument's type, so it must stay in the namespace of SwapLayoutCase.
void PrintTo(const SwapLayoutCase& c, std::ostream* os) {
  *os << "layout";
  // Without the conversion to unsigned a byte would be printed as a character, not as a number.
  for (OdUInt8 b : c.source) *os << ' ' << unsigned(b);
}

class SwapViewLayoutTest : public ::testing::TestWithParam<SwapLayoutCase> {};

// Checks the description alone: the single pixel is never copied, so its bytes do not matter.
TEST_P(SwapViewLayoutTest, ExchangesRedAndBlueOfByteLayoutsOnly) {
  FakeImagePtr pSource = makeFakeImage(1, 1, GetParam().source[8], {0, 0, 0, 0});
  pSource->layout = layoutOf(GetParam().source);
  ExGiRedBlueSwapImagePtr pView = viewOver(pSource.get());
  // Every field starts as 1, a value that no expected layout holds, so a field the view forgets to
  // write shows up as a difference, also where 0 is expected.
  PixelLayout out = layoutOf({1, 1, 1, 1, 1, 1, 1, 1, 1});
  // Compares addresses: the call must return the very object it was given, which lets other tests
  // pass the result straight on to layoutBytes.
  EXPECT_EQ(&pView->describePixelFormat(out), &out);
  EXPECT_EQ(layoutBytes(out), GetParam().expected);
}

// The first five layouts have whole bytes with green in the middle, so shifts 0 and 16 trade
// places. The second has alpha at 24 in a pixel of only 24 bits: the view gives alpha as 0, 0. At
// 32 bits alpha stays at 24, 8, but an alpha width of 0 there makes the whole answer zero, as do
// 16-bit pixels and any other order of the channels.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SwapViewLayoutTest,
    ::testing::Values(
        SwapLayoutCase{{0, 8, 8, 8, 16, 8, 0, 0, 24}, {16, 8, 8, 8, 0, 8, 0, 0, 24}},
        SwapLayoutCase{{0, 8, 8, 8, 16, 8, 24, 8, 24}, {16, 8, 8, 8, 0, 8, 0, 0, 24}},
        SwapLayoutCase{{16, 8, 8, 8, 0, 8, 0, 0, 24}, {0, 8, 8, 8, 16, 8, 0, 0, 24}},
        SwapLayoutCase{{0, 8, 8, 8, 16, 8, 24, 8, 32}, {16, 8, 8, 8, 0, 8, 24, 8, 32}},
        SwapLayoutCase{{16, 8, 8, 8, 0, 8, 24, 8, 32}, {0, 8, 8, 8, 16, 8, 24, 8, 32}},
        SwapLayoutCase{{0, 8, 8, 8, 16, 8, 24, 0, 32}, kZeroLayout},   // no alpha width
        SwapLayoutCase{{10, 5, 5, 5, 0, 5, 0, 0, 16}, kZeroLayout},    // 16-bit
        SwapLayoutCase{{0, 8, 16, 8, 8, 8, 0, 0, 24}, kZeroLayout},    // green not in the middle
        SwapLayoutCase{{8, 8, 8, 8, 16, 8, 0, 0, 24}, kZeroLayout}));  // red on green

// One row of a source with the given layout and what the view makes of it. Rows are padded to a
// multiple of four bytes: two 24-bit pixels take 6 bytes and the row has 8.
struct SwapRowCase {
  const char* name;
  OdUInt32 width, depth;
  std::vector<OdUInt8> layout;
  std::vector<OdUInt8> row;       // one source row of scanLineSize() bytes
  std::vector<OdUInt8> expected;  // the view's row; 0xEE marks bytes left as they were
};

void PrintTo(const SwapRowCase& c, std::ostream* os) {
  *os << c.name;
}

class SwapViewRowTest : public ::testing::TestWithParam<SwapRowCase> {};

// Copies one row into a buffer filled with 0xEE, so the comparison covers both the exchanged pixel
// bytes and the padding, which the view must not write.
TEST_P(SwapViewRowTest, ExchangesTheRedAndBlueBytesOfEveryPixel) {
  const SwapRowCase& c = GetParam();
  FakeImagePtr pSource = makeFakeImage(c.width, 1, c.depth, c.row);
  pSource->layout = layoutOf(c.layout);
  // The output buffer gets its size from the table's row, not from the image. A case whose row has
  // the wrong length stops here, before the copy.
  ASSERT_EQ(pSource->scanLineSize(), c.row.size());
  ExGiRedBlueSwapImagePtr pView = viewOver(pSource.get());
  std::vector<OdUInt8> out(c.row.size(), 0xEE);
  pView->copyScanLines(out.data(), 0, 1);
  EXPECT_EQ(out, c.expected) << c.name;
}

// The byte of a channel is its shift divided by 8. In 5-5-5 red at 10 is byte 1 and blue at 0 is
// byte 0, so 1, 2 becomes 2, 1. A position outside the pixel counts as byte 0: red at 40 would be
// byte 5 of 3, so blue's byte 2 is exchanged with byte 0 and 1, 2, 3 becomes 3, 2, 1. When both
// positions are 0 the exchange changes nothing.
INSTANTIATE_TEST_SUITE_P(Rows, SwapViewRowTest,
                         ::testing::Values(SwapRowCase{"24-bit red first",
                                                       2,
                                                       24,
                                                       {0, 8, 8, 8, 16, 8, 0, 0, 24},
                                                       {1, 2, 3, 4, 5, 6, 9, 9},
                                                       {3, 2, 1, 6, 5, 4, 0xEE, 0xEE}},
                                           SwapRowCase{"24-bit blue first",
                                                       2,
                                                       24,
                                                       {16, 8, 8, 8, 0, 8, 0, 0, 24},
                                                       {1, 2, 3, 4, 5, 6, 9, 9},
                                                       {3, 2, 1, 6, 5, 4, 0xEE, 0xEE}},
                                           SwapRowCase{"32-bit alpha passes",
                                                       2,
                                                       32,
                                                       {0, 8, 8, 8, 16, 8, 24, 8, 32},
                                                       {1, 2, 3, 0x80, 4, 5, 6, 0xFF},
                                                       {3, 2, 1, 0x80, 6, 5, 4, 0xFF}},
                                           SwapRowCase{"16-bit 5-5-5 exchanges bytes 1 and 0",
                                                       3,
                                                       16,
                                                       {10, 5, 5, 5, 0, 5, 0, 0, 16},
                                                       {1, 2, 3, 4, 5, 6, 9, 9},
                                                       {2, 1, 4, 3, 6, 5, 0xEE, 0xEE}},
                                           SwapRowCase{"red equals blue: byte 0 and the red byte",
                                                       1,
                                                       32,
                                                       {8, 8, 8, 8, 8, 8, 0, 0, 32},
                                                       {1, 2, 3, 4},
                                                       {2, 1, 3, 4}},
                                           SwapRowCase{"red outside the pixel: blue and byte 0",
                                                       1,
                                                       24,
                                                       {40, 8, 8, 8, 16, 8, 0, 0, 24},
                                                       {1, 2, 3, 0},
                                                       {3, 2, 1, 0xEE}},
                                           SwapRowCase{"blue outside the pixel: red and byte 0",
                                                       1,
                                                       24,
                                                       {8, 8, 8, 8, 40, 8, 0, 0, 24},
                                                       {1, 2, 3, 0},
                                                       {2, 1, 3, 0xEE}},
                                           SwapRowCase{"both at 0: unchanged",
                                                       1,
                                                       24,
                                                       {0, 8, 8, 8, 0, 8, 0, 0, 24},
                                                       {1, 2, 3, 0},
                                                       {1, 2, 3, 0xEE}}));

// Uses the library's own image class instead of the fake. It keeps 24-bit pixels blue first, so
// 10, 20, 30 must come out as 30, 20, 10, and the layout must agree by placing red at shift 0.
TEST(SwapViewTest, RowsOfALibraryImageComeOutRedFirst) {
  ExGiRasterImagePtr pImage = newRasterImage();
  pImage->m_nWidth = 2;
  pImage->m_nHeight = 1;
  pImage->m_nColorDepth = 24;
  pImage->m_pixelData.resize(8);
  const OdUInt8 bgr[8] = {10, 20, 30, 40, 50, 60, 0, 0};
  for (int i = 0; i < 8; ++i) pImage->m_pixelData[i] = bgr[i];
  ExGiRedBlueSwapImagePtr pView = viewOver(pImage.get());
  PixelLayout layout;
  EXPECT_EQ(layoutBytes(pView->describePixelFormat(layout)),
            (std::vector<OdUInt8>{0, 8, 8, 8, 16, 8, 0, 0, 24}));
  std::vector<OdUInt8> out(8, 0xEE);
  pView->copyScanLines(out.data(), 0, 1);
  EXPECT_EQ(out, (std::vector<OdUInt8>{30, 20, 10, 60, 50, 40, 0xEE, 0xEE}));
  // The stored bytes are not in the order the view describes, so it offers no direct pointer and
  // callers have to go through copyScanLines.
  EXPECT_EQ(pView->scanLineData(), nullptr);
}

// The bytes of an 8-bit row are palette indexes with no red or blue to exchange, so the view may
// hand out the source's own pointer and rows.
TEST(SwapViewTest, PaletteImagesPassThroughWithTheirOwnRowsAndPointer) {
  ExGiRasterImagePtr pImage = newRasterImage();
  pImage->m_nWidth = 3;
  pImage->m_nHeight = 2;
  pImage->m_nColorDepth = 8;
  // Three pixels of 8 bits are padded to 4 bytes, and two rows make 8. Bytes 4 and 8 are therefore
  // padding, and unlike that of 24-bit rows it is copied along.
  pImage->m_pixelData.resize(8);
  for (int i = 0; i < 8; ++i) pImage->m_pixelData[i] = OdUInt8(i + 1);
  pImage->m_palette.m_colorsData.resize(1024);
  ExGiRedBlueSwapImagePtr pView = viewOver(pImage.get());
  EXPECT_EQ(pView->scanLineData(), pImage->scanLineData());
  std::vector<OdUInt8> out(8, 0);
  pView->copyScanLines(out.data(), 0, 2);
  EXPECT_EQ(out, (std::vector<OdUInt8>{1, 2, 3, 4, 5, 6, 7, 8}));
  PixelLayout layout;
  // For this source the view describes 32-bit pixels, not the 8 bits of an index.
  EXPECT_EQ(layoutBytes(pView->describePixelFormat(layout)),
            (std::vector<OdUInt8>{0, 8, 8, 8, 16, 8, 24, 8, 32}));
}

// The three colour bytes keep their stored order while the fourth is written as 0, whatever the
// palette holds there: 1, 2, 3, 0x40 becomes 1, 2, 3, 0.
TEST(SwapViewTest, PaletteBytesAreBlueGreenRedAndZero) {
  ExGiRasterImagePtr pImage = newRasterImage();
  pImage->m_nColorDepth = 8;
  const OdUInt8 table[14] = {1, 2, 3, 0x40, 4, 5, 6, 0x40, 7, 8, 9, 0x40, 0xAB, 0xCD};
  pImage->m_palette.m_colorsData.resize(14);  // two bytes that belong to no colour
  for (int i = 0; i < 14; ++i) pImage->m_palette.m_colorsData[i] = table[i];
  ExGiRedBlueSwapImagePtr pView = viewOver(pImage.get());
  // Only whole colours count: 14 / 4 gives 3 colours, thus 12 bytes. Checked before the copy,
  // which fills a buffer of 14 bytes.
  ASSERT_EQ(pView->paletteByteSize(), 12u);
  std::vector<OdUInt8> out(14, 0xEE);
  pView->copyPaletteBytes(out.data());
  // The last two bytes must still be 0xEE: the copy ends with the last whole colour and leaves the
  // stray 0xAB and 0xCD out.
  EXPECT_EQ(out, (std::vector<OdUInt8>{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0xEE, 0xEE}));
}

TEST(SwapViewTest, PaletteSizeOfAHugeColourCountStillFits32Bits) {
  FakeImagePtr pSource = makeFakeImage(1, 1, 8, {0, 0, 0, 0});
  pSource->colorCountOverride = 0x40000000u;  // 4 x that is 0 in 32-bit arithmetic
  ExGiRedBlueSwapImagePtr pView = viewOver(pSource.get());
  // The largest multiple of 4 that 32 bits can hold, so the size is capped and still stands for
  // whole colours (0x3FFFFFFF of them) instead of wrapping to 0.
  EXPECT_EQ(pView->paletteByteSize(), 0xFFFFFFFCu);
}

// Each byte of the source holds its own offset, so a byte taken from the wrong row or pixel is
// recognised by its value.
TEST(SwapViewTest, CopyScanLinesAsksForOneRowAtATimeAndWritesRowsApart) {
  std::vector<OdUInt8> rows(10 * 8);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = OdUInt8(i);
  FakeImagePtr pSource = makeFakeImage(2, 10, 24, rows);
  pSource->layout.setRGB();
  ExGiRedBlueSwapImagePtr pView = viewOver(pSource.get());
  std::vector<OdUInt8> out(24, 0xEE);
  pView->copyScanLines(out.data(), 5, 3);
  // The fake records the first row and the count of each request. Three rows from row 5 must
  // arrive as three requests for one row each, in rising order.
  EXPECT_EQ(pSource->requests,
            (std::vector<std::pair<OdUInt32, OdUInt32>>{{5, 1}, {6, 1}, {7, 1}}));
  for (int j = 0; j < 3; ++j) {
    // The value of the row's first byte: for j = 0 it is 5 * 8 = 40, so the output row starts 42,
    // 41, 40, then 45, 44, 43, and its two padding bytes stay 0xEE.
    const OdUInt8 b = OdUInt8((5 + j) * 8);
    EXPECT_EQ(std::vector<OdUInt8>(out.begin() + j * 8, out.begin() + j * 8 + 8),
              (std::vector<OdUInt8>{OdUInt8(b + 2), OdUInt8(b + 1), b, OdUInt8(b + 5),
                                    OdUInt8(b + 4), OdUInt8(b + 3), 0xEE, 0xEE}));
  }
}

// One call on the view and how often it may ask the source for its layout. The field rows is used
// only when layoutView is false.
struct SwapAskCase {
  const char* name;
  OdUInt32 depth;
  bool layoutView;  // true: the view's describePixelFormat; false: copyScanLines
  OdUInt32 rows;    // rows asked of copyScanLines
  int asks;         // the source's describePixelFormat calls
};

void PrintTo(const SwapAskCase& c, std::ostream* os) {
  *os << c.name;
}

class SwapViewAskTest : public ::testing::TestWithParam<SwapAskCase> {};

// The view's layout asks the source once; its rows ask it twice (once for the red position, once
// for the blue one) whatever the row count, and palette rows pass through without asking.
TEST_P(SwapViewAskTest, AsksTheSourceForItsLayoutAsOftenAsItNeedsEachAnswer) {
  const SwapAskCase& c = GetParam();
  FakeImagePtr pSource = makeFakeImage(1, 2, c.depth, std::vector<OdUInt8>(8, 1));
  pSource->layout.setRGB();
  ExGiRedBlueSwapImagePtr pView = viewOver(pSource.get());
  std::vector<OdUInt8> out(8);
  PixelLayout layout;
  // The cast to void gives both branches the same type, as the conditional operator needs here.
  c.layoutView ? void(pView->describePixelFormat(layout))
               : pView->copyScanLines(out.data(), 0, c.rows);
  EXPECT_EQ(c.asks, pSource->layoutAsks);

  // A library image of a depth it has no layout for reports every ask.
  ExGiRasterImagePtr pOdd = newRasterImage();
  pOdd->m_nWidth = 1;
  pOdd->m_nHeight = 2;
  // 12 bits stands in for 24 because the library image has no layout for it. The palette case
  // keeps its depth of 8, since there no ask, and so no report, is expected.
  pOdd->m_nColorDepth = OdUInt16(c.depth == 24 ? 12 : c.depth);
  pOdd->m_pixelData.resize(8);
  ExGiRedBlueSwapImagePtr pOddView = viewOver(pOdd.get());
  // Made after the image and the view, just before the call whose reports are counted.
  rastertest::ReportCapture capture;
  c.layoutView ? void(pOddView->describePixelFormat(layout))
               : pOddView->copyScanLines(out.data(), 0, c.rows);
  const rastertest::Report invalid{"Invalid Execution.", "src/ExGiRasterImage", 1432};
  // Builds a list of c.asks equal reports. With 0 asks it is empty, so the palette case also
  // proves that nothing was reported.
  EXPECT_EQ(std::vector<rastertest::Report>(size_t(c.asks), invalid), capture.all());
}

// NoRows still expects two asks: the red and blue positions are looked up even when there is no
// row to copy.
INSTANTIATE_TEST_SUITE_P(LayoutAndRows, SwapViewAskTest,
                         ::testing::Values(SwapAskCase{"Layout", 24, true, 0, 1},
                                           SwapAskCase{"OneRow", 24, false, 1, 2},
                                           SwapAskCase{"TwoRows", 24, false, 2, 2},
                                           SwapAskCase{"NoRows", 24, false, 0, 2},
                                           SwapAskCase{"PaletteRows", 8, false, 2, 0}),
                         [](const ::testing::TestParamInfo<SwapAskCase>& info) {
                           // gtest allows only letters, digits and underscores in these names, so
                           // the names in this table must stay free of spaces.
                           return info.param.name;
                         });

TEST(SwapViewTest, NeverWritesMorePixelsThanTheSourceRowHolds) {
  // A source that claims 10 pixels of 3 bytes in rows of only 12 bytes.
  FakeImagePtr pSource = makeFakeImage(10, 1, 24, std::vector<OdUInt8>(12, 7));
  // Ten pixels would need 30 bytes, but a row of 12 holds only 4 of them. The view must go by the
  // smaller number.
  pSource->rowLengthOverride = 12;
  pSource->layout.setRGB();
  ExGiRedBlueSwapImagePtr pView = viewOver(pSource.get());
  std::vector<OdUInt8> out(40, 0xEE);
  pView->copyScanLines(out.data(), 0, 1);
  // The buffer is larger than the claimed 30 bytes, so an overlong write lands inside it and shows
  // as a changed byte from offset 12 on.
  EXPECT_EQ(std::vector<OdUInt8>(out.begin() + 12, out.end()), std::vector<OdUInt8>(28, 0xEE));
}

TEST(SwapViewTest, ViewForwardsValuesAndTakesNoReferenceOnItsSource) {
  FakeImagePtr pSource = makeFakeImage(7, 3, 32, std::vector<OdUInt8>(7 * 3 * 4));
  pSource->palette = {0x11223344u};
  const OdInt32 refsBefore = pSource->numRefs();
  {
    // The inner block ends the view's life before the source's count is read again, so the last
    // check also covers the view's destruction.
    ExGiRedBlueSwapImagePtr pView = viewOver(pSource.get());
    EXPECT_EQ(pView->numRefs(), 1);
    EXPECT_EQ(pSource->numRefs(), refsBefore);
    EXPECT_EQ(pView->imageWidth(), 7u);
    EXPECT_EQ(pView->imageHeight(), 3u);
    EXPECT_EQ(pView->colorDepth(), 32u);
    EXPECT_EQ(pView->scanLineSize(), 28u);
    EXPECT_EQ(pView->paletteColor(0), 0x11223344u);
    double x = 0, y = 0;
    EXPECT_EQ(pView->defaultResolution(x, y), OdGiRasterImage::kMeter);
    EXPECT_EQ(x, 2834.0);
    // By its run-time class the view is a plain OdGiRasterImage, and the cast to
    // OdGiRasterImageParam must give null.
    EXPECT_EQ(pView->isA(), OdGiRasterImage::desc());
    EXPECT_FALSE(OdGiRasterImageParam::cast(pView.get()));
    EXPECT_EQ(pView->scanLineData(), nullptr);
  }
  EXPECT_EQ(pSource->numRefs(), refsBefore);
}

// Two kinds of error are expected: creating the view raises std::bad_alloc, while a failed work
// row in copyScanLines raises OdError with eOutOfMemory.
TEST(SwapViewTest, FailedAllocationsRaiseBadAllocationAndOutOfMemory) {
  odrxSetAllocFailure(1);
  try {
    newRedBlueSwapImage();
    // Must come before FAIL, which returns from the test at once and would leave the failure
    // switched on for later tests.
    odrxSetAllocFailure(0);
    FAIL() << "no error raised";
  } catch (const std::bad_alloc& e) {
    odrxSetAllocFailure(0);
    // The text is compared as well, because what() of a plain std::bad_alloc differs between
    // standard libraries.
    EXPECT_STREQ(e.what(), "bad allocation");
  }

  FakeImagePtr pSource = makeFakeImage(2, 1, 24, std::vector<OdUInt8>(8));
  pSource->layout.setRGB();
  ExGiRedBlueSwapImagePtr pView = viewOver(pSource.get());
  std::vector<OdUInt8> out(8);
  // Switched on only after the source, the view and the output buffer exist, so that the failure
  // meets the allocation inside copyScanLines and not one of theirs.
  odrxSetAllocFailure(1);  // the work row
  try {
    pView->copyScanLines(out.data(), 0, 1);
    odrxSetAllocFailure(0);
    FAIL() << "no error raised";
  } catch (const OdError& e) {
    odrxSetAllocFailure(0);
    EXPECT_EQ(e.code(), eOutOfMemory);
  }
}
