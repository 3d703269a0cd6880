// SPDX-License-Identifier: Apache-2.0
#include "BmpFixtures.h"
#include "BmpReader.h"
#include "BmpRunLengthDecoder.h"
#include "BmpTestStreams.h"
#include "RasterImageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {
using bmp::PixelEncoding;
using bmpfix::Bytes;

using bmpfix::StreamKind;

// Decodes data into zeroed pixel bytes; the stream holds the data and then a few more bytes. The
// pixel bytes are followed by guard bytes that no decoding may touch.
Bytes decode(PixelEncoding encoding, OdUInt32 rowLength, OdUInt32 width, OdUInt32 height,
             const Bytes& data, StreamKind kind = StreamKind::kMemory,
             OdUInt64* pLeftAt = nullptr) {
  // The three 0xEE bytes stand behind the data so that a decoder that reads on past the
  // end-of-bitmap code meets real bytes instead of an end-of-file error. The excess then shows in
  // the position handed out through pLeftAt.
  Bytes stored = data;
  stored.insert(stored.end(), {0xEE, 0xEE, 0xEE});
  OdStreamBufPtr stream = bmpfix::streamOfKind(stored, kind);
  // The cast comes before the product, so the size is computed in size_t and not in 32 bits.
  const size_t total = size_t(rowLength) * height, guard = 128;
  // The whole buffer starts as 0xA5, then the image part is zeroed. Pixels that the codes skip are
  // therefore expected as 0, while a write past the last row changes a 0xA5 byte.
  Bytes pixels(total + guard, 0xA5);
  std::fill(pixels.begin(), pixels.begin() + total, 0);
  BmpInput input(*stream);
  decodeRunLength(input, pixels.data(), encoding, rowLength, width, height);
  // The position is taken while input is still alive, so the stream must already stand in the
  // right place when decodeRunLength returns; nothing done in the destructor of input could help.
  if (pLeftAt != nullptr) *pLeftAt = stream->tell();
  // EXPECT and not ASSERT, because gtest's fatal assertions work only in functions that return
  // void.
  EXPECT_EQ(Bytes(guard, 0xA5), Bytes(pixels.begin() + total, pixels.end())) << "guard touched";
  pixels.resize(total);
  return pixels;
}

// One code sequence and the pixel bytes it must give. rowLength counts bytes with the fill at the
// row end, width counts pixels: two 24-bit pixels take 6 bytes, in a row of 8. expected holds
// rowLength * height bytes, rows in the order in which the data gives them.
struct RunCase {
  const char* name;
  PixelEncoding encoding;
  OdUInt32 rowLength;
  OdUInt32 width;
  OdUInt32 height;
  // Must end with the end-of-bitmap code 0, 1 and hold nothing after it, since the test compares
  // its size with the position where the stream is left.
  Bytes data;
  Bytes expected;
};

// gtest finds this function through the argument's namespace and prints the case name instead of a
// dump of the struct.
void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

class BmpRunLength : public ::testing::TestWithParam<RunCase> {};

TEST_P(BmpRunLength, StoresRunsAndLeavesTheStreamAfterTheEndOfBitmap) {
  const RunCase& c = GetParam();
  // Each kind gets a fresh stream over the same bytes, so the pixels and the final position may
  // not depend on whether a stream can seek or knows its length.
  for (StreamKind kind : bmpfix::kStreamKinds) {
    OdUInt64 leftAt = 0;
    EXPECT_EQ(c.expected, decode(c.encoding, c.rowLength, c.width, c.height, c.data, kind, &leftAt))
        << int(kind);
    // Equality means that the end-of-bitmap code was consumed and none of the 0xEE bytes behind
    // it, even if the decoder reads in larger pieces.
    EXPECT_EQ(c.data.size(), leftAt) << int(kind);
  }
}

const PixelEncoding kRle8 = PixelEncoding::kRle8;
const PixelEncoding kRle4 = PixelEncoding::kRle4;
const PixelEncoding kRle24 = PixelEncoding::kRle24;

// In the data a non-zero byte is a count, followed by the value to repeat (three bytes in RLE24).
// After a zero byte, 0 ends the line, 1 ends the bitmap, 2 brings dx and dy, and 3 or more
// announces that many literal pixels. So 3, 7, 0, 0, 2, 9, 0, 1 gives a row 7 7 7 0 and a row 9 9
// 0 0. The lambda at the end turns the case names into test names, so they must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    EightAndFourBit, BmpRunLength,
    ::testing::
        Values(RunCase{"Rle8RunsAndEndOfLine",
                       kRle8,
                       4,
                       4,
                       2,
                       {3, 7, 0, 0, 2, 9, 0, 1},
                       {7, 7, 7, 0, 9, 9, 0, 0}},
               // The part of a run past the row end is dropped; the column stays at the row end.
               RunCase{"Rle8RunPastRowEnd",
                       kRle8,
                       4,
                       4,
                       2,
                       {10, 5, 2, 6, 0, 0, 1, 8, 0, 1},
                       {5, 5, 5, 5, 8, 0, 0, 0}},
               RunCase{"Rle8DeltaSkipsWithZeros",
                       kRle8,
                       4,
                       4,
                       2,
                       {1, 1, 0, 2, 2, 1, 1, 3, 0, 1},
                       {1, 0, 0, 0, 0, 0, 0, 3}},
               RunCase{"Rle8OddAbsoluteRunIsPadded",
                       kRle8,
                       4,
                       4,
                       1,
                       {0, 3, 0xA, 0xB, 0xC, 0, 1, 4, 0, 1},
                       {0xA, 0xB, 0xC, 4}},
               RunCase{"Rle8AbsoluteRunPastRowEndDropsTheRest",
                       kRle8,
                       4,
                       4,
                       2,
                       {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 9, 0, 1},
                       {1, 2, 3, 4, 9, 0, 0, 0}},
               RunCase{"Rle8RowsPastTheHeightAreReadAndDropped",
                       kRle8,
                       4,
                       4,
                       1,
                       {0, 0, 3, 7, 0, 2, 0, 255, 0, 4, 1, 2, 3, 4, 0, 1},
                       {0, 0, 0, 0}},
               // Runs that end one byte and no bytes before the row end, in the last row.
               RunCase{"Rle8RunsUpToTheRowEnd",
                       kRle8,
                       100,
                       100,
                       1,
                       {36, 1, 1, 8, 1, 9, 62, 5, 0, 1},
                       [] {
                         // The row starts as all fives and the head is then overwritten: 36 ones,
                         // an 8 and a 9. The last run supplies the 62 fives from position 38, and
                         // 36 + 1 + 1 + 62 is exactly 100.
                         Bytes row(100, 5);
                         std::fill(row.begin(), row.begin() + 36, 1);
                         row[36] = 8;
                         row[37] = 9;
                         return row;
                       }()},
               RunCase{"Rle8EarlyEndOfBitmapLeavesZeros",
                       kRle8,
                       4,
                       4,
                       2,
                       {2, 6, 0, 1},
                       {6, 6, 0, 0, 0, 0, 0, 0}},
               // 03 12 then 02 34: pixels 1 2 1 3 4; the second run starts on an odd position.
               RunCase{"Rle4RunsStartWithTheirHighHalf",
                       kRle4,
                       4,
                       8,
                       1,
                       {3, 0x12, 2, 0x34, 0, 1},
                       {0x12, 0x13, 0x40, 0}},
               RunCase{"Rle4RunPastRowEndGoesOnIntoTheNextRow",
                       kRle4,
                       4,
                       8,
                       2,
                       {10, 0xAB, 0, 1},
                       {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0, 0, 0}},
               // The spilled run set the next row's first byte; the row's own pixels set it anew.
               RunCase{"Rle4RowRevisitedAfterASpillSetsItsBytes",
                       kRle4,
                       4,
                       8,
                       2,
                       {10, 0xAB, 0, 0, 1, 0x50, 0, 2, 1, 0, 2, 0x36, 0, 1},
                       {0xAB, 0xAB, 0xAB, 0xAB, 0x50, 0x36, 0, 0}},
               RunCase{"Rle4RunStopsAtTheEndOfThePixels",
                       kRle4,
                       4,
                       8,
                       1,
                       {255, 0x11, 0, 1},
                       {0x11, 0x11, 0x11, 0x11}},
               // Five pixels in three bytes: three is odd, so one pad byte follows.
               RunCase{"Rle4AbsoluteRunIsPadded",
                       kRle4,
                       4,
                       8,
                       1,
                       {0, 5, 0x12, 0x34, 0x5F, 0, 1, 0x66, 0, 1},
                       {0x12, 0x34, 0x56, 0}},
               RunCase{"Rle4AbsoluteRunWithoutPad",
                       kRle4,
                       4,
                       8,
                       1,
                       {0, 4, 0x12, 0x34, 1, 0x77, 0, 1},
                       {0x12, 0x34, 0x70, 0}},
               // An odd delta moves by whole pixels, so the next pixel goes into a low half.
               RunCase{"Rle4OddDeltaChangesTheHalf",
                       kRle4,
                       4,
                       8,
                       2,
                       {2, 0x12, 0, 2, 1, 1, 1, 0x34, 0, 1},
                       {0x12, 0, 0, 0, 0, 3, 0, 0}},
               // dx 1 then dy 2: the pixel lands in the low half of row 2's first byte.
               RunCase{"Rle4DeltaReadsDxBeforeDy",
                       kRle4,
                       4,
                       8,
                       4,
                       {0, 2, 1, 2, 1, 0x70, 0, 1},
                       {0, 0, 0, 0, 0, 0, 0, 0, 0x07, 0, 0, 0, 0, 0, 0, 0}},
               RunCase{"Rle4EndOfLineStartsAHighHalf",
                       kRle4,
                       4,
                       8,
                       2,
                       {1, 0x90, 0, 0, 1, 0x80, 0, 1},
                       {0x90, 0, 0, 0, 0x80, 0, 0, 0}},
               // Two-pixel rows of 8 bytes: (1, 2, 3) twice, then a literal triple and its pad.
               RunCase{"Rle24RunsAndEndOfLine",
                       kRle24,
                       8,
                       2,
                       2,
                       {2, 1, 2, 3, 0, 0, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 1},
                       {1, 2, 3, 1, 2, 3, 0, 0, 4, 5, 6, 7, 8, 9, 0, 0}},
               // Even absolute runs carry no pad; the pixels past the width are read and dropped.
               RunCase{"Rle24AbsoluteRunPastTheWidth",
                       kRle24,
                       8,
                       2,
                       1,
                       {0, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 1},
                       {1, 2, 3, 4, 5, 6, 0, 0}},
               // Three-pixel rows of 12 bytes: the three fill bytes would hold a fourth pixel.
               RunCase{"Rle24RunPastTheWidthLeavesTheFillBytes",
                       kRle24,
                       12,
                       3,
                       2,
                       {5, 9, 8, 7, 1, 6, 6, 6, 0, 0, 1, 5, 5, 5, 0, 1},
                       {9, 8, 7, 9, 8, 7, 9, 8, 7, 0, 0, 0, 5, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
               RunCase{"Rle24DeltaAndRowsPastTheHeight",
                       kRle24,
                       8,
                       2,
                       2,
                       {0, 2, 1, 1, 1, 4, 5, 6, 0, 2, 0, 9, 1, 7, 7, 7, 0, 1},
                       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 5, 6, 0, 0}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// The same eight bytes run out at a different point in each encoding. RLE8 lacks the third literal
// and the pad, and RLE24 has two of the nine literal bytes. In RLE4 two bytes hold the three
// pixels, so the data ends where the next code is due.
TEST(BmpRunLength, DataEndingBeforeTheEndOfBitmapRaisesTheStreamError) {
  for (PixelEncoding encoding : {kRle8, kRle4, kRle24}) {
    for (StreamKind kind : bmpfix::kStreamKinds) {
      const Bytes data = {3, 7, 0, 0, 0, 3, 1, 2};  // cut inside an absolute run
      // The stream is built here and not through decode(), whose extra 0xEE bytes would be taken
      // as further data.
      OdStreamBufPtr stream = bmpfix::streamOfKind(data, kind);
      // Two rows of 12 bytes, room for four pixels even at 24 bits, so one buffer serves the three
      // encodings.
      Bytes pixels(24, 0);
      try {
        // The input is made inside the try block, so an error raised as early as its construction
        // is checked in the same way.
        BmpInput input(*stream);
        decodeRunLength(input, pixels.data(), encoding, 12, 4, 2);
        ADD_FAILURE() << "no error";
      } catch (const OdError_FileException& e) {
        // The code must be the same for streams whose length() or seek() raises some other error:
        // only the missing data may come through. An exception of another type passes this handler
        // and fails the test.
        EXPECT_EQ(eEndOfFile, e.code());
      }
    }
  }
}

// A row takes 2 + 253 + 1 + 2 = 258 bytes of data, so chunk boundaries of a power-of-two size fall
// at changing places within the codes.
TEST(BmpRunLength, DataLongerThanOneReadChunkIsDecodedAcrossTheChunks) {
  // 1,000 rows, each an absolute run of 253 bytes (odd: padded) and an end of line: 258 KB.
  const OdUInt32 rowLength = 256, height = 1000;
  Bytes data, expected(size_t(rowLength) * height, 0);
  for (OdUInt32 y = 0; y < height; ++y) {
    data.insert(data.end(), {0, 253});
    for (OdUInt32 x = 0; x < 253; ++x) {
      // Seven is odd, so the 253 values of a row all differ, and adding y shifts the pattern from
      // row to row. A byte lost or read twice at a chunk boundary thus changes the result.
      data.push_back(OdUInt8(x * 7 + y));
      expected[size_t(y) * rowLength + x] = OdUInt8(x * 7 + y);
    }
    // The first zero is the pad of the odd run, the other two are the end of line.
    data.insert(data.end(), {0, 0, 0});
  }
  data.insert(data.end(), {0, 1});
  for (StreamKind kind : bmpfix::kStreamKinds) {
    OdUInt64 leftAt = 0;
    // rowLength serves as the width too, since an RLE8 pixel is one byte.
    EXPECT_EQ(expected, decode(kRle8, rowLength, rowLength, height, data, kind, &leftAt));
    EXPECT_EQ(data.size(), leftAt);
  }
}

// RLE8 decoded one code at a time, straight from the rules: the oracle for long, mixed data.
Bytes decodeRle8Plainly(const Bytes& data, OdUInt32 rowLength, OdUInt32 height) {
  Bytes pixels(size_t(rowLength) * height, 0);
  size_t i = 0;
  // 64-bit positions cannot wrap round on this data, so a column or row far outside the image
  // never comes back into it.
  OdUInt64 x = 0, y = 0;
  // Pixels outside the image are dropped here, while the callers still consume their bytes and so
  // stay in step with the codes.
  auto store = [&](OdUInt8 value) {
    if (x < rowLength && y < height) pixels[size_t(y * rowLength + x)] = value;
  };
  for (;;) {
    // at() raises std::out_of_range if the codes run out, so data without an end-of-bitmap code
    // ends in an error and not in a read past the vector.
    const OdUInt8 count = data.at(i++);
    if (count != 0) {
      const OdUInt8 value = data.at(i++);
      // The run stops at the row end: from column 2 of a 4-byte row, a count of 10 stores two
      // pixels and leaves x at 4. If x is already past the end, nothing is stored.
      for (OdUInt32 k = 0; k < count && x < rowLength; ++k, ++x) store(value);
      continue;
    }
    const OdUInt8 escape = data.at(i++);
    if (escape == 1) return pixels;
    if (escape == 0) {
      ++y;
      x = 0;
    } else if (escape == 2) {
      // The move is relative and keeps the column, unlike the end of line, which sets x to 0.
      x += data.at(i);
      y += data.at(i + 1);
      i += 2;
    } else {
      // Here x may pass the row end, because each literal byte has to be read. Nothing shows of
      // it: x only grows until the next end of line, so later pixels of the row are dropped either
      // way.
      for (OdUInt32 k = 0; k < escape; ++k, ++x) store(data.at(i++));
      // An odd count has one pad byte: 3 literals take 4 bytes.
      i += escape & 1;
    }
  }
}

TEST(BmpRunLength, Rle8OfRandomCodesMatchesThePlainDecoding) {
  // The fixed seed gives the same codes in each run, and the standard fixes the output of mt19937,
  // so a failing round can be repeated.
  std::mt19937 random(20240601);
  for (int round = 0; round < 40; ++round) {
    const OdUInt32 rowLength = 4 + random() % 300, height = 1 + random() % 40;
    Bytes data;
    for (int code = 0; code < 2000; ++code) {
      // Of 16 values, 7 give a run, 6 an absolute run, 2 an end of line and 1 a delta. With 2000
      // codes that is about 250 line ends for at most 40 rows, so much of the data usually lies
      // past the last row.
      const OdUInt32 kind = random() % 16;
      if (kind < 7) {
        // The count is 1 to 60; a 0 would turn the pair into an escape.
        data.insert(data.end(), {OdUInt8(1 + random() % 60), OdUInt8(random())});
      } else if (kind < 13) {
        // At least 3, as 0, 1 and 2 after a zero byte are codes of their own. Kind 12 reaches 255,
        // the largest count a byte holds; the others stay at 42 or below.
        const OdUInt32 n = kind == 12 ? 3 + random() % 253 : 3 + random() % 40;
        data.insert(data.end(), {0, OdUInt8(n)});
        // The pad byte is random too, so a decoder that took it for a code would fall out of step.
        for (OdUInt32 k = 0; k < n + (n & 1); ++k) data.push_back(OdUInt8(random()));
      } else if (kind < 15) {
        data.insert(data.end(), {0, 0});
      } else {
        data.insert(data.end(), {0, 2, OdUInt8(random() % 20), OdUInt8(random() % 2)});
      }
    }
    // Both decoders stop only at this code.
    data.insert(data.end(), {0, 1});
    const Bytes expected = decodeRle8Plainly(data, rowLength, height);
    for (StreamKind kind : bmpfix::kStreamKinds) {
      OdUInt64 leftAt = 0;
      // ASSERT ends the test at the first difference, as a decoding error would otherwise be
      // reported again for many rounds.
      ASSERT_EQ(expected, decode(kRle8, rowLength, rowLength, height, data, kind, &leftAt))
          << round << " " << int(kind);
      EXPECT_EQ(data.size(), leftAt);
    }
  }
}

TEST(BmpRunLength, ReaderDecodesIntoTheImageAndKeepsFileOrderForTopDown) {
  bmpfix::BmpFile file;
  file.width = 4;
  file.bitCount = 8;
  file.compression = 1;
  // The same codes as in Rle8RunsAndEndOfLine, this time behind file headers; compression 1 marks
  // them as RLE8.
  file.pixels = {3, 7, 0, 0, 2, 9, 0, 1};
  struct Case {
    OdInt32 height;
    std::vector<rastertest::Report> reports;
  };
  // The negative height marks a top-down file. It must raise the one report listed, yet give the
  // same bytes as height 2, since the rows are not reordered.
  for (const Case& c : {Case{2, {}}, Case{-2, {{"!bUpsideDown", "src/ExGiRasterImage", 1093}}}}) {
    file.height = c.height;
    rastertest::ReportCapture capture;
    OdStreamBufPtr stream = bmpfix::streamOf(file.bytes());
    OdGiRasterImagePtr image = readBmpImage(stream.get(), 0xFFFFFFFFu);
    // Fatal, because the lines below use the image.
    ASSERT_TRUE(image);
    EXPECT_EQ(c.reports, capture.all());
    const OdUInt8* p = image->scanLineData();
    EXPECT_EQ(Bytes({7, 7, 7, 0, 9, 9, 0, 0}), Bytes(p, p + 8));
  }
}

}  // namespace
