// SPDX-License-Identifier: Apache-2.0
// Writes the fuzzer's seed files: one small BMP of each variant the reader knows.
// Usage: make_bmp_seeds <folder>
#include "BmpFixtures.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using bmpfix::BmpFile;
using bmpfix::Bytes;
using bmpfix::sized;

namespace {
// Fills the parts of a BMP that follow the fixed header fields. The table goes between header and
// pixels, extra lengthens the header itself. The file is taken and returned by value, so calls
// such as offset(0) or bytes() can be chained on the result.
BmpFile withPixels(BmpFile file, Bytes pixels, Bytes table = {}, Bytes extra = {}) {
  file.pixels = std::move(pixels);
  file.colorTable = std::move(table);
  file.headerExtra = std::move(extra);
  return file;
}

// Rows of 72 bytes with runs short enough to be stored as whole windows, the later ones too near
// the row end for a window: the decoder's fast path and its edge.
Bytes rle8Windows() {
  Bytes data;
  for (OdUInt8 y = 0; y < 2; ++y) {
    // A run of 5, then 3 literal bytes with a zero to make their count even, then a run of 40: 48
    // pixels. The values depend on y, so the two rows differ.
    data.insert(data.end(), {5, OdUInt8(y), 0, 3, 1, 2, 3, 0, 40, OdUInt8(y + 9)});
    // 21 literals bring the row to 69 of the 70 pixels that seeds() declares. As 21 is odd, the
    // loop adds 22 bytes, the last being padding; without it the decoder would take the next
    // escape one byte off.
    data.insert(data.end(), {0, 21});
    for (OdUInt8 k = 0; k < 22; ++k) data.push_back(k);
    // 0, 0 ends the row; the 0, 1 after the loop ends the bitmap.
    data.insert(data.end(), {0, 0});
  }
  data.insert(data.end(), {0, 1});
  return data;
}

// Pairs a file name with the complete file content. Names must differ, as main opens each for
// writing and a repeated one would replace the earlier seed.
std::vector<std::pair<std::string, Bytes>> seeds() {
  // Masks are in the order red, green, blue, then alpha where there is a fourth. With a 40-byte
  // header they are passed as the table, since they follow the header; with 52 bytes or more they
  // belong to the header and are passed as extra.
  const Bytes masks565 = bmpfix::masks({0xF800, 0x07E0, 0x001F});
  const Bytes masks8888 = bmpfix::masks({0xFF0000, 0xFF00, 0xFF, 0xFF000000});
  // The 84 bytes that a 124-byte header has beyond the first 40, so index 16 here is header offset
  // 56.
  Bytes v5 = Bytes(84, 0);
  // Colour space type PROFILE_EMBEDDED in little-endian order, then the profile's offset and size.
  // The offset counts from the start of the header: 124 + 8 bytes of palette = 132.
  v5[16] = 'D', v5[17] = 'E', v5[18] = 'B', v5[19] = 'M', v5[72] = 132, v5[76] = 4;
  // Three 24-bit pixels take 9 bytes, padded to 12 a row, so 36 in all. Cutting 14 leaves 22: the
  // first row and 10 bytes of the second.
  Bytes cut = withPixels(sized(40, 3, -3, 24), bmpfix::counting(36)).bytes();
  cut.resize(cut.size() - 14);
  Bytes profiled =
      withPixels(sized(124, 4, 1, 8), {1, 0, 1, 0}, bmpfix::rampPalette(2), v5).bytes();
  // The profile goes in at 14 + 132 = 146, right after the palette, which pushes the pixels back
  // by 4. The pixel offset at byte 10 therefore becomes 150, which still fits its low byte.
  profiled.insert(profiled.begin() + 146, 4, 0xAB);
  profiled[10] = 150;
  return {
      {"rgb24_bottom_up.bmp", withPixels(sized(40, 2, 2, 24), bmpfix::counting(16)).bytes()},
      {"rgb24_top_down.bmp", withPixels(sized(40, 2, -2, 24), bmpfix::counting(16)).bytes()},
      {"rgb24_cut_short.bmp", cut},
      {"bgra32.bmp", withPixels(sized(40, 3, 2, 32), bmpfix::counting(24)).bytes()},
      {"pal1.bmp",
       withPixels(sized(40, 9, 2, 1), {0xA5, 0x80, 0, 0, 0x5A, 0, 0, 0}, bmpfix::rampPalette(2))
           .bytes()},
      {"pal4.bmp",
       withPixels(sized(40, 3, 2, 4), {0x12, 0x30, 0, 0, 0xFE, 0xD0, 0, 0}, bmpfix::rampPalette(16))
           .bytes()},
      {"pal8_256.bmp",
       withPixels(sized(40, 4, 1, 8), {0, 1, 2, 255}, bmpfix::rampPalette(256)).bytes()},
      {"core8.bmp",
       withPixels(sized(12, 4, 1, 8), {3, 2, 1, 0}, bmpfix::rampPalette(4, 3)).bytes()},
      {"os2_len64.bmp", withPixels(sized(64, 2, 1, 24), bmpfix::counting(8)).bytes()},
      {"os2_len16.bmp",
       withPixels(sized(16, 4, 2, 8), {0, 1, 0, 1, 1, 1, 0, 0}, bmpfix::rampPalette(2)).bytes()},
      {"os2_rle24.bmp",
       withPixels(sized(64, 3, 2, 24, 4),
                  {2, 1, 2, 3, 0, 0, 0, 3, 11, 12, 13, 21, 22, 23, 31, 32, 33, 0, 0, 2, 1, 0, 0, 1})
           .bytes()},
      {"os2_huffman.bmp", withPixels(sized(64, 8, 2, 1, 3), Bytes(8, 0x5A)).bytes()},
      {"unknown_len100.bmp", withPixels(sized(100, 2, 1, 24), bmpfix::counting(8)).bytes()},
      {"alpha_bitfields.bmp",
       withPixels(sized(40, 2, 2, 32, 3), bmpfix::counting(16), masks8888).bytes()},
      {"compression6.bmp",
       withPixels(sized(40, 2, 2, 32, 6), bmpfix::counting(16), masks8888).bytes()},
      {"wide_masks_1010102.bmp",
       withPixels(sized(56, 2, 1, 32, 3), bmpfix::counting(8), {},
                  bmpfix::masks({0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}))
           .bytes()},
      {"wide_masks_3103.bmp", withPixels(sized(40, 2, 1, 16, 3), bmpfix::counting(4),
                                         bmpfix::masks({0xE000, 0x1FF8, 0x0007}))
                                  .bytes()},
      {"offset0.bmp", withPixels(sized(40, 2, 1, 24), bmpfix::counting(8)).offset(0).bytes()},
      {"v3_masks_as_palette.bmp",
       withPixels(sized(56, 2, 1, 24), bmpfix::counting(8), {}, masks8888).bytes()},
      {"bitfields565.bmp",
       withPixels(sized(40, 3, 2, 16, 3), bmpfix::counting(16), masks565).bytes()},
      {"bitfields8888_v3.bmp",
       withPixels(sized(56, 2, 2, 32, 3), bmpfix::counting(16), {}, masks8888).bytes()},
      {"bitfields_v2.bmp",
       withPixels(sized(52, 2, 1, 16, 3), bmpfix::counting(4), {}, masks565).bytes()},
      {"bitfields_v4.bmp",
       withPixels(sized(108, 2, -1, 32, 3), bmpfix::counting(8), {}, masks8888).bytes()},
      {"v5_profile.bmp", profiled},
      {"rle8.bmp", withPixels(sized(40, 4, 2, 8, 1), {3, 7, 0, 0, 2, 9, 0, 1}).bytes()},
      {"rle8_windows.bmp", withPixels(sized(40, 70, 2, 8, 1), rle8Windows()).bytes()},
      {"rle8_escapes.bmp",
       withPixels(sized(40, 6, 3, 8, 1), {0, 3, 1, 2, 3, 0, 0, 2, 1, 1, 10, 5, 0, 0, 2, 4, 0, 1},
                  bmpfix::rampPalette(16))
           .bytes()},
      {"rle4.bmp", withPixels(sized(40, 8, 2, 4, 2), {3, 0x12, 2, 0x34, 0, 0, 10, 0xAB, 0, 1},
                              bmpfix::rampPalette(16))
                       .bytes()},
      {"rle4_escapes.bmp",
       withPixels(sized(40, 7, 2, 4, 2), {0, 5, 0x12, 0x34, 0x50, 0, 0, 2, 1, 1, 2, 0x9A, 0, 1})
           .bytes()},
  };
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_bmp_seeds <folder>\n");
    return 2;
  }
  // The folder must exist already. The first file that fails ends the run, and those written
  // before it stay.
  for (const auto& seed : seeds()) {
    const std::string path = std::string(argv[1]) + "/" + seed.first;
    // Binary mode keeps bytes of value 10 from being expanded on platforms that translate line
    // ends.
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr ||
        std::fwrite(seed.second.data(), 1, seed.second.size(), out) != seed.second.size()) {
      std::fprintf(stderr, "%s: cannot write\n", path.c_str());
      return 1;
    }
    std::fclose(out);
  }
  return 0;
}
