// SPDX-License-Identifier: Apache-2.0
#include "BmpRle8Decoder.h"

#include "BmpRunLengthCodes.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace {
#if defined(__SSE2__) || defined(_M_X64)
// The kWindow bytes at pLiteral, or the value kWindow times, chosen by a mask and not a branch.
inline void storeWindowBytes(OdUInt8* pTo, const OdUInt8* pLiteral, OdUInt8 value, bool encoded,
                             OdUInt32 window) {
  const __m128i splat = _mm_set1_epi8(char(value));
  const __m128i takeValue = _mm_set1_epi8(encoded ? char(-1) : char(0));
  for (OdUInt32 i = 0; i < window; i += 16) {
    const __m128i literal = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pLiteral + i));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(pTo + i),
        _mm_or_si128(_mm_and_si128(takeValue, splat), _mm_andnot_si128(takeValue, literal)));
  }
}
#else
inline void storeWindowBytes(OdUInt8* pTo, const OdUInt8* pLiteral, OdUInt8 value, bool encoded,
                             OdUInt32 window) {
  const OdUInt64 splat = 0x0101010101010101ull * value;
  const OdUInt64 takeValue = 0 - OdUInt64(encoded);
  for (OdUInt32 i = 0; i < window; i += 8) {
    OdUInt64 word;
    std::memcpy(&word, pLiteral + i, 8);
    word = (word & ~takeValue) | (splat & takeValue);
    std::memcpy(pTo + i, &word, 8);
  }
}
#endif
}  // namespace

void BmpRle8Decoder::storeWindow(OdUInt8* pTo, const OdUInt8* pLiteral, OdUInt8 value,
                                 bool encoded) {
  storeWindowBytes(pTo, pLiteral, value, encoded, kWindow);
}

BmpRle8Decoder::BmpRle8Decoder(OdUInt8* pPixels, OdUInt32 rowLength, OdUInt32 height)
    : BmpRunPosition(height), m_pPixels(pPixels), m_rowLength(rowLength) {}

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
  // Columns below windowRoom have a whole window before the row end.
  const OdUInt64 windowRoom = m_rowLength >= kWindow ? m_rowLength - kWindow + 1 : 0;
  // The column and the row's start in locals: the stores below could otherwise alias them.
  OdUInt64 x = m_x;
  OdUInt64 junkEnd = m_junkEnd;
  OdUInt8* pRow = m_y < m_height ? m_pPixels + m_y * m_rowLength : nullptr;
  bool ended = false;
  while (p <= pLast) {
    const OdUInt32 count = p[0];
    const OdUInt32 second = p[1];
    p += 2;
    // Encoded and absolute runs are told apart by masks, not branches: in real data they follow
    // one another in no order that a branch predictor could learn.
    const OdUInt32 literalMask = 0u - OdUInt32(count == 0);
    const OdUInt32 n = count | (second & literalMask);
    const bool run = ((count << 8) | second) >= bmp::kRleFirstAbsolute;
    if (run && n <= kWindow && x < windowRoom && pRow != nullptr) {
      storeWindow(pRow + x, p, OdUInt8(second), ~literalMask != 0);
      junkEnd = x + kWindow;
      x += n;
      p += (second + (second & 1)) & literalMask;
      continue;
    }
    // A long run, a run at the row end or past the height, or an escape.
    m_x = x;
    m_junkEnd = junkEnd;
    clearJunk();
    if (count != 0) {
      fill(count, OdUInt8(second));
    } else if (second >= bmp::kRleFirstAbsolute) {
      const OdUInt64 stored = storable(second);
      if (stored != 0) std::memcpy(at(), p, size_t(stored));
      m_x += second;
      p += second + (second & 1);
    } else if (second == bmp::kRleEndOfLine) {
      endOfLine();
    } else if (second == bmp::kRleDelta) {
      delta(p[0], p[1]);
      p += 2;
    } else {
      ended = true;
      break;
    }
    x = m_x;
    junkEnd = 0;
    pRow = m_y < m_height ? m_pPixels + m_y * m_rowLength : nullptr;
  }
  m_x = x;
  m_junkEnd = junkEnd;
  clearJunk();
  in.advanceTo(p);
  return ended;
}

void BmpRle8Decoder::fill(OdUInt32 count, OdUInt8 value) {
  const OdUInt64 room = m_x < m_rowLength ? m_rowLength - m_x : 0;
  const OdUInt64 n = count < room ? count : room;
  if (n != 0 && m_y < m_height) std::memset(at(), value, size_t(n));
  m_x += n;
}

// count bytes, padded to a 16-bit boundary.
void BmpRle8Decoder::absoluteRun(OdUInt32 count, BmpDataCursor& in) {
  const OdUInt64 n = storable(count);
  if (n != 0) in.read(at(), n);
  in.skip(count - n + (count & 1));
  m_x += count;
}
