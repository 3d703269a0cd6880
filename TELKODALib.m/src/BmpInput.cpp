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
  // Whatever length() or seek raises: what is there is found out by reading.
  try {
    moveTo(m_stream.tell());  // a move to where it stands changes nothing when it works
    m_movesBack = true;
  } catch (...) {
  }
  if (!m_movesBack) return;
  try {
    m_length = m_stream.length();
    m_lengthHinted = true;
  } catch (...) {
  }
}

OdUInt64 BmpInput::bytesShown() {
  if (!m_lengthHinted) return heldAhead();
  const OdUInt64 here = m_stream.tell();
  return heldAhead() + (here < m_length ? m_length - here : 0);
}

bool BmpInput::lengthConfirms(OdUInt64 count) {
  if (heldAhead() >= count) return true;
  // A length that shows too little stays a hint: it only makes the reader ask for less at once.
  if (!m_lengthHinted || bytesShown() < count) return false;
  const OdUInt64 here = m_stream.tell();
  try {
    moveTo(here + (count - heldAhead()) - 1);
    m_stream.getByte();
    moveTo(here);
    return true;
  } catch (const OdError&) {
    // Not there, or the stream would not move that far: reading tells.
  }
  dropLength();
  moveTo(here);
  return false;
}

bool BmpInput::holds(OdUInt64 count) {
  if (lengthConfirms(count)) return true;
  try {
    readAhead(count);
    return true;
  } catch (const OdError_FileException& e) {
    if (e.code() != eEndOfFile) throw;
    return false;
  }
}

void BmpInput::require(OdUInt64 count) {
  if (!lengthConfirms(count)) readAhead(count);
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

bool BmpInput::readShown(OdUInt8* pDest, OdUInt64 count) {
  if (heldAhead() >= count) {
    read(pDest, count);
    return true;
  }
  if (!m_lengthHinted) return false;
  // Kept to undo the request: where the stream stood, and the bytes read ahead that it takes.
  const OdUInt64 here = m_stream.tell();
  const OdBinaryData ahead = m_ahead;
  const OdUInt32 aheadUsed = m_aheadUsed;
  try {
    read(pDest, count);
    return true;
  } catch (const OdError_FileException& e) {
    if (e.code() != eEndOfFile) throw;
  }
  // The length promised more than the stream holds: undone, as if never asked.
  dropLength();
  moveTo(here);
  m_ahead = ahead;
  m_aheadUsed = aheadUsed;
  return false;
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
