// Uncompressed top-down rows read into a bottom-row-first image.
//
// The file's first row is the image's last. Whole blocks of file rows are read in one request
// each, straight into the image rows they belong to (those rows are contiguous, in the reverse
// order), and the rows of the block are then turned over in place while the block is still in
// the cache. Large requests pass a file stream's buffer; one small request per row would not.
#ifndef BMP_TOP_DOWN_ROWS_H
#define BMP_TOP_DOWN_ROWS_H

#include "OdStreamBuf.h"

class BmpTopDownRows {
 public:
  // Reads height rows of rowLength bytes into pPixels (row 0 the bottom row). A short read
  // (code 46) keeps the rows read before it in place and the first bytes of the row it cut; the
  // bytes that did not arrive keep what they held (0 in a new image). Other errors pass.
  static void read(OdStreamBuf& stream, OdUInt8* pPixels, OdUInt32 rowLength, OdUInt32 height);

 private:
  // Swaps the order of `rows` rows of rowLength bytes at pBlock, through one row at pHeld.
  static void turnOver(OdUInt8* pBlock, OdUInt32 rowLength, OdUInt32 rows, OdUInt8* pHeld);
};

#endif  // BMP_TOP_DOWN_ROWS_H
