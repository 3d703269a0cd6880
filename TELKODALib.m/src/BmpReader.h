// SPDX-License-Identifier: Apache-2.0
// Reads one BMP image from a stream into a new ExGiRasterImage.
#ifndef BMP_READER_H
#define BMP_READER_H

#include "OdGiRasterImage.h"
#include "OdStreamBuf.h"

// Reads the BMP that starts at the stream's current position. Gives null when the stream does not
// start with "BM", when expectedType is neither 0xFFFFFFFF nor "BMP ", or when the headers
// describe no readable image. A short read (code 46) of uncompressed pixel rows gives the image
// with every row that arrived whole before it, what the stream delivered of the row it cut, and
// every other pixel byte 0; every other stream error passes to the caller.
//
// The stream is asked only for its position, reads of n bytes and reads of one byte; its length
// and moves, where they work, make no difference to the image, the error or where the stream is
// left: right after the last byte of the image's data. (The one exception: for a claim beyond the
// floor of BmpFormat.h, a stream without length is read ahead to see that the data backs it; a
// claim it does not back gives no image, and where the bytes read ahead reach past the data and
// the stream cannot move back, the stream stands after them.)
OdGiRasterImagePtr readBmpImage(OdStreamBuf* pStream, OdUInt32 expectedType);

#endif  // BMP_READER_H
