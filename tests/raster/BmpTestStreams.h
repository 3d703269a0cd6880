// SPDX-License-Identifier: Apache-2.0
// Streams for the reader's tests: read-only bytes, bytes whose reading fails at a chosen position
// with a chosen error, and streams that offer only the operations every stream must.
#ifndef BMP_TEST_STREAMS_H
#define BMP_TEST_STREAMS_H

#include "BmpFixtures.h"
#include "OdStreamBuf.h"
#include "RxObjectImpl.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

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
// position, a read of n bytes and a read of one byte. length(), isEof() and rewind() raise, and
// so does seek() unless the stream is made seekable (then moves to an absolute position work;
// moves from the current position or the end still raise). A read that cannot be satisfied
// raises the code-46 file error; before that it delivers nothing and stays where it was, or
// (deliversWhatItHas) delivers the bytes it holds and moves past them, as the platform's streams
// do; that kind raises an error of its own make (not an OdError) where it offers nothing.
class PlainStream : public OdStreamBuf {
 public:
  Bytes data;
  bool deliversWhatItHas = false;
  bool seekable = false;
  bool foreignErrors = false;  // length() and seek() raise an error that is not the platform's

  OdUInt64 tell() override { return m_pos; }
  OdUInt64 length() override { refuse(); }
  OdUInt64 seek(OdInt64 offset, OdDb::FilerSeekType from) override {
    if (!seekable || from != OdDb::kSeekFromStart || offset < 0) refuse();
    m_pos = OdUInt64(offset);
    return m_pos;
  }
  OdUInt8 getByte() override {
    if (m_pos >= data.size()) throw OdError_FileException(eEndOfFile, OD_T("plain"));
    return data[size_t(m_pos++)];
  }
  void getBytes(void* buffer, OdUInt32 count) override {
    if (m_pos > data.size() || count > data.size() - m_pos) {
      if (deliversWhatItHas && m_pos < data.size()) {
        std::memcpy(buffer, data.data() + m_pos, size_t(data.size() - m_pos));
        m_pos = data.size();
      }
      throw OdError_FileException(eEndOfFile, OD_T("plain"));
    }
    if (count) std::memcpy(buffer, data.data() + m_pos, count);
    m_pos += count;
  }
  bool isEof() override { refuse(); }
  void rewind() override { refuse(); }

 private:
  [[noreturn]] void refuse() const {
    if (foreignErrors) throw std::logic_error("not offered");
    throw OdError(eNotImplementedYet);
  }

  OdUInt64 m_pos = 0;
};

inline OdSmartPtr<PlainStream> plainStream(const Bytes& data, bool deliversWhatItHas,
                                           bool seekable) {
  OdSmartPtr<PlainStream> p = RxObjectImpl<PlainStream>::createObject();
  p->data = data;
  p->deliversWhatItHas = deliversWhatItHas;
  p->seekable = seekable;
  p->foreignErrors = deliversWhatItHas;  // one kind of each
  return p;
}

// The streams that a reader must read alike: the platform's memory stream, which tells its
// length; forward-only streams (no length, no seek) of both kinds of short read; and a stream
// without length that moves to absolute positions.
enum class StreamKind { kMemory, kForwardOnly, kForwardOnlyDelivering, kSeekableWithoutLength };
const StreamKind kStreamKinds[] = {StreamKind::kMemory, StreamKind::kForwardOnly,
                                   StreamKind::kForwardOnlyDelivering,
                                   StreamKind::kSeekableWithoutLength};
// The kinds other than the memory stream.
const StreamKind kPlainStreamKinds[] = {StreamKind::kForwardOnly,
                                        StreamKind::kForwardOnlyDelivering,
                                        StreamKind::kSeekableWithoutLength};

inline const char* nameOf(StreamKind kind) {
  switch (kind) {
    case StreamKind::kMemory:
      return "memory";
    case StreamKind::kForwardOnly:
      return "forward-only";
    case StreamKind::kForwardOnlyDelivering:
      return "forward-only, delivering";
    case StreamKind::kSeekableWithoutLength:
      return "seekable without length";
  }
  return "?";
}

// Whether a read that cannot be satisfied delivers the bytes that are there.
inline bool deliversOnShortRead(StreamKind kind) {
  return kind == StreamKind::kMemory || kind == StreamKind::kForwardOnlyDelivering;
}

inline OdStreamBufPtr streamOf(const Bytes& bytes);
inline OdStreamBufPtr streamOfKind(const Bytes& bytes, StreamKind kind) {
  if (kind == StreamKind::kMemory) return streamOf(bytes);
  return OdStreamBufPtr(plainStream(bytes, kind == StreamKind::kForwardOnlyDelivering,
                                    kind == StreamKind::kSeekableWithoutLength)
                            .get());
}

inline OdStreamBufPtr streamOf(const Bytes& bytes) {
  return OdStreamBufPtr(OdMemoryStream::createFrom(bytes.data(), bytes.size()).get());
}

}  // namespace bmpfix

#endif  // BMP_TEST_STREAMS_H
