// SPDX-License-Identifier: Apache-2.0
#include "BmpUncompressedRows.h"

#include <cstring>

namespace {
// Bytes of top-down rows read per request: whole rows of at least 64 KiB, so that a file stream
// reads them straight into the image past its buffer of that size, and few enough to be turned
// over while they are in the cache.
const OdUInt32 kTopDownBlockBytes = 128 * 1024;
}  // namespace

void BmpUncompressedRows::turnOver(OdUInt8* pBlock, OdUInt32 rowLength, OdUInt32 rows,
                                   OdUInt8* pHeld) {
  for (OdUInt32 lo = 0, hi = rows - 1; lo < hi; ++lo, --hi) {
    OdUInt8* pLow = pBlock + OdUInt64(lo) * rowLength;
    OdUInt8* pHigh = pBlock + OdUInt64(hi) * rowLength;
    std::memcpy(pHeld, pLow, rowLength);
    std::memcpy(pLow, pHigh, rowLength);
    std::memcpy(pHigh, pHeld, rowLength);
  }
}

void BmpUncompressedRows::read(BmpInput& input, OdUInt8* pPixels, OdUInt32 rowLength,
                               OdUInt32 height, bool topDown) {
  if (rowLength == 0) return;
  OdUInt32 blockRows = height;
  if (topDown) blockRows = rowLength >= kTopDownBlockBytes / 2 ? 1 : kTopDownBlockBytes / rowLength;
  OdBinaryData held;  // one row, while two change places
  for (OdUInt32 done = 0; done < height;) {
    OdUInt32 rows = height - done < blockRows ? height - done : blockRows;
    const OdUInt64 shownRows = input.bytesShown() / rowLength;
    if (shownRows < rows) rows = shownRows > 1 ? OdUInt32(shownRows) : 1;
    if (rows > 1) {
      // Bottom-up, file rows done .. done + rows - 1 are the image rows of those numbers;
      // top-down they are image rows height - done - 1 down to height - done - rows.
      OdUInt8* pBlock = pPixels + OdUInt64(topDown ? height - done - rows : done) * rowLength;
      const OdUInt64 blockBytes = OdUInt64(rows) * rowLength;
      if (input.readShown(pBlock, blockBytes)) {
        if (topDown) {
          if (held.isEmpty()) held.resizeForOverwrite(rowLength);
          turnOver(pBlock, rowLength, rows, held.asArrayPtr());
        }
        done += rows;
        continue;
      }
      // Not all there after all: the block's rows go one a request. Top-down, what the request
      // delivered lies in the wrong rows and is zeroed again; bottom-up it lies where the rows
      // read again put it (and the bytes after it are untouched, so no page is made to exist).
      if (topDown) std::memset(pBlock, 0, size_t(blockBytes));
    }
    OdUInt8* pRow = pPixels + OdUInt64(topDown ? height - done - 1 : done) * rowLength;
    try {
      input.read(pRow, rowLength);
    } catch (const OdError_FileException& e) {
      if (e.code() != eEndOfFile) throw;
      return;  // what arrived of the row is in place
    }
    ++done;
  }
}
