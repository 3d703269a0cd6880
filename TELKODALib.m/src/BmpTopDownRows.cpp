#include "BmpTopDownRows.h"

#include <cstring>

namespace {
// Bytes of rows read per request: past a file stream's own buffer, and within the cache.
const OdUInt32 kBlockBytes = 512 * 1024;

void swapBytes(OdUInt8* pA, OdUInt8* pB, OdUInt32 count) {
  const OdUInt32 kStep = 32;
  OdUInt8 held[kStep];
  OdUInt32 i = 0;
  for (; i + kStep <= count; i += kStep) {
    std::memcpy(held, pA + i, kStep);
    std::memcpy(pA + i, pB + i, kStep);
    std::memcpy(pB + i, held, kStep);
  }
  for (; i < count; ++i) {
    const OdUInt8 byte = pA[i];
    pA[i] = pB[i];
    pB[i] = byte;
  }
}
}  // namespace

void BmpTopDownRows::turnOver(OdUInt8* pBlock, OdUInt32 rowLength, OdUInt32 rows) {
  for (OdUInt32 lo = 0, hi = rows - 1; lo < hi; ++lo, --hi)
    swapBytes(pBlock + OdUInt64(lo) * rowLength, pBlock + OdUInt64(hi) * rowLength, rowLength);
}

void BmpTopDownRows::read(OdStreamBuf& stream, OdUInt8* pPixels, OdUInt32 rowLength,
                          OdUInt32 height) {
  if (rowLength == 0) return;
  const OdUInt32 blockRows = rowLength >= kBlockBytes ? 1 : kBlockBytes / rowLength;
  for (OdUInt32 done = 0; done < height;) {
    const OdUInt32 rows = height - done < blockRows ? height - done : blockRows;
    // File rows done .. done + rows - 1 are image rows height - done - 1 down to height - done -
    // rows.
    OdUInt8* pBlock = pPixels + OdUInt64(height - done - rows) * rowLength;
    const OdUInt32 bytes = rows * rowLength;
    try {
      stream.getBytes(pBlock, bytes);
    } catch (const OdError_FileException& e) {
      if (e.code() != eEndOfFile) throw;
      // What arrived lies at the front of the block in file order, the rest of the block as it
      // was; turned over like a whole block, the rows that arrived land in their places.
      turnOver(pBlock, rowLength, rows);
      return;
    }
    turnOver(pBlock, rowLength, rows);
    done += rows;
  }
}
