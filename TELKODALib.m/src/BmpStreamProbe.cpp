#include "BmpStreamProbe.h"

BmpStreamProbe::BmpStreamProbe(OdStreamBuf& stream) : m_stream(stream) {
  try {
    m_length = m_stream.length();
    m_lengthKnown = true;
  } catch (const OdError&) {
    // A stream without a length: positions are probed instead.
  }
}

void BmpStreamProbe::readByteAt(OdUInt64 position) {
  const OdUInt64 back = m_stream.tell();
  m_stream.seek(OdInt64(position), OdDb::kSeekFromStart);
  try {
    m_stream.getByte();
  } catch (...) {
    m_stream.seek(OdInt64(back), OdDb::kSeekFromStart);
    throw;
  }
  m_stream.seek(OdInt64(back), OdDb::kSeekFromStart);
}

bool BmpStreamProbe::holds(OdUInt64 position) {
  if (m_lengthKnown) return position < m_length;
  try {
    readByteAt(position);
    return true;
  } catch (const OdError_FileException& e) {
    if (e.code() != eEndOfFile) throw;
    return false;
  }
}

void BmpStreamProbe::require(OdUInt64 position) {
  // With a known length only a missing byte is read, so that the stream raises its own error.
  if (!m_lengthKnown || position >= m_length) readByteAt(position);
}

void BmpStreamProbe::skipTo(OdUInt64 position) {
  const OdUInt64 here = m_stream.tell();
  if (position <= here) return;
  require(position - 1);
  m_stream.seek(OdInt64(position), OdDb::kSeekFromStart);
}
