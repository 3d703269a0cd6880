#include "BmpTopDownRows.h"

#include <cstring>

namespace {
// Bytes of rows read per request: whole rows of at least 64 KiB, so that a file stream reads them
// straight into the image past its buffer of that size, and few enough to be turned over while
// they are in the cache.
const OdUInt32 kBlockBytes = 128 * 1024;
}  // namespace

void BmpTopDownRows::turnOver(OdUInt8* pBlock, OdUInt32 rowLength, OdUInt32 rows, OdUInt8* pHeld) {
  for (OdUInt32 lo = 0, hi = rows - 1; lo < hi; ++lo, --hi) {
    OdUInt8* pLow = pBlock + OdUInt64(lo) * rowLength;
    OdUInt8* pHigh = pBlock + OdUInt64(hi) * rowLength;
    std::memcpy(pHeld, pLow, rowLength);
    std::memcpy(pLow, pHigh, rowLength);
    std::memcpy(pHigh, pHeld, rowLength);
  }
}

void BmpTopDownRows::read(OdStreamBuf& stream, OdUInt8* pPixels, OdUInt32 rowLength,
                          OdUInt32 height) {
  if (rowLength == 0) return;
  const OdUInt32 blockRows = rowLength >= kBlockBytes / 2 ? 1 : kBlockBytes / rowLength;
  OdBinaryData held;  // one row, while two change places
  if (blockRows > 1) held.resizeForOverwrite(rowLength);
  for (OdUInt32 done = 0; done < height;) {
    const OdUInt32 rows = height - done < blockRows ? height - done : blockRows;
    // File rows done .. done + rows - 1 are image rows height - done - 1 down to height - done -
    // rows.
    OdUInt8* pBlock = pPixels + OdUInt64(height - done - rows) * rowLength;
    try {
      stream.getBytes(pBlock, rows * rowLength);
    } catch (const OdError_FileException& e) {
      if (e.code() != eEndOfFile) throw;
      // What arrived lies at the front of the block in file order, the rest of the block as it
      // was; turned over like a whole block, the rows that arrived land in their places.
      if (rows > 1) turnOver(pBlock, rowLength, rows, held.asArrayPtr());
      return;
    }
    if (rows > 1) turnOver(pBlock, rowLength, rows, held.asArrayPtr());
    done += rows;
  }
}
