#include "BmpRle8Decoder.h"

#include "BmpRunLengthCodes.h"

#include <cstring>

BmpRle8Decoder::BmpRle8Decoder(OdUInt8* pPixels, OdUInt32 rowLength, OdUInt32 height)
    : m_pPixels(pPixels), m_rowLength(rowLength), m_height(height) {}

void BmpRle8Decoder::decode(BmpDataCursor& in) {
  for (;;) {
    if (in.ensure(kLongestCode)) {
      if (decodeAtHand(in)) return;
    } else if (bmp::decodeRunLengthCode(in, *this)) {
      return;
    }
  }
}

bool BmpRle8Decoder::decodeAtHand(BmpDataCursor& in) {
  const OdUInt8* p = in.cur();
  const OdUInt8* const pLast = in.end() - kLongestCode;  // from here on a code may not be whole
  while (p <= pLast) {
    const OdUInt8 count = p[0];
    const OdUInt8 second = p[1];
    p += 2;
    if (count != 0) {
      fill(count, second);
    } else if (second >= bmp::kRleFirstAbsolute) {
      const OdUInt64 n = storable(second);
      if (n != 0) std::memcpy(at(), p, size_t(n));
      m_x += second;
      p += second + (second & 1);
    } else if (second == bmp::kRleEndOfLine) {
      endOfLine();
    } else if (second == bmp::kRleDelta) {
      delta(p[0], p[1]);
      p += 2;
    } else {
      in.advanceTo(p);
      return true;
    }
  }
  in.advanceTo(p);
  return false;
}

void BmpRle8Decoder::fill(OdUInt32 count, OdUInt8 value) {
  const OdUInt64 room = m_x < m_rowLength ? m_rowLength - m_x : 0;
  const OdUInt64 n = count < room ? count : room;
  if (n != 0 && m_y < m_height) std::memset(at(), value, size_t(n));
  m_x += n;
}

void BmpRle8Decoder::endOfLine() {
  m_y = bmp::rowsDown(m_y, 1, m_height);
  m_x = 0;
}

void BmpRle8Decoder::delta(OdUInt32 dx, OdUInt32 dy) {
  m_x += dx;
  m_y = bmp::rowsDown(m_y, dy, m_height);
}

// count bytes, padded to a 16-bit boundary.
void BmpRle8Decoder::absoluteRun(OdUInt32 count, BmpDataCursor& in) {
  const OdUInt64 n = storable(count);
  if (n != 0) in.read(at(), n);
  in.skip(count - n + (count & 1));
  m_x += count;
}
