// SPDX-License-Identifier: Apache-2.0
// The code structure that RLE8, RLE4 and RLE24 share: a count byte n > 0 and one value (n pixels
// of it), or a 0 and an escape: end of line, end of bitmap, a delta (dx, dy), or an absolute run
// of that many literal pixels, padded to a 16-bit boundary.
#ifndef BMP_RUN_LENGTH_CODES_H
#define BMP_RUN_LENGTH_CODES_H

#include "BmpDataCursor.h"
#include "BmpFormat.h"

namespace bmp {

// Decodes one code through the decoder's encodedRun(count, in), endOfLine(), delta(dx, dy) and
// absoluteRun(count, in); gives true at the end of the bitmap.
template <class Decoder>
bool decodeRunLengthCode(BmpDataCursor& in, Decoder& decoder) {
  const OdUInt8 count = in.next();
  if (count != 0) {
    decoder.encodedRun(count, in);
    return false;
  }
  const OdUInt8 escape = in.next();
  if (escape == kRleEndOfBitmap) return true;
  if (escape == kRleEndOfLine) {
    decoder.endOfLine();
  } else if (escape == kRleDelta) {
    const OdUInt8 dx = in.next();
    decoder.delta(dx, in.next());
  } else {
    decoder.absoluteRun(escape, in);
  }
  return false;
}

// Decodes codes up to and including the end of the bitmap.
template <class Decoder>
void decodeRunLengthCodes(BmpDataCursor& in, Decoder& decoder) {
  while (!decodeRunLengthCode(in, decoder)) {
  }
}

}  // namespace bmp

#endif  // BMP_RUN_LENGTH_CODES_H
