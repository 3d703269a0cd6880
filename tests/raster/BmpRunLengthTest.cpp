#include "BmpFixtures.h"
#include "BmpReader.h"
#include "BmpRunLengthDecoder.h"
#include "BmpTestStreams.h"
#include "RasterImageTestSupport.h"

#include <gtest/gtest.h>

namespace {
using bmpfix::Bytes;

// Decodes data into zeroed pixel bytes; the stream holds the data and then a few more bytes.
Bytes decode(OdUInt32 compression, OdUInt32 rowLength, OdUInt32 height, const Bytes& data,
             OdUInt64* pLeftAt = nullptr) {
  Bytes stored = data;
  stored.insert(stored.end(), {0xEE, 0xEE, 0xEE});
  OdStreamBufPtr stream = bmpfix::streamOf(stored);
  Bytes pixels(size_t(rowLength) * height, 0);
  decodeRunLength(*stream, pixels.data(), compression, rowLength, height);
  if (pLeftAt != nullptr) *pLeftAt = stream->tell();
  return pixels;
}

struct RunCase {
  const char* name;
  OdUInt32 compression;
  OdUInt32 rowLength;
  OdUInt32 height;
  Bytes data;
  Bytes expected;
};

class BmpRunLength : public ::testing::TestWithParam<RunCase> {};

TEST_P(BmpRunLength, StoresRunsAndLeavesTheStreamAfterTheEndOfBitmap) {
  const RunCase& c = GetParam();
  OdUInt64 leftAt = 0;
  EXPECT_EQ(c.expected, decode(c.compression, c.rowLength, c.height, c.data, &leftAt));
  EXPECT_EQ(c.data.size(), leftAt);
}

INSTANTIATE_TEST_SUITE_P(
    EightAndFourBit, BmpRunLength,
    ::testing::Values(
        RunCase{
            "Rle8RunsAndEndOfLine", 1, 4, 2, {3, 7, 0, 0, 2, 9, 0, 1}, {7, 7, 7, 0, 9, 9, 0, 0}},
        // The part of a run past the row end is dropped; the column stays at the row end.
        RunCase{"Rle8RunPastRowEnd",
                1,
                4,
                2,
                {10, 5, 2, 6, 0, 0, 1, 8, 0, 1},
                {5, 5, 5, 5, 8, 0, 0, 0}},
        RunCase{"Rle8DeltaSkipsWithZeros",
                1,
                4,
                2,
                {1, 1, 0, 2, 2, 1, 1, 3, 0, 1},
                {1, 0, 0, 0, 0, 0, 0, 3}},
        RunCase{"Rle8OddAbsoluteRunIsPadded",
                1,
                4,
                1,
                {0, 3, 0xA, 0xB, 0xC, 0, 1, 4, 0, 1},
                {0xA, 0xB, 0xC, 4}},
        RunCase{"Rle8AbsoluteRunPastRowEndDropsTheRest",
                1,
                4,
                2,
                {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 9, 0, 1},
                {1, 2, 3, 4, 9, 0, 0, 0}},
        RunCase{"Rle8RowsPastTheHeightAreReadAndDropped",
                1,
                4,
                1,
                {0, 0, 3, 7, 0, 2, 0, 255, 0, 4, 1, 2, 3, 4, 0, 1},
                {0, 0, 0, 0}},
        RunCase{"Rle8EarlyEndOfBitmapLeavesZeros", 1, 4, 2, {2, 6, 0, 1}, {6, 6, 0, 0, 0, 0, 0, 0}},
        // 03 12 then 02 34: pixels 1 2 1 3 4; the second run starts on an odd position.
        RunCase{"Rle4RunsStartWithTheirHighHalf",
                2,
                4,
                1,
                {3, 0x12, 2, 0x34, 0, 1},
                {0x12, 0x13, 0x40, 0}},
        RunCase{"Rle4RunPastRowEndGoesOnIntoTheNextRow",
                2,
                4,
                2,
                {10, 0xAB, 0, 1},
                {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0, 0, 0}},
        RunCase{"Rle4RunStopsAtTheEndOfThePixels",
                2,
                4,
                1,
                {255, 0x11, 0, 1},
                {0x11, 0x11, 0x11, 0x11}},
        // Five pixels in three bytes: three is odd, so one pad byte follows.
        RunCase{"Rle4AbsoluteRunIsPadded",
                2,
                4,
                1,
                {0, 5, 0x12, 0x34, 0x5F, 0, 1, 0x66, 0, 1},
                {0x12, 0x34, 0x56, 0}},
        RunCase{"Rle4AbsoluteRunWithoutPad",
                2,
                4,
                1,
                {0, 4, 0x12, 0x34, 1, 0x77, 0, 1},
                {0x12, 0x34, 0x70, 0}},
        // An odd delta moves by whole pixels, so the next pixel goes into a low half.
        RunCase{"Rle4OddDeltaChangesTheHalf",
                2,
                4,
                2,
                {2, 0x12, 0, 2, 1, 1, 1, 0x34, 0, 1},
                {0x12, 0, 0, 0, 0, 3, 0, 0}},
        RunCase{"Rle4EndOfLineStartsAHighHalf",
                2,
                4,
                2,
                {1, 0x90, 0, 0, 1, 0x80, 0, 1},
                {0x90, 0, 0, 0, 0x80, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

TEST(BmpRunLength, DataEndingBeforeTheEndOfBitmapRaisesTheStreamError) {
  for (OdUInt32 compression : {1u, 2u}) {
    const Bytes data = {3, 7, 0, 0, 0, 3, 1, 2};  // cut inside an absolute run
    OdStreamBufPtr stream = bmpfix::streamOf(data);
    Bytes pixels(8, 0);
    try {
      decodeRunLength(*stream, pixels.data(), compression, 4, 2);
      FAIL() << "no error";
    } catch (const OdError_FileException& e) {
      EXPECT_EQ(eEndOfFile, e.code());
    }
  }
}

TEST(BmpRunLength, DataLongerThanOneReadChunkIsDecodedAcrossTheChunks) {
  // 1,000 rows, each an absolute run of 253 bytes (odd: padded) and an end of line: 258 KB.
  const OdUInt32 rowLength = 256, height = 1000;
  Bytes data, expected(size_t(rowLength) * height, 0);
  for (OdUInt32 y = 0; y < height; ++y) {
    data.insert(data.end(), {0, 253});
    for (OdUInt32 x = 0; x < 253; ++x) {
      data.push_back(OdUInt8(x * 7 + y));
      expected[size_t(y) * rowLength + x] = OdUInt8(x * 7 + y);
    }
    data.insert(data.end(), {0, 0, 0});
  }
  data.insert(data.end(), {0, 1});
  OdUInt64 leftAt = 0;
  EXPECT_EQ(expected, decode(1, rowLength, height, data, &leftAt));
  EXPECT_EQ(data.size(), leftAt);
}

TEST(BmpRunLength, ReaderDecodesIntoTheImageAndKeepsFileOrderForTopDown) {
  bmpfix::BmpFile file;
  file.width = 4;
  file.bitCount = 8;
  file.compression = 1;
  file.pixels = {3, 7, 0, 0, 2, 9, 0, 1};
  struct Case {
    OdInt32 height;
    std::vector<rastertest::Report> reports;
  };
  for (const Case& c : {Case{2, {}}, Case{-2, {{"!bUpsideDown", "src/ExGiRasterImage", 1093}}}}) {
    file.height = c.height;
    rastertest::ReportCapture capture;
    OdStreamBufPtr stream = bmpfix::streamOf(file.bytes());
    OdGiRasterImagePtr image = readBmpImage(stream.get(), 0xFFFFFFFFu);
    ASSERT_TRUE(image);
    EXPECT_EQ(c.reports, capture.all());
    const OdUInt8* p = image->scanLineData();
    EXPECT_EQ(Bytes({7, 7, 7, 0, 9, 9, 0, 0}), Bytes(p, p + 8));
  }
}

}  // namespace
