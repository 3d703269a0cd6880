#include "BmpDataCursor.h"

#include "BmpStreamProbe.h"

#include <cstring>

BmpDataCursor::BmpDataCursor(OdStreamBuf& stream) : m_stream(stream) {
  m_endPosition = m_stream.tell();
  const BmpStreamProbe probe(m_stream);
  m_lengthKnown = probe.lengthKnown();
  m_length = probe.length();
  // Small data, small buffer; room for a look-ahead in any case.
  OdUInt64 capacity = kChunkSize;
  if (m_lengthKnown && m_length > m_endPosition && m_length - m_endPosition < capacity)
    capacity = m_length - m_endPosition;
  if (capacity < kMaxLookAhead) capacity = kMaxLookAhead;
  m_buffer.resizeForOverwrite(OdUInt32(capacity));
  m_pCur = m_pEnd = m_buffer.getPtr();
}

OdUInt32 BmpDataCursor::fetch(OdUInt8* pTo, OdUInt32 count) {
  if (count == 0 || m_byteByByte) return 0;
  if (m_lengthKnown) {
    const OdUInt64 held = m_length > m_endPosition ? m_length - m_endPosition : 0;
    if (held < count) count = OdUInt32(held);
    if (count != 0) m_stream.getBytes(pTo, count);
    return count;
  }
  try {
    m_stream.getBytes(pTo, count);
    return count;
  } catch (const OdError_FileException& e) {
    if (e.code() != eEndOfFile) throw;
  }
  m_stream.seek(OdInt64(m_endPosition), OdDb::kSeekFromStart);
  m_byteByByte = true;
  return 0;
}

void BmpDataCursor::refill() {
  OdUInt8* pBuffer = m_buffer.asArrayPtr();
  OdUInt32 count = fetch(pBuffer, m_buffer.size());
  if (count == 0) {
    // Raises the stream's end-of-data error, or gives a byte the length did not announce.
    pBuffer[0] = m_stream.getByte();
    count = 1;
  }
  m_endPosition += count;
  m_pCur = pBuffer;
  m_pEnd = pBuffer + count;
}

bool BmpDataCursor::ensure(OdUInt32 count) {
  OdUInt32 held = OdUInt32(m_pEnd - m_pCur);
  if (held >= count) return true;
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

void BmpDataCursor::read(OdUInt8* pDest, OdUInt64 count) {
  while (count > 0) {
    if (m_pCur == m_pEnd) refill();
    const OdUInt64 held = OdUInt64(m_pEnd - m_pCur);
    const OdUInt64 n = count < held ? count : held;
    std::memcpy(pDest, m_pCur, size_t(n));
    m_pCur += n;
    pDest += n;
    count -= n;
  }
}

void BmpDataCursor::skip(OdUInt64 count) {
  while (count > 0) {
    if (m_pCur == m_pEnd) refill();
    const OdUInt64 held = OdUInt64(m_pEnd - m_pCur);
    const OdUInt64 n = count < held ? count : held;
    m_pCur += n;
    count -= n;
  }
}

void BmpDataCursor::finish() {
  const OdUInt64 consumed = m_endPosition - OdUInt64(m_pEnd - m_pCur);
  m_stream.seek(OdInt64(consumed), OdDb::kSeekFromStart);
  m_pCur = m_pEnd = m_buffer.getPtr();
}
