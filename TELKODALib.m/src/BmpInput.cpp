// SPDX-License-Identifier: Apache-2.0
#include "BmpInput.h"

#include <climits>
#include <cstring>

namespace {
// Room for `needed` bytes in bytes, growing geometrically so that piecewise appends stay linear.
void reserveFor(OdBinaryData& bytes, OdUInt64 needed) {
  if (needed > UINT_MAX) throw OdError(eOutOfMemory);  // no array holds them
  if (needed <= bytes.physicalLength()) return;
  OdUInt64 grown = OdUInt64(bytes.physicalLength()) * 2;
  if (grown < needed) grown = needed;
  if (grown > UINT_MAX) grown = UINT_MAX;
  bytes.reserve(OdUInt32(grown));
}

OdUInt32 pieceOf(OdUInt64 count, OdUInt32 piece) {
  return count < piece ? OdUInt32(count) : piece;
}
}  // namespace

BmpInput::BmpInput(OdStreamBuf& stream) : m_stream(stream) {
  try {
    m_length = m_stream.length();
    m_lengthKnown = true;
  } catch (...) {
    // A stream without a length, whatever it raises: what is there is found out by reading.
  }
}

OdUInt64 BmpInput::bytesShown() {
  if (!m_lengthKnown) return heldAhead();
  const OdUInt64 here = m_stream.tell();
  return heldAhead() + (here < m_length ? m_length - here : 0);
}

bool BmpInput::holds(OdUInt64 count) {
  if (m_lengthKnown) return lengthShows(count);
  try {
    readAhead(count);
    return true;
  } catch (const OdError_FileException& e) {
    if (e.code() != eEndOfFile) throw;
    return false;
  }
}

void BmpInput::require(OdUInt64 count) {
  if (!m_lengthKnown) {
    readAhead(count);
    return;
  }
  if (lengthShows(count)) return;
  // Too short: reading what is left and one byte more raises the stream's own error, and no
  // memory has been taken for count.
  const OdUInt64 here = m_stream.tell();
  skip(here < m_length ? m_length - here : 0);
  m_stream.getByte();
}

void BmpInput::readAhead(OdUInt64 count) {
  while (heldAhead() < count) {
    const OdUInt32 at = m_ahead.size();
    const OdUInt32 piece = pieceOf(count - heldAhead(), kPiece);
    reserveFor(m_ahead, OdUInt64(at) + piece);
    m_ahead.resizeForOverwrite(at + piece);
    try {
      m_stream.getBytes(m_ahead.asArrayPtr() + at, piece);
    } catch (...) {
      m_ahead.resize(at);  // what a failed request left there is not data
      throw;
    }
  }
}

void BmpInput::read(OdUInt8* pDest, OdUInt64 count) {
  if (heldAhead() != 0) {
    const OdUInt64 n = count < heldAhead() ? count : heldAhead();
    std::memcpy(pDest, m_ahead.getPtr() + m_aheadUsed, size_t(n));
    m_aheadUsed += OdUInt32(n);
    pDest += n;
    count -= n;
    if (heldAhead() == 0) {
      m_ahead = OdBinaryData();  // the memory goes with the last byte read
      m_aheadUsed = 0;
    }
  }
  while (count != 0) {
    const OdUInt32 n = pieceOf(count, UINT_MAX);
    m_stream.getBytes(pDest, n);
    pDest += n;
    count -= n;
  }
}

void BmpInput::append(OdBinaryData& bytes, OdUInt64 count) {
  while (count != 0) {
    const OdUInt32 at = bytes.size();
    const OdUInt32 piece = pieceOf(count, kPiece);
    reserveFor(bytes, OdUInt64(at) + piece);
    bytes.resizeForOverwrite(at + piece);
    try {
      read(bytes.asArrayPtr() + at, piece);
    } catch (...) {
      bytes.resize(at);
      throw;
    }
    count -= piece;
  }
}

void BmpInput::skip(OdUInt64 count) {
  if (count == 0) return;
  OdBinaryData scratch;
  scratch.resizeForOverwrite(pieceOf(count, kPiece));
  while (count != 0) {
    const OdUInt32 piece = pieceOf(count, kPiece);
    read(scratch.asArrayPtr(), piece);
    count -= piece;
  }
}

OdBinaryData BmpInput::takeReadAhead() {
  OdBinaryData rest;
  if (heldAhead() != 0) {
    if (m_aheadUsed == 0) {
      rest = m_ahead;
    } else {
      rest.resizeForOverwrite(OdUInt32(heldAhead()));
      std::memcpy(rest.asArrayPtr(), m_ahead.getPtr() + m_aheadUsed, heldAhead());
    }
  }
  m_ahead = OdBinaryData();
  m_aheadUsed = 0;
  return rest;
}
