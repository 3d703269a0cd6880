#include "BmpRunLengthDecoder.h"

#include "BmpDataCursor.h"
#include "BmpFormat.h"

#include <cstring>

namespace {
// Positions are kept in 64 bits: deltas and long runs move them past the image without bound,
// and the tests below must never see a wrapped value. Rows stop counting at the height: nothing
// is stored from there on, and y x row length then cannot overflow.
inline OdUInt64 rowsDown(OdUInt64 y, OdUInt64 count, OdUInt64 height) {
  return y + count < height ? y + count : height;
}

// RLE8: one byte per pixel; the column stops at the row length.
class Rle8Decoder {
 public:
  Rle8Decoder(OdUInt8* pPixels, OdUInt32 rowLength, OdUInt32 height)
      : m_pPixels(pPixels), m_rowLength(rowLength), m_height(height) {}

  void run(BmpDataCursor& in) {
    for (;;) {
      const OdUInt8 count = in.next();
      if (count != 0) {
        fill(count, in.next());
        continue;
      }
      const OdUInt8 escape = in.next();
      if (escape == bmp::kRleEndOfBitmap) return;
      if (escape == bmp::kRleEndOfLine) {
        m_y = rowsDown(m_y, 1, m_height);
        m_x = 0;
      } else if (escape == bmp::kRleDelta) {
        m_x += in.next();
        m_y = rowsDown(m_y, in.next(), m_height);
      } else {
        literal(in, escape);
      }
    }
  }

 private:
  // Columns left in the current row.
  OdUInt64 room() const { return m_x < m_rowLength ? m_rowLength - m_x : 0; }
  OdUInt8* at() const { return m_pPixels + m_y * m_rowLength + m_x; }

  // An encoded run: the part past the row end is dropped and the column stays at the row end.
  void fill(OdUInt32 count, OdUInt8 value) {
    const OdUInt64 n = count < room() ? count : room();
    if (m_y < m_height && n != 0) std::memset(at(), value, size_t(n));
    m_x += n;
  }

  // An absolute run of count bytes, padded to a 16-bit boundary.
  void literal(BmpDataCursor& in, OdUInt32 count) {
    const OdUInt64 stored = m_y < m_height ? (count < room() ? count : room()) : 0;
    if (stored != 0) in.read(at(), stored);
    in.skip(count - stored + (count & 1));
    m_x += count;
  }

  OdUInt8* const m_pPixels;
  const OdUInt64 m_rowLength;
  const OdUInt64 m_height;
  OdUInt64 m_x = 0;
  OdUInt64 m_y = 0;
};

// RLE4: two pixels per byte, high half first. The pixel position runs on past the row end into
// the next row's bytes; only the end of the whole pixel array stops storing.
class Rle4Decoder {
 public:
  Rle4Decoder(OdUInt8* pPixels, OdUInt32 rowLength, OdUInt32 height)
      : m_pPixels(pPixels),
        m_rowLength(rowLength),
        m_height(height),
        m_total(OdUInt64(rowLength) * height) {}

  void run(BmpDataCursor& in) {
    for (;;) {
      const OdUInt8 count = in.next();
      if (count != 0) {
        const OdUInt8 colours = in.next();
        for (OdUInt32 k = 0; k < count; ++k) put(k & 1 ? colours & 0x0F : colours >> 4);
        continue;
      }
      const OdUInt8 escape = in.next();
      if (escape == bmp::kRleEndOfBitmap) return;
      if (escape == bmp::kRleEndOfLine) {
        m_y = rowsDown(m_y, 1, m_height);
        m_pixel = 0;
      } else if (escape == bmp::kRleDelta) {
        m_pixel += in.next();
        m_y = rowsDown(m_y, in.next(), m_height);
      } else {
        literal(in, escape);
      }
    }
  }

 private:
  // Stores one pixel at the current position and moves on: an even position starts its byte
  // (low half 0), an odd one is combined into the low half.
  void put(OdUInt8 value) {
    const OdUInt64 offset = m_y * m_rowLength + m_pixel / 2;
    if (offset < m_total) {
      OdUInt8& byte = m_pPixels[offset];
      byte = (m_pixel & 1) ? OdUInt8(byte | value) : OdUInt8(value << 4);
    }
    ++m_pixel;
  }

  // An absolute run of count pixels in (count + 1) / 2 bytes, padded to a 16-bit boundary.
  void literal(BmpDataCursor& in, OdUInt32 count) {
    const OdUInt32 bytes = (count + 1) / 2;
    for (OdUInt32 i = 0; i < bytes; ++i) {
      const OdUInt8 pair = in.next();
      put(pair >> 4);
      if (2 * i + 1 < count) put(pair & 0x0F);
    }
    if (bytes & 1) in.skip(1);
  }

  OdUInt8* const m_pPixels;
  const OdUInt64 m_rowLength;
  const OdUInt64 m_height;
  const OdUInt64 m_total;
  OdUInt64 m_pixel = 0;  // pixel position from the start of row m_y
  OdUInt64 m_y = 0;
};
}  // namespace

void decodeRunLength(OdStreamBuf& stream, OdUInt8* pPixels, OdUInt32 compression,
                     OdUInt32 rowLength, OdUInt32 height) {
  BmpDataCursor in(stream);
  if (compression == bmp::kCompressionRle8) {
    Rle8Decoder(pPixels, rowLength, height).run(in);
  } else if (compression == bmp::kCompressionRle4) {
    Rle4Decoder(pPixels, rowLength, height).run(in);
  } else {
    return;
  }
  in.finish();
}
