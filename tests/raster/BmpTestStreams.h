// SPDX-License-Identifier: Apache-2.0
// Streams for the reader's tests: read-only bytes, bytes whose reading fails at a chosen position
// with a chosen error, and streams that offer only the operations every stream must.
#ifndef BMP_TEST_STREAMS_H
#define BMP_TEST_STREAMS_H

#include "BmpFixtures.h"
#include "OdStreamBuf.h"
#include "RxObjectImpl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#endif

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

// What a stream's length() answers.
enum class LengthAnswer {
  kRaises,   // an error
  kZero,     // 0, as a pipe's st_size
  kTooLong,  // 4 GiB more than the stream holds, as a file cut after the stream took its length
};

// A stream of another make that offers only what every platform stream must: its current
// position, a read of n bytes and a read of one byte. isEof() and rewind() raise; so does
// length() unless it is made to answer wrongly (0, or more than the stream holds), and seek()
// unless the stream is made seekable (then moves to an absolute position work, also past the
// end; moves from the current position or the end still raise). A read that cannot be satisfied
// raises the code-46 file error; before that it delivers nothing and stays where it was, or
// (deliversWhatItHas) delivers the bytes it holds and moves past them, as the platform's streams
// do; that kind raises an error of its own make (not an OdError) where it offers nothing.
class PlainStream : public OdStreamBuf {
 public:
  Bytes data;
  bool deliversWhatItHas = false;
  bool seekable = false;
  bool foreignErrors = false;  // length() and seek() raise an error that is not the platform's
  LengthAnswer lengthAnswer = LengthAnswer::kRaises;

  OdUInt64 tell() override { return m_pos; }
  OdUInt64 length() override {
    if (lengthAnswer == LengthAnswer::kZero) return 0;
    if (lengthAnswer == LengthAnswer::kTooLong) return data.size() + (OdUInt64(1) << 32);
    refuse();
  }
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

#ifndef _WIN32
// The platform's own file stream over a FIFO, which a thread fills with the bytes and then
// closes: length() gives 0 (the FIFO's st_size), and moves work only within the stream's buffer.
// The writer ends when everything is written or the reader has closed its end.
class FifoStream : public OdStreamBuf {
 public:
  ~FifoStream() override {
    m_inner.release();  // closes the reading end, so that a writer still writing ends
    if (m_writer.joinable()) m_writer.join();
    if (!m_path.empty()) {
      ::unlink(m_path.c_str());
      ::rmdir(m_folder.c_str());
    }
  }

  void start(const Bytes& bytes) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/telkoda-bmp-fifo-XXXXXX";
    if (::mkdtemp(&folder[0]) == nullptr) throw std::runtime_error("no temporary folder");
    m_folder = folder;
    m_path = folder + "/pixels.bmp";
    if (::mkfifo(m_path.c_str(), 0600) != 0) throw std::runtime_error("no FIFO");
    m_writer = std::thread([this, bytes] { feed(bytes); });
    m_inner = OdFileStreamBuf::open(OdString(m_path.c_str()), Oda::kFileRead, Oda::kShareDenyNo,
                                    Oda::kOpenExisting);
  }

  OdUInt64 tell() override { return m_inner->tell(); }
  OdUInt64 length() override { return m_inner->length(); }
  bool isEof() override { return m_inner->isEof(); }
  OdUInt64 seek(OdInt64 offset, OdDb::FilerSeekType from) override {
    return m_inner->seek(offset, from);
  }
  OdUInt8 getByte() override { return m_inner->getByte(); }
  void getBytes(void* buffer, OdUInt32 count) override { m_inner->getBytes(buffer, count); }

 private:
  void feed(const Bytes& bytes) const {
    // A write after the reader has gone fails with EPIPE instead of ending the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      at += size_t(n);
    }
    ::close(fd);
  }

  std::string m_folder, m_path;
  std::thread m_writer;
  OdStreamBufPtr m_inner;
};
#endif

// The streams that a reader must read alike: the platform's memory stream, which tells its
// length; forward-only streams (no length, no seek) of both kinds of short read; a stream without
// length that moves to absolute positions; streams whose length is wrong (0, or more than they
// hold, of both kinds of short read), which move; and, where the system has them, a FIFO read
// through the platform's file stream.
enum class StreamKind {
  kMemory,
  kForwardOnly,
  kForwardOnlyDelivering,
  kSeekableWithoutLength,
  kLengthZero,
  kLengthTooLong,
  kLengthTooLongDelivering,
  kFifo,
};
const StreamKind kStreamKinds[] = {
    StreamKind::kMemory,
    StreamKind::kForwardOnly,
    StreamKind::kForwardOnlyDelivering,
    StreamKind::kSeekableWithoutLength,
    StreamKind::kLengthZero,
    StreamKind::kLengthTooLong,
    StreamKind::kLengthTooLongDelivering,
#ifndef _WIN32
    StreamKind::kFifo,
#endif
};
// The kinds other than the memory stream.
const StreamKind kPlainStreamKinds[] = {
    StreamKind::kForwardOnly,
    StreamKind::kForwardOnlyDelivering,
    StreamKind::kSeekableWithoutLength,
    StreamKind::kLengthZero,
    StreamKind::kLengthTooLong,
    StreamKind::kLengthTooLongDelivering,
#ifndef _WIN32
    StreamKind::kFifo,
#endif
};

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
    case StreamKind::kLengthZero:
      return "length 0";
    case StreamKind::kLengthTooLong:
      return "length too long";
    case StreamKind::kLengthTooLongDelivering:
      return "length too long, delivering";
    case StreamKind::kFifo:
      return "FIFO through the file stream";
  }
  return "?";
}

// Whether a read that cannot be satisfied delivers the bytes that are there.
inline bool deliversOnShortRead(StreamKind kind) {
  return kind == StreamKind::kMemory || kind == StreamKind::kForwardOnlyDelivering ||
         kind == StreamKind::kLengthTooLongDelivering || kind == StreamKind::kFifo;
}

// The forward-only stream whose short reads behave as this kind's: what a read of this kind must
// give, byte for byte, error for error, down to where it leaves the stream.
inline StreamKind forwardOnlyLike(StreamKind kind) {
  return deliversOnShortRead(kind) ? StreamKind::kForwardOnlyDelivering : StreamKind::kForwardOnly;
}

inline OdStreamBufPtr streamOf(const Bytes& bytes);
inline OdStreamBufPtr streamOfKind(const Bytes& bytes, StreamKind kind) {
  switch (kind) {
    case StreamKind::kMemory:
      return streamOf(bytes);
#ifndef _WIN32
    case StreamKind::kFifo: {
      OdSmartPtr<FifoStream> p = RxObjectImpl<FifoStream>::createObject();
      p->start(bytes);
      return OdStreamBufPtr(p.get());
    }
#endif
    default:
      break;
  }
  OdSmartPtr<PlainStream> p =
      plainStream(bytes, deliversOnShortRead(kind),
                  kind != StreamKind::kForwardOnly && kind != StreamKind::kForwardOnlyDelivering);
  if (kind == StreamKind::kLengthZero) p->lengthAnswer = LengthAnswer::kZero;
  if (kind == StreamKind::kLengthTooLong || kind == StreamKind::kLengthTooLongDelivering)
    p->lengthAnswer = LengthAnswer::kTooLong;
  return OdStreamBufPtr(p.get());
}

inline OdStreamBufPtr streamOf(const Bytes& bytes) {
  return OdStreamBufPtr(OdMemoryStream::createFrom(bytes.data(), bytes.size()).get());
}

}  // namespace bmpfix

#endif  // BMP_TEST_STREAMS_H
