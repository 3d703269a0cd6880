// SPDX-License-Identifier: Apache-2.0
// Run-length encoded BMP pixel data (RLE8, RLE4 and the OS/2 RLE24).
#ifndef BMP_RUN_LENGTH_DECODER_H
#define BMP_RUN_LENGTH_DECODER_H

#include "BmpFormat.h"
#include "BmpInput.h"

// Reads run-length data from the input's current position up to and including the end-of-bitmap
// escape, and stores it into pPixels, which holds rowLength x height bytes (row 0 first) of
// pixels width to a row. encoding is kRle8, kRle4 or kRle24; any other decodes nothing.
//
// RLE8 stores a byte only inside its row; RLE4 lets a run flow on into the next row's bytes and
// stores a pixel anywhere inside the pixel bytes; RLE24 stores the pixels of the image's width
// only. pPixels must hold zeros: bytes that the data does not reach (deltas, early end of line or
// bitmap) stay 0, and RLE8 writes short runs as whole windows whose junk past the run it zeroes
// again where no later run overwrites it. Data that ends before the end-of-bitmap escape
// makes the stream raise its error, which passes to the caller. The stream is left right after
// the last byte of the run-length data (see BmpDataCursor for the one exception).
void decodeRunLength(BmpInput& input, OdUInt8* pPixels, bmp::PixelEncoding encoding,
                     OdUInt32 rowLength, OdUInt32 width, OdUInt32 height);

#endif  // BMP_RUN_LENGTH_DECODER_H
