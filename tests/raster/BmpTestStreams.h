// Streams for the reader's tests: read-only bytes, bytes whose reading fails at a chosen position
// with a chosen error, and a stream that offers only the operations every stream must.
#ifndef BMP_TEST_STREAMS_H
#define BMP_TEST_STREAMS_H

#include "BmpFixtures.h"
#include "OdStreamBuf.h"
#include "RxObjectImpl.h"

#include <algorithm>
#include <cstring>

namespace bmpfix {

// Delivers the bytes before failAt, then raises: OdError_FileException with the given code, or a
// plain OdError with it when asFileError is false.
class FailingStream : public OdStreamBuf {
 public:
  Bytes data;
  OdUInt64 failAt = 0;
  OdResult code = eEndOfFile;
  bool asFileError = true;

  OdUInt64 tell() override { return m_pos; }
  OdUInt64 length() override { return data.size(); }
  OdUInt64 seek(OdInt64 offset, OdDb::FilerSeekType from) override {
    const OdInt64 base = from == OdDb::kSeekFromStart     ? 0
                         : from == OdDb::kSeekFromCurrent ? OdInt64(m_pos)
                                                          : OdInt64(data.size());
    m_pos = OdUInt64(base + offset);
    return m_pos;
  }
  void getBytes(void* buffer, OdUInt32 count) override {
    const OdUInt64 limit = std::min<OdUInt64>(failAt, data.size());
    const OdUInt64 n = m_pos >= limit ? 0 : std::min<OdUInt64>(count, limit - m_pos);
    if (n) std::memcpy(buffer, data.data() + m_pos, size_t(n));
    m_pos += n;
    if (n < count) {
      if (asFileError) throw OdError_FileException(code, OD_T("failing"));
      throw OdError(code);
    }
  }

 private:
  OdUInt64 m_pos = 0;
};

inline OdSmartPtr<FailingStream> failingStream(const Bytes& data, OdUInt64 failAt, OdResult code,
                                               bool asFileError = true) {
  OdSmartPtr<FailingStream> p = RxObjectImpl<FailingStream>::createObject();
  p->data = data;
  p->failAt = failAt;
  p->code = code;
  p->asFileError = asFileError;
  return p;
}

// A stream of another make that offers only what every platform stream must: its current
// position, a move to an absolute position, a read of n bytes and a read of one byte. A read that
// cannot be satisfied raises the code-46 file error; before that it delivers nothing and stays
// where it was, or (deliversWhatItHas) delivers the bytes it holds and moves past them, as the
// platform's streams do. Every other operation (length, moves from the current position or the
// end) raises.
class MinimalStream : public OdStreamBuf {
 public:
  Bytes data;
  bool deliversWhatItHas = false;

  OdUInt64 tell() override { return m_pos; }
  OdUInt64 length() override { throw OdError(eNotImplementedYet); }
  OdUInt64 seek(OdInt64 offset, OdDb::FilerSeekType from) override {
    if (from != OdDb::kSeekFromStart || offset < 0) throw OdError(eNotImplementedYet);
    m_pos = OdUInt64(offset);
    return m_pos;
  }
  OdUInt8 getByte() override {
    if (m_pos >= data.size()) throw OdError_FileException(eEndOfFile, OD_T("minimal"));
    return data[size_t(m_pos++)];
  }
  void getBytes(void* buffer, OdUInt32 count) override {
    if (m_pos > data.size() || count > data.size() - m_pos) {
      if (deliversWhatItHas && m_pos < data.size()) {
        std::memcpy(buffer, data.data() + m_pos, size_t(data.size() - m_pos));
        m_pos = data.size();
      }
      throw OdError_FileException(eEndOfFile, OD_T("minimal"));
    }
    if (count) std::memcpy(buffer, data.data() + m_pos, count);
    m_pos += count;
  }
  bool isEof() override { throw OdError(eNotImplementedYet); }
  void rewind() override { throw OdError(eNotImplementedYet); }

 private:
  OdUInt64 m_pos = 0;
};

inline OdSmartPtr<MinimalStream> minimalStream(const Bytes& data, bool deliversWhatItHas = false) {
  OdSmartPtr<MinimalStream> p = RxObjectImpl<MinimalStream>::createObject();
  p->data = data;
  p->deliversWhatItHas = deliversWhatItHas;
  return p;
}

// The streams that a reader must read alike: the platform's memory stream, which tells its
// length, and the two kinds of minimal stream.
enum class StreamKind { kMemory, kMinimal, kMinimalDelivering };
const StreamKind kStreamKinds[] = {StreamKind::kMemory, StreamKind::kMinimal,
                                   StreamKind::kMinimalDelivering};

inline OdStreamBufPtr streamOf(const Bytes& bytes);
inline OdStreamBufPtr streamOfKind(const Bytes& bytes, StreamKind kind) {
  if (kind == StreamKind::kMemory) return streamOf(bytes);
  return OdStreamBufPtr(minimalStream(bytes, kind == StreamKind::kMinimalDelivering).get());
}

inline OdStreamBufPtr streamOf(const Bytes& bytes) {
  return OdStreamBufPtr(OdMemoryStream::createFrom(bytes.data(), bytes.size()).get());
}

}  // namespace bmpfix

#endif  // BMP_TEST_STREAMS_H
