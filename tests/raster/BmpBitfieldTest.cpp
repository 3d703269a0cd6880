#include "BmpBitfieldDecoder.h"
#include "BmpFixtures.h"
#include "BmpReader.h"
#include "BmpTestStreams.h"
#include "RasterImageTestSupport.h"

#include <gtest/gtest.h>

namespace {
using bmpfix::BmpFile;
using bmpfix::Bytes;
using rastertest::Report;
using rastertest::ReportCapture;

const char* const kSource = "src/ExGiRasterImage";
const Report kDepthReport = {"colorDepth == 16 || colorDepth == 32", kSource, 624};
const Report kMaskReport = {
    "bitmap.palette().numColors() == 3 || bitmap.palette().numColors() == 4", kSource, 625};

OdGiRasterImagePtr readFile(const BmpFile& file) {
  OdStreamBufPtr stream = bmpfix::streamOf(file.bytes());
  return readBmpImage(stream.get(), 0xFFFFFFFFu);
}

Bytes pixelsOf(const OdGiRasterImage& image) {
  const OdUInt8* p = image.scanLineData();
  return Bytes(p, p + size_t(image.scanLineSize()) * image.imageHeight());
}

struct ChannelCase {
  OdUInt32 mask;
  OdUInt32 shift;
  OdUInt32 scale;
  OdUInt32 pixel;
  OdUInt8 value;
};

TEST(BmpBitfieldChannel, ShiftAndScaleFollowTheMask) {
  for (const ChannelCase& c : {ChannelCase{0xF800, 11, 8, 0xFFFF, 248},  // 5 bits at the top
                               ChannelCase{0x07E0, 5, 4, 0xFFFF, 252},   // 6 bits
                               ChannelCase{0x001F, 0, 8, 0x0010, 128},   // 5 bits, half
                               ChannelCase{0xFF000000, 24, 1, 0x80000000, 0x80},
                               ChannelCase{0x3FF00000, 20, 0, 0x3FF00000, 0},  // too wide: 0
                               ChannelCase{0, 0, 1, 0xFFFFFFFF, 0}}) {
    const BmpBitfieldChannel channel(c.mask);
    EXPECT_EQ(c.shift, channel.shift) << std::hex << c.mask;
    EXPECT_EQ(c.scale, channel.scale) << std::hex << c.mask;
    EXPECT_EQ(c.value, channel.extract(c.pixel)) << std::hex << c.mask;
  }
}

TEST(BmpBitfieldDecoder, SixteenBitFiveSixFiveBecomesThirtyTwoBitWithoutPalette) {
  BmpFile file;
  file.width = 3;  // rows of 6 pixel bytes and 2 fill bytes
  file.height = 2;
  file.bitCount = 16;
  file.compression = 3;
  file.colorTable = bmpfix::masks({0xF800, 0x07E0, 0x001F});
  file.pixels = {0xFF, 0xFF, 0x00, 0xF8, 0x1F, 0x00, 0xAA, 0xAA,   // white, red, blue
                 0xE0, 0x07, 0x00, 0x00, 0x10, 0x84, 0xBB, 0xBB};  // green, black, mid grey
  OdGiRasterImagePtr image = readFile(file);
  ASSERT_TRUE(image);
  EXPECT_EQ(3u, image->imageWidth());
  EXPECT_EQ(2u, image->imageHeight());
  EXPECT_EQ(32u, image->colorDepth());
  EXPECT_EQ(0u, image->paletteByteSize());
  EXPECT_EQ(OdGiRasterImage::kTransparency8Bit, image->transparencyMode());
  EXPECT_EQ(Bytes({248, 252, 248, 255, 0, 0, 248, 255, 248, 0,   0,   255,  //
                   0,   252, 0,   255, 0, 0, 0,   255, 128, 128, 128, 255}),
            pixelsOf(*image));
}

struct AlphaCase {
  const char* name;
  OdUInt32 headerLength;
  OdUInt32 alphaMask;
  OdUInt8 alpha;
};

class BmpBitfieldAlpha : public ::testing::TestWithParam<AlphaCase> {};

TEST_P(BmpBitfieldAlpha, ThirtyTwoBitAlphaComesFromItsMaskOrIsOpaque) {
  BmpFile file;
  file.headerLength = GetParam().headerLength;
  file.width = 2;
  file.height = 1;
  file.bitCount = 32;
  file.compression = 3;
  Bytes masks = bmpfix::masks({0x00FF0000, 0x0000FF00, 0x000000FF, GetParam().alphaMask});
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

INSTANTIATE_TEST_SUITE_P(FortyAndFiftySixByteHeaders, BmpBitfieldAlpha,
                         ::testing::Values(AlphaCase{"ThreeMasks", 40, 0, 255},
                                           AlphaCase{"AlphaOnTop", 56, 0xFF000000, 0x80},
                                           AlphaCase{"AlphaMaskZero", 56, 0, 255}),
                         [](const ::testing::TestParamInfo<AlphaCase>& info) {
                           return info.param.name;
                         });

struct UnusableCase {
  const char* name;
  OdUInt16 bitCount;
  Bytes table;
  std::vector<Report> reports;
  bool image;
};

class BmpBitfieldUnusable : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(BmpBitfieldUnusable, IsReportedAndGivesNoImageUnlessThreeMasksAreThere) {
  BmpFile file;
  file.width = 2;
  file.height = 2;
  file.bitCount = GetParam().bitCount;
  file.compression = 3;
  file.colorTable = GetParam().table;
  file.pixels = bmpfix::counting(32);
  ReportCapture capture;
  OdGiRasterImagePtr image = readFile(file);
  EXPECT_EQ(GetParam().reports, capture.all());
  EXPECT_EQ(GetParam().image, bool(image));
  if (image) {
    // Extra masks are not alpha: every pixel is opaque.
    const Bytes pixels = pixelsOf(*image);
    ASSERT_EQ(16u, pixels.size());
    for (size_t i = 3; i < pixels.size(); i += 4) EXPECT_EQ(255, pixels[i]);
  }
}

const Bytes kThreeMasks = bmpfix::masks({0xFF0000, 0xFF00, 0xFF});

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

TEST(BmpBitfieldDecoder, LargeSixteenBitImageConvertsAsPixelByPixel) {
  // 257 x 256 pixels (rows of 514 bytes and 2 fill bytes): enough to go through the value table.
  const OdUInt32 width = 257, height = 256, rowLength = 516;
  BmpFile file;
  file.width = width;
  file.height = height;
  file.bitCount = 16;
  file.compression = 3;
  file.colorTable = bmpfix::masks({0x7C00, 0x03E0, 0x001F});
  file.pixels = bmpfix::counting(size_t(rowLength) * height);
  for (OdUInt32 i = 0; i + 1 < file.pixels.size(); i += 2) {
    const OdUInt32 value = i / 2 * 40503u;  // every 16-bit value comes by
    file.pixels[i] = OdUInt8(value);
    file.pixels[i + 1] = OdUInt8(value >> 8);
  }
  const BmpBitfieldLayout layout(file.colorTable.data(), 3);
  Bytes expected(size_t(width) * 4 * height);
  for (OdUInt32 y = 0; y < height; ++y)
    layout.convertRow(file.pixels.data() + size_t(y) * rowLength, 16,
                      expected.data() + size_t(y) * width * 4, width);
  OdGiRasterImagePtr image = readFile(file);
  ASSERT_TRUE(image);
  EXPECT_EQ(expected, pixelsOf(*image));
}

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
