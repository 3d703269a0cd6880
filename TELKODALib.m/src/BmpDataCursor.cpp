// SPDX-License-Identifier: Apache-2.0
#include "BmpDataCursor.h"

#include <cstring>

BmpDataCursor::BmpDataCursor(BmpInput& input)
    : m_input(input), m_stream(input.stream()), m_canMoveBack(input.movesBack()) {
  m_buffer = m_input.takeReadAhead();
  const OdUInt32 taken = m_buffer.size();
  m_endPosition = m_stream.tell();
  m_dataStart = m_endPosition - taken;
  // Small data, small buffer; room for a look-ahead in any case.
  OdUInt64 capacity = m_canMoveBack ? kChunkSize : 1;
  if (m_canMoveBack && m_input.lengthHinted() && m_input.bytesShown() < capacity)
    capacity = m_input.bytesShown();
  if (capacity < kMaxLookAhead) capacity = kMaxLookAhead;
  if (capacity < taken) capacity = taken;
  m_buffer.resizeForOverwrite(OdUInt32(capacity));  // bytes past `taken` are written before use
  m_pCur = m_buffer.getPtr();
  m_pEnd = m_pCur + taken;
}

OdUInt32 BmpDataCursor::fetch(OdUInt8* pTo, OdUInt32 count) {
  if (count == 0 || m_byteByByte || !m_canMoveBack) return 0;
  if (m_input.lengthHinted()) {
    // No more than the length shows; where it shows nothing, the codes go a request at a time.
    const OdUInt64 shown = m_input.bytesShown();
    if (shown < count) count = OdUInt32(shown);
    if (count == 0) return 0;
  }
  try {
    m_stream.getBytes(pTo, count);
    return count;
  } catch (const OdError_FileException& e) {
    if (e.code() != eEndOfFile) throw;
  }
  // The data ends within the chunk (or the length promised more than the stream holds): back to
  // where the chunk began, and the rest a code at a time.
  m_input.dropLength();
  m_stream.seek(OdInt64(m_endPosition), OdDb::kSeekFromStart);
  m_byteByByte = true;
  return 0;
}

void BmpDataCursor::refill() {
  OdUInt8* pBuffer = m_buffer.asArrayPtr();
  OdUInt32 count = fetch(pBuffer, m_buffer.size());
  if (count == 0) {
    // Every run-length code is a whole number of 16-bit units from the data's start, so at an
    // even distance from it the next two bytes both belong to the data. Raises the stream's
    // end-of-data error, or gives bytes that the length did not announce.
    if ((m_endPosition - m_dataStart) % 2 == 0) {
      m_stream.getBytes(pBuffer, 2);
      count = 2;
    } else {
      pBuffer[0] = m_stream.getByte();
      count = 1;
    }
  }
  m_endPosition += count;
  m_pCur = pBuffer;
  m_pEnd = pBuffer + count;
}

bool BmpDataCursor::ensure(OdUInt32 count) {
  OdUInt32 held = OdUInt32(m_pEnd - m_pCur);
  if (held >= count) return true;
  if (!m_canMoveBack || m_byteByByte) return false;
  // Moves the bytes not yet used to the front and fills up behind them.
  OdUInt8* pBuffer = m_buffer.asArrayPtr();
  if (held != 0) std::memmove(pBuffer, m_pCur, held);
  const OdUInt32 added = fetch(pBuffer + held, m_buffer.size() - held);
  m_endPosition += added;
  held += added;
  m_pCur = pBuffer;
  m_pEnd = pBuffer + held;
  return held >= count;
}

OdUInt64 BmpDataCursor::takeHeld(OdUInt8* pDest, OdUInt64 count) {
  const OdUInt64 held = OdUInt64(m_pEnd - m_pCur);
  const OdUInt64 n = count < held ? count : held;
  if (pDest != nullptr) std::memcpy(pDest, m_pCur, size_t(n));
  m_pCur += n;
  return n;
}

void BmpDataCursor::read(OdUInt8* pDest, OdUInt64 count) {
  for (;;) {
    const OdUInt64 n = takeHeld(pDest, count);
    pDest += n;
    count -= n;
    if (count == 0) return;
    if (!chunked()) {
      // Exactly the bytes asked for, in one request: nothing is read past them.
      m_input.read(pDest, count);
      m_endPosition += count;
      return;
    }
    refill();
  }
}

void BmpDataCursor::skip(OdUInt64 count) {
  for (;;) {
    count -= takeHeld(nullptr, count);
    if (count == 0) return;
    if (!chunked()) {
      m_input.skip(count);
      m_endPosition += count;
      return;
    }
    refill();
  }
}

void BmpDataCursor::finish() {
  if (m_pCur != m_pEnd && m_canMoveBack) {
    const OdUInt64 consumed = m_endPosition - OdUInt64(m_pEnd - m_pCur);
    try {
      m_stream.seek(OdInt64(consumed), OdDb::kSeekFromStart);
    } catch (const OdError&) {
      // The move only gives bytes back; a stream that moves only within what it buffers (a pipe
      // through the file stream) keeps its position, as one without moves does.
    }
  }
  // A stream that cannot move back has been read past the data only where the input read ahead
  // to see whether a claim is backed; those bytes are gone with the stream's position.
  m_pCur = m_pEnd = m_buffer.getPtr();
}
