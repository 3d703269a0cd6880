// Reads one BMP image from a stream into a new ExGiRasterImage.
#ifndef BMP_READER_H
#define BMP_READER_H

#include "OdGiRasterImage.h"
#include "OdStreamBuf.h"

// Reads the BMP that starts at the stream's current position. Gives null when the stream does not
// start with "BM", when expectedType is neither 0xFFFFFFFF nor "BMP ", or when the headers
// describe no readable image. A short read (code 46) of uncompressed pixel rows gives the image
// with the rows that arrived and every other pixel byte 0; every other stream error passes to the
// caller.
OdGiRasterImagePtr readBmpImage(OdStreamBuf* pStream, OdUInt32 expectedType);

#endif  // BMP_READER_H
