// SPDX-License-Identifier: Apache-2.0
#include "BmpBitfieldDecoder.h"
#include "BmpFixtures.h"
#include "BmpReader.h"
#include "BmpTestStreams.h"
#include "RasterImageTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {
using bmpfix::BmpFile;
using bmpfix::Bytes;
using rastertest::Report;
using rastertest::ReportCapture;

// Checks the reading of BMP files with compression 3, where channel masks say which bits of a
// pixel hold red, green, blue and alpha. The image tests build a BmpFile, turn it into bytes, read
// those through a stream with readBmpImage and look at the pixel buffer, four bytes a pixel in the
// order blue, green, red, alpha. The first test calls BmpBitfieldChannel directly, and the
// large-image test takes its expectation from BmpBitfieldLayout. Where reports are checked, the
// ReportCapture is created before the read so that it is there when they are made.
const char* const kSource = "src/ExGiRasterImage";
// Expected for a bitCount other than 16 or 32; the cases with 24 and 8 bits below get it and no
// image.
const Report kDepthReport = {"colorDepth == 16 || colorDepth == 32", kSource, 624};
// Expected when the colour table does not hold three or four masks, which are counted as palette
// colours. Tables of none, one, two and five entries are tried below.
const Report kMaskReport = {
    "bitmap.palette().numColors() == 3 || bitmap.palette().numColors() == 4", kSource, 625};

// The stream pointer goes out of scope on return, so the tests look at the pixels after this
// function has let go of the stream.
OdGiRasterImagePtr readFile(const BmpFile& file) {
  OdStreamBufPtr stream = bmpfix::streamOf(file.bytes());
  return readBmpImage(stream.get(), 0xFFFFFFFFu);
}

// Copies every row in buffer order, so two images can be compared as plain byte vectors. The first
// factor is widened to size_t so that the product is not formed in 32 bits.
Bytes pixelsOf(const OdGiRasterImage& image) {
  const OdUInt8* p = image.scanLineData();
  return Bytes(p, p + size_t(image.scanLineSize()) * image.imageHeight());
}

// The pixel is a whole pixel value, not a shifted channel. Bits outside the mask, as in 0xFFFF
// under 0x07E0, must not influence the expected byte.
struct ChannelCase {
  OdUInt32 mask;
  OdUInt32 pixel;
  OdUInt8 value;
};

// A channel of n bits, up to eight, is shifted down and multiplied by 255 / (2^n - 1) in integers.
// For 5 bits that is 255 / 31 = 8, so a full channel gives 31 x 8 = 248 and not 255. A wider
// channel drops its low bits instead: the 9-bit value 0x155 shifted right by one is 0xAA.
TEST(BmpBitfieldChannel, NarrowMasksScaleByIntegerDivisionAndWideOnesKeepTheirTopEightBits) {
  // The last case is the edge of the formula: a mask without bits would divide by 2^0 - 1 = 0, and
  // the expected value is simply 0.
  for (const ChannelCase& c : {ChannelCase{0xF800, 0xFFFF, 248},  // 5 bits at the top: 31 x 8
                               ChannelCase{0x07E0, 0xFFFF, 252},  // 6 bits: 63 x 4
                               ChannelCase{0x001F, 0x0010, 128},  // 5 bits, half
                               ChannelCase{0x0001, 0x0001, 255},  // 1 bit: 1 x 255
                               ChannelCase{0x000E, 0x000A, 180},  // 3 bits: 5 x 36
                               ChannelCase{0xFF000000, 0x80000000, 0x80},
                               ChannelCase{0x3FF00000, 0x3FF00000, 255},   // 10 bits
                               ChannelCase{0x3FF00000, 0x20000000, 0x80},  // its top bit
                               ChannelCase{0x3FF00000, 0x00300000, 0},     // its two low bits
                               ChannelCase{0x000001FF, 0x00000155, 0xAA},  // 9 bits at the bottom
                               ChannelCase{0x03FFFE00, 0x02AAAA00, 0xAA},  // 17 bits
                               ChannelCase{0xFFFFFFFF, 0xC3000000, 0xC3},  // 32 bits
                               ChannelCase{0, 0xFFFFFFFF, 0}}) {
    EXPECT_EQ(c.value, BmpBitfieldChannel(c.mask).extract(c.pixel))
        << std::hex << c.mask << " " << c.pixel;
  }
}

// The grey pixel 0x8410 shows all three scales at once: red and blue are 16 x 8 = 128, green is 32
// x 4 = 128. With no alpha mask every pixel gets alpha 255.
TEST(BmpBitfieldDecoder, SixteenBitFiveSixFiveBecomesThirtyTwoBitWithoutPalette) {
  BmpFile file;
  file.width = 3;  // rows of 6 pixel bytes and 2 fill bytes
  file.height = 2;
  file.bitCount = 16;
  file.compression = 3;
  file.colorTable = bmpfix::masks({0xF800, 0x07E0, 0x001F});
  // The fill bytes 0xAA and 0xBB are not zero, so they would show up in the comparison if the row
  // step were wrong. The output rows of 3 x 4 bytes need no fill.
  file.pixels = {0xFF, 0xFF, 0x00, 0xF8, 0x1F, 0x00, 0xAA, 0xAA,   // white, red, blue
                 0xE0, 0x07, 0x00, 0x00, 0x10, 0x84, 0xBB, 0xBB};  // green, black, mid grey
  OdGiRasterImagePtr image = readFile(file);
  ASSERT_TRUE(image);
  EXPECT_EQ(3u, image->imageWidth());
  EXPECT_EQ(2u, image->imageHeight());
  EXPECT_EQ(32u, image->colorDepth());
  // The masks lie where a palette would lie, but they must not be handed out as one.
  EXPECT_EQ(0u, image->paletteByteSize());
  EXPECT_EQ(OdGiRasterImage::kTransparency8Bit, image->transparencyMode());
  EXPECT_EQ(Bytes({248, 252, 248, 255, 0, 0, 248, 255, 248, 0,   0,   255,  //
                   0,   252, 0,   255, 0, 0, 0,   255, 128, 128, 128, 255}),
            pixelsOf(*image));
}

TEST(BmpBitfieldDecoder, FiveSixFiveGivesTheSameImageOnEveryStream) {
  BmpFile file;
  file.width = 2;
  file.bitCount = 16;
  file.compression = 3;
  file.colorTable = bmpfix::masks({0xF800, 0x07E0, 0x001F});
  file.pixels = {0xFF, 0xFF, 0x00, 0x00};  // white, black
  for (bmpfix::StreamKind kind : bmpfix::kStreamKinds) {
    OdStreamBufPtr stream = bmpfix::streamOfKind(file.bytes(), kind);
    OdGiRasterImagePtr image = readBmpImage(stream.get(), 0xFFFFFFFFu);
    ASSERT_TRUE(image) << bmpfix::nameOf(kind);
    EXPECT_EQ(Bytes({0xF8, 0xFC, 0xF8, 0xFF, 0, 0, 0, 0xFF}), pixelsOf(*image))
        << bmpfix::nameOf(kind);
    // The read has to consume the file to its last byte and no further, whatever the stream can
    // tell about its length.
    EXPECT_EQ(file.bytes().size(), stream->tell()) << bmpfix::nameOf(kind);
  }
}

// One header form with one alpha mask; alpha is what the first pixel must get, whose top byte is
// 0x80.
struct AlphaCase {
  const char* name;
  OdUInt32 headerLength;
  OdUInt32 alphaMask;
  OdUInt8 alpha;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AlphaCase. Failures then show the case name instead of raw bytes.
void PrintTo(const AlphaCase& c, std::ostream* os) {
  *os << c.name;
}

class BmpBitfieldAlpha : public ::testing::TestWithParam<AlphaCase> {};

// The two pixels differ in their top bytes, 0x80 and 0x00. With the mask 0xFF000000 these come out
// as alpha; without an alpha mask both pixels must be 255, even the one whose top byte is 0.
TEST_P(BmpBitfieldAlpha, ThirtyTwoBitAlphaComesFromItsMaskOrIsOpaque) {
  BmpFile file;
  file.headerLength = GetParam().headerLength;
  file.width = 2;
  file.height = 1;
  file.bitCount = 32;
  file.compression = 3;
  Bytes masks = bmpfix::masks({0x00FF0000, 0x0000FF00, 0x000000FF, GetParam().alphaMask});
  // Only three masks may follow the 40-byte header here. Leaving the fourth in would make it a
  // four-entry table, which is a different case.
  if (file.headerLength == 40) {
    masks.resize(12);
    file.colorTable = masks;
  } else {
    file.headerExtra = masks;  // read as the first colour table bytes
  }
  file.pixels = {0x01, 0x02, 0x03, 0x80, 0x11, 0x12, 0x13, 0x00};
  OdGiRasterImagePtr image = readFile(file);
  ASSERT_TRUE(image);
  const OdUInt8 second = GetParam().alphaMask ? 0 : 255;
  EXPECT_EQ(Bytes({0x01, 0x02, 0x03, GetParam().alpha, 0x11, 0x12, 0x13, second}),
            pixelsOf(*image));
}

// AlphaMaskZero has a fourth mask without bits. A channel with mask 0 extracts 0, yet the image
// must be opaque, so the decoder has to treat this mask as no alpha at all.
INSTANTIATE_TEST_SUITE_P(FortyAndFiftySixByteHeaders, BmpBitfieldAlpha,
                         ::testing::Values(AlphaCase{"ThreeMasks", 40, 0, 255},
                                           AlphaCase{"AlphaOnTop", 56, 0xFF000000, 0x80},
                                           AlphaCase{"AlphaMaskZero", 56, 0, 255}),
                         [](const ::testing::TestParamInfo<AlphaCase>& info) {
                           return info.param.name;
                         });

// Each entry of values becomes one pixel of a single row, and expected holds four bytes for each
// of them.
struct MaskCase {
  const char* name;
  OdUInt32 headerLength;  // 40: masks in the colour table; 56: four masks as its first bytes
  OdUInt16 bitCount;
  OdUInt32 compression;
  std::vector<OdUInt32> masks;  // red, green, blue (, alpha)
  std::vector<OdUInt32> values;
  Bytes expected;  // blue, green, red, alpha of each value
};

void PrintTo(const MaskCase& c, std::ostream* os) {
  *os << c.name;
}

class BmpBitfieldMasks : public ::testing::TestWithParam<MaskCase> {};

// In TenTenTenTwo the value 0x6AA00155 splits into red 0x2AA, green 0, blue 0x155 and alpha 1.
// Dropping two low bits gives 0xAA, 0 and 0x55, and alpha becomes 1 x 85.
TEST_P(BmpBitfieldMasks, GiveEachChannelItsEightBitValue) {
  const MaskCase& c = GetParam();
  BmpFile file;
  file.headerLength = c.headerLength;
  file.width = OdInt32(c.values.size());
  file.height = 1;
  file.bitCount = c.bitCount;
  file.compression = c.compression;
  Bytes masks;
  for (OdUInt32 m : c.masks) bmpfix::put32(masks, m);
  (c.headerLength == 40 ? file.colorTable : file.headerExtra) = masks;
  // Values are written in little-endian order with the pixel's own size, then the row is filled up
  // to a multiple of four: one 16-bit value gives two pixel bytes and two zeros.
  for (OdUInt32 v : c.values) bmpfix::putLE(file.pixels, v, c.bitCount / 8);
  while (file.pixels.size() % 4) file.pixels.push_back(0);
  OdGiRasterImagePtr image = readFile(file);
  ASSERT_TRUE(image);
  EXPECT_EQ(32u, image->colorDepth());
  EXPECT_EQ(0u, image->paletteByteSize());
  EXPECT_EQ(OdGiRasterImage::kTransparency8Bit, image->transparencyMode());
  EXPECT_EQ(c.expected, pixelsOf(*image));
}

std::string maskCaseName(const ::testing::TestParamInfo<MaskCase>& info) {
  return info.param.name;
}

// Channels of more than eight bits give their top eight bits.
INSTANTIATE_TEST_SUITE_P(
    WiderThanEightBits, BmpBitfieldMasks,
    ::testing::Values(
        // 10-10-10-2: 0x2AA is 10 1010 1010, its top eight bits 0xAA; alpha 2 bits x 85.
        MaskCase{"TenTenTenTwo",
                 56,
                 32,
                 3,
                 {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
                 {0xFFFFFFFF, 0x6AA00155},
                 {255, 255, 255, 255, 0x55, 0, 0xAA, 85}},
        MaskCase{"ElevenElevenTen",
                 40,
                 32,
                 3,
                 {0xFFE00000, 0x001FFC00, 0x000003FF},
                 {0xFFFFFFFF, 0x80100200},
                 {255, 255, 255, 255, 0x80, 0x80, 0x80, 255}},
        // 3-10-3: red 3 bits x 36, green its top eight bits, blue 3 bits x 36.
        MaskCase{"ThreeTenThree",
                 40,
                 16,
                 3,
                 {0xE000, 0x1FF8, 0x0007},
                 {0xFFFF, 0xA005},
                 {252, 255, 252, 255, 180, 0, 180, 255}},
        // 1-9-2-4: red 1 bit x 255, green 9 bits, blue 2 bits x 85, alpha 4 bits x 17.
        MaskCase{"OneNineTwoFour",
                 56,
                 16,
                 3,
                 {0x8000, 0x7FC0, 0x0030, 0x000F},
                 {0xFFFF, 0x4021},
                 {255, 255, 255, 255, 170, 0x80, 0, 17}},
        // 6-17-5-4: red 6 bits x 4, green its top eight bits, blue 5 bits x 8, alpha x 17.
        MaskCase{"SixSeventeenFiveFour",
                 56,
                 32,
                 3,
                 {0xFC000000, 0x03FFFE00, 0x000001F0, 0x0000000F},
                 {0xFFFFFFFF, 0x06000108},
                 {248, 255, 252, 255, 128, 0x80, 4, 136}}),
    maskCaseName);

// Compression 3 with four colour table entries after the 40-byte header: the fourth is alpha.
INSTANTIATE_TEST_SUITE_P(
    FourMasksInTheColourTable, BmpBitfieldMasks,
    ::testing::Values(
        MaskCase{"Argb8888",
                 40,
                 32,
                 3,
                 {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
                 {0x80112233},
                 {0x33, 0x22, 0x11, 0x80}},
        MaskCase{
            "Argb4444", 40, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, {0x8421}, {17, 34, 68, 136}},
        MaskCase{"ThreeMasksStayOpaque",
                 40,
                 32,
                 3,
                 {0x00FF0000, 0x0000FF00, 0x000000FF},
                 {0x80112233},
                 {0x33, 0x22, 0x11, 255}}),
    maskCaseName);

// The table is given as raw bytes, four to a mask, and the reports are listed in the order they
// must be made.
struct UnusableCase {
  const char* name;
  OdUInt16 bitCount;
  Bytes table;
  std::vector<Report> reports;
  bool image;
};

void PrintTo(const UnusableCase& c, std::ostream* os) {
  *os << c.name;
}

class BmpBitfieldUnusable : public ::testing::TestWithParam<UnusableCase> {};

// A bad depth or too few masks ends the read without an image, while too many masks are only
// reported.
TEST_P(BmpBitfieldUnusable, IsReportedAndGivesNoImageUnlessThreeMasksAreThere) {
  BmpFile file;
  file.width = 2;
  file.height = 2;
  file.bitCount = GetParam().bitCount;
  file.compression = 3;
  file.colorTable = GetParam().table;
  // 32 bytes are more than a 2 x 2 image needs at any of the depths tried, so a refusal cannot
  // come from a short read.
  file.pixels = bmpfix::counting(32);
  ReportCapture capture;
  OdGiRasterImagePtr image = readFile(file);
  EXPECT_EQ(GetParam().reports, capture.all());
  EXPECT_EQ(GetParam().image, bool(image));
  if (image) {
    // Extra masks are not alpha: every pixel is opaque.
    const Bytes pixels = pixelsOf(*image);
    ASSERT_EQ(16u, pixels.size());
    // The bytes at 3, 7, 11 and 15 are alpha. In the file they are 3, 7, 11 and 15 too, so 255
    // shows that the fourth of five masks was ignored.
    for (size_t i = 3; i < pixels.size(); i += 4) EXPECT_EQ(255, pixels[i]);
  }
}

// These masks match the output order, so a 32-bit pixel keeps its first three bytes as they are.
const Bytes kThreeMasks = bmpfix::masks({0xFF0000, 0xFF00, 0xFF});

// The case DepthAndMasks breaks both rules and expects both reports: a failed depth check must not
// keep the masks from being checked.
INSTANTIATE_TEST_SUITE_P(
    DepthAndMasks, BmpBitfieldUnusable,
    ::testing::Values(
        UnusableCase{"TwentyFourBit", 24, kThreeMasks, {kDepthReport}, false},
        UnusableCase{"EightBit", 8, kThreeMasks, {kDepthReport}, false},
        UnusableCase{"TwoMasks", 32, bmpfix::masks({0xFF0000, 0xFF00}), {kMaskReport}, false},
        UnusableCase{"NoMasks", 16, {}, {kMaskReport}, false},
        UnusableCase{"DepthAndMasks", 8, bmpfix::masks({1}), {kDepthReport, kMaskReport}, false},
        UnusableCase{"FiveMasks",
                     32,
                     bmpfix::masks({0xFF0000, 0xFF00, 0xFF, 0xFF000000, 7}),
                     {kMaskReport},
                     true}),
    [](const ::testing::TestParamInfo<UnusableCase>& info) { return info.param.name; });

class BmpBitfieldLargeImage : public ::testing::TestWithParam<OdUInt16> {};

TEST_P(BmpBitfieldLargeImage, ConvertsInBlocksOfRowsAsPixelByPixel) {
  // 257 x 256 pixels (16-bit rows of 514 bytes and 2 fill bytes): more pixels than the value
  // table has entries, and more bytes than one block of rows.
  const OdUInt16 depth = GetParam();
  // Rounds the row up to whole four-byte words: 257 x 16 / 8 = 514 becomes 516, while the 1028
  // bytes of a 32-bit row stay.
  const OdUInt32 width = 257, height = 256, rowLength = (width * depth / 8 + 3) / 4 * 4;
  BmpFile file;
  file.width = width;
  file.height = height;
  file.bitCount = depth;
  file.compression = 3;
  file.colorTable = depth == 16 ? bmpfix::masks({0x7C00, 0x03E0, 0x001F})
                                : bmpfix::masks({0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000});
  file.pixels = bmpfix::counting(size_t(rowLength) * height);
  for (OdUInt32 i = 0; i + 1 < file.pixels.size(); i += 2) {
    // Because 40503 is odd, the factors 0 to 65535 give 65536 different low halves. The product
    // may wrap in the 32-bit file, which is defined for unsigned values and leaves the low 16 bits
    // right.
    const OdUInt32 value = i / 2 * 40503u;  // every 16-bit value comes by
    file.pixels[i] = OdUInt8(value);
    file.pixels[i + 1] = OdUInt8(value >> 8);
  }
  // The expectation comes from converting one pixel at a time, so this test shows that both ways
  // agree; the tests above pin the values themselves.
  const BmpBitfieldLayout layout(file.colorTable.data(), file.colorTable.size() / 4);
  Bytes expected(size_t(width) * 4 * height);
  for (OdUInt32 y = 0; y < height; ++y)
    for (OdUInt32 x = 0; x < width; ++x)
      layout.toBgra(bmpfix::loadValue(file.pixels, size_t(y) * rowLength + x * depth / 8, depth),
                    expected.data() + (size_t(y) * width + x) * 4);
  OdGiRasterImagePtr image = readFile(file);
  ASSERT_TRUE(image);
  EXPECT_EQ(expected, pixelsOf(*image));
}

INSTANTIATE_TEST_SUITE_P(SixteenAndThirtyTwoBit, BmpBitfieldLargeImage,
                         ::testing::Values(OdUInt16(16), OdUInt16(32)));

// A negative height is reported here and the rows are not turned round: file row 0 stays first.
// Uncompressed top-down rows, tested in BmpReaderTest.cpp, do come out reversed.
TEST(BmpBitfieldDecoder, TopDownIsReportedAndKeepsFileOrder) {
  BmpFile file;
  file.width = 1;
  file.height = -2;
  file.bitCount = 32;
  file.compression = 3;
  file.colorTable = kThreeMasks;
  file.pixels = {1, 2, 3, 0, 4, 5, 6, 0};
  ReportCapture capture;
  OdGiRasterImagePtr image = readFile(file);
  ASSERT_TRUE(image);
  EXPECT_EQ(std::vector<Report>({{"!bUpsideDown", kSource, 1099}}), capture.all());
  EXPECT_EQ(Bytes({1, 2, 3, 255, 4, 5, 6, 255}), pixelsOf(*image));
}

}  // namespace
