#include "BmpDataCursor.h"

#include <cstring>

BmpDataCursor::BmpDataCursor(OdStreamBuf& stream) : m_stream(stream) {}

void BmpDataCursor::refill() {
  const OdUInt64 position = m_stream.tell();
  const OdUInt64 length = m_stream.length();
  const OdUInt64 available = length > position ? length - position : 0;
  const OdUInt32 count = available == 0           ? 1
                         : available < kChunkSize ? OdUInt32(available)
                                                  : kChunkSize;
  if (m_buffer.size() < count) m_buffer.resizeForOverwrite(count);  // small data, small buffer
  OdUInt8* pBuffer = m_buffer.asArrayPtr();
  if (available == 0) {
    // Raises the stream's end-of-data error, or gives a byte the length did not announce.
    pBuffer[0] = m_stream.getByte();
  } else {
    m_stream.getBytes(pBuffer, count);
  }
  m_pCur = pBuffer;
  m_pEnd = pBuffer + count;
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
  const OdInt64 unused = OdInt64(m_pEnd - m_pCur);
  if (unused > 0) m_stream.seek(-unused, OdDb::kSeekFromCurrent);
  m_pCur = m_pEnd = nullptr;
}
