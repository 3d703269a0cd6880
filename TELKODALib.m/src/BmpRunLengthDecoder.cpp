// SPDX-License-Identifier: Apache-2.0
#include "BmpRunLengthDecoder.h"

#include "BmpDataCursor.h"
#include "BmpRle24Decoder.h"
#include "BmpRle4Decoder.h"
#include "BmpRle8Decoder.h"

// Picks the decoder that matches the encoding and runs it over one cursor on the input; the
// decoder is a temporary that lives only for its decode call.
void decodeRunLength(BmpInput& input, OdUInt8* pPixels, bmp::PixelEncoding encoding,
                     OdUInt32 rowLength, OdUInt32 width, OdUInt32 height) {
  BmpDataCursor in(input);
  switch (encoding) {
    case bmp::PixelEncoding::kRle8:
      BmpRle8Decoder(pPixels, rowLength, height).decode(in);
      break;
    case bmp::PixelEncoding::kRle4:
      BmpRle4Decoder(pPixels, rowLength, height).decode(in);
      break;
    case bmp::PixelEncoding::kRle24:
      BmpRle24Decoder(pPixels, rowLength, width, height).decode(in);
      break;
    default:
      return;
  }
  // Reached only when decode returns normally: an error raised while decoding skips this call, and
  // so does an encoding without a decoder.
  in.finish();
}
