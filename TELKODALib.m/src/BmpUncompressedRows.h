// SPDX-License-Identifier: Apache-2.0
// Uncompressed rows read into a bottom-row-first image, from a bottom-up or a top-down file.
//
// Rows go in whole blocks, one request a block, only where the stream's length shows that the
// whole block is there; otherwise one request per row. A stream may deliver nothing of a request
// that it cannot satisfy before it raises, so a block read would lose the whole rows before a
// cut; a row read loses at most the row that the cut falls in. Where a block that the length
// showed is not all there (a file cut after the stream took its length), the request is undone
// (BmpInput::readShown) and its rows go one a request: the length decides only how much is asked
// for at once, never which rows an image keeps.
//
// Bottom-up rows lie in the image in file order, so a block is all the rows the length shows, in
// one request. Top-down rows lie in the reverse order: a block of them (up to 128 KiB) is read
// straight into the image rows it belongs to, which are contiguous, and turned over in place
// while it is still in the cache. Large requests pass a file stream's buffer; one small request
// per row would not.
#ifndef BMP_UNCOMPRESSED_ROWS_H
#define BMP_UNCOMPRESSED_ROWS_H

#include "BmpInput.h"

class BmpUncompressedRows {
 public:
  // Reads height rows of rowLength bytes into pPixels (row 0 the bottom row). A short read
  // (code 46) keeps every row read before it in place, and of the row it cut what the stream
  // delivered; bytes that did not arrive keep what they held (0 in a new image). Other errors
  // pass.
  static void read(BmpInput& input, OdUInt8* pPixels, OdUInt32 rowLength, OdUInt32 height,
                   bool topDown);

 private:
  // Swaps the order of `rows` rows of rowLength bytes at pBlock, through one row at pHeld.
  static void turnOver(OdUInt8* pBlock, OdUInt32 rowLength, OdUInt32 rows, OdUInt8* pHeld);
};

#endif  // BMP_UNCOMPRESSED_ROWS_H
