// SPDX-License-Identifier: Apache-2.0
// The file stream: a descriptor with a read buffer and a write buffer. Reads at least as large as
// the buffer go straight into the caller's memory. The stream knows where the descriptor stands,
// so it moves it only when a read or write starts elsewhere: pipes and devices, which cannot move,
// are read and written in order.
#include "OdAnsiString.h"
#include "OdDiagnostics.h"
#include "OdStreamBuf.h"
#include "RxObjectImpl.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#define od_read _read
#define od_write _write
#define od_close _close
#define od_dup _dup
#define od_lseek _lseeki64
#define od_ftruncate _chsize_s
#define od_fstat _fstati64
typedef struct _stati64 od_stat_t;  // 64-bit sizes: files past 2 GiB
#else
#include <unistd.h>
#define od_read ::read
#define od_write ::write
#define od_close ::close
#define od_dup ::dup
#define od_lseek ::lseek
#define od_ftruncate ::ftruncate
#define od_fstat ::fstat
typedef struct stat od_stat_t;
#endif

namespace {
constexpr size_t kBufferSize = 64 * 1024;
constexpr size_t kLargestSystemCall = size_t(1) << 30;
constexpr OdUInt64 kPositionUnknown = ~OdUInt64(0);

// The test hook: system calls still to go before the one that fails (0 = off), and its error.
std::atomic<long> g_callsUntilFailure{0};
std::atomic<int> g_failureError{0};

// True when the hook makes this call fail; errno is then the hook's error.
bool hookFailsThisCall() {
  long n = g_callsUntilFailure.load(std::memory_order_relaxed);
  while (n > 0) {
    if (g_callsUntilFailure.compare_exchange_weak(n, n - 1)) {
      if (n != 1) return false;
      errno = g_failureError.load();
      return true;
    }
  }
  return false;
}

OdString reasonOf(int err) {
  return OdString(std::strerror(err));
}

OdResult openErrorCode(int err) {
  switch (err) {
    case EEXIST:
      return eFileExists;
    case EACCES:
    case EPERM:
    case EROFS:
      return eFileAccessErr;
    default:
      return eCantOpenFile;
  }
}

class FileStreamImpl : public OdFileStreamBuf {
 public:
  ~FileStreamImpl() override {
    if (m_fd >= 0) {
      // An error raised once already is not reported again.
      const bool reported = !m_writeErrorReason.isEmpty();
      try {
        if (!reported) flushWrites();
      } catch (const OdError& e) {
        traceLostError(e.description());
      }
      if (od_close(m_fd) != 0 && m_canWrite && !m_bFlushed && !reported) {
        const int err = errno;
        traceLostError(m_name + OD_T(": ") + reasonOf(err));
      }
    }
    odrxFree(m_pBuffer);
  }

  void open(const OdString& name, OdUInt32 access, OdUInt32 share, OdUInt32 disposition) {
    m_name = name;
    m_share = share;
    m_canRead = (access & Oda::kFileRead) != 0;
    m_canWrite = (access & Oda::kFileWrite) != 0;
    int flags = m_canRead && m_canWrite ? O_RDWR : m_canWrite ? O_WRONLY : O_RDONLY;
    switch (disposition) {
      case Oda::kCreateNew:
        flags |= O_CREAT | O_EXCL;
        break;
      case Oda::kCreateAlways:
        flags |= O_CREAT | O_TRUNC;
        break;
      case Oda::kOpenExisting:
        break;
      case Oda::kOpenAlways:
        flags |= O_CREAT;
        break;
      case Oda::kTruncateExisting:
        flags |= O_TRUNC;
        break;
      default:
        throw OdError_FileException(eInvalidInput, name, OD_T("invalid creation disposition"));
    }
#ifdef _WIN32
    // The UTF-16 name as it stands: the 8-bit view would lose what the code page cannot hold.
    m_fd = ::_wopen(name.c_str(), flags | O_BINARY | O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
    m_fd = ::open(OdAnsiString(name).c_str(), flags | O_CLOEXEC, 0666);
#endif
    if (m_fd < 0) {
      int err = errno;
      throw OdError_FileException(openErrorCode(err), name, reasonOf(err));
    }
    od_stat_t st;
    if (od_fstat(m_fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      od_close(m_fd);
      m_fd = -1;
      throw OdError_FileException(eCantOpenFile, name, reasonOf(EISDIR));
    }
    m_pBuffer = static_cast<OdUInt8*>(odrxAlloc(kBufferSize));
    if (m_pBuffer == nullptr) throw OdError(eOutOfMemory);
    m_length = currentLength();
    m_fdPos = 0;  // a file just opened stands at its start
  }

  OdString fileName() override {
    return m_name;
  }
  OdUInt32 getShareMode() override {
    return m_share;
  }
  OdUInt64 tell() override {
    return m_pos;
  }
  OdUInt64 length() override {
    OdUInt64 end = m_writeStart + m_writeFill;  // pending writes may extend the file
    return m_writeFill > 0 && end > m_length ? end : m_length;
  }
  bool isEof() override {
    return m_pos >= length();
  }

  OdUInt64 seek(OdInt64 offset, OdDb::FilerSeekType from) override {
    flushWrites();
    OdInt64 base = from == OdDb::kSeekFromStart     ? 0
                   : from == OdDb::kSeekFromCurrent ? OdInt64(m_pos)
                                                    : OdInt64(m_length);
    if ((offset < 0 && -(offset + 1) >= base) || (offset > 0 && base > INT64_MAX - offset))
      throw OdError_FileException(eFileSeekError, m_name);
    OdUInt64 target = OdUInt64(base + offset);
    // A seek inside the read buffer keeps it.
    if (target >= m_bufStart && target <= m_bufStart + m_bufFill) {
      m_bufPos = size_t(target - m_bufStart);
    } else {
      m_bufStart = target;
      m_bufFill = m_bufPos = 0;
      // Asked now, so that a stream that cannot move says so here rather than at a later read.
      moveDescriptorTo(target);
    }
    m_pos = target;
    return m_pos;
  }

  OdUInt8 getByte() override {
    if (m_bufPos < m_bufFill) {
      ++m_pos;
      return m_pBuffer[m_bufPos++];
    }
    OdUInt8 value;
    getBytes(&value, 1);
    return value;
  }

  void getBytes(void* buffer, OdUInt32 numBytes) override {
    if (!m_canRead)
      throw OdError_FileException(eFileAccessErr, m_name, OD_T("not open for reading"));
    flushWrites();
    OdUInt8* out = static_cast<OdUInt8*>(buffer);
    size_t want = numBytes;
    size_t fromBuffer = m_bufFill - m_bufPos < want ? m_bufFill - m_bufPos : want;
    if (fromBuffer) {
      std::memcpy(out, m_pBuffer + m_bufPos, fromBuffer);
      m_bufPos += fromBuffer;
      m_pos += fromBuffer;
      out += fromBuffer;
      want -= fromBuffer;
    }
    if (want == 0) return;
    if (want >= kBufferSize) {
      size_t got = readAt(m_pos, out, want);
      m_pos += got;
      m_bufStart = m_pos;
      m_bufFill = m_bufPos = 0;
      if (got < want) throw OdError_FileException(eEndOfFile, m_name);
      return;
    }
    m_bufStart = m_pos;
    m_bufFill = readAt(m_pos, m_pBuffer, kBufferSize);
    m_bufPos = want < m_bufFill ? want : m_bufFill;
    std::memcpy(out, m_pBuffer, m_bufPos);
    m_pos += m_bufPos;
    if (m_bufPos < want) throw OdError_FileException(eEndOfFile, m_name);
  }

  void putBytes(const void* buffer, OdUInt32 numBytes) override {
    if (!m_canWrite)
      throw OdError_FileException(eFileAccessErr, m_name, OD_T("not open for writing"));
    raiseEarlierWriteError();
    m_bFlushed = false;
    m_bufFill = m_bufPos = 0;  // the read buffer no longer matches the file
    const OdUInt8* in = static_cast<const OdUInt8*>(buffer);
    if (m_writeFill + numBytes > kBufferSize) flushWrites();
    if (numBytes >= kBufferSize) {
      writeAt(m_pos, in, numBytes);
      m_pos += numBytes;
      if (m_pos > m_length) m_length = m_pos;
      return;
    }
    if (m_writeFill == 0) m_writeStart = m_pos;
    std::memcpy(m_pBuffer + m_writeFill, in, numBytes);
    m_writeFill += numBytes;
    m_pos += numBytes;
  }

  void truncate() override {
    flushWrites();
    if (od_ftruncate(m_fd, OdInt64(m_pos)) != 0) {
      const int err = errno;
      throw OdError_FileException(eFileWriteError, m_name, reasonOf(err));
    }
    m_length = m_pos;
    m_bufFill = m_bufPos = 0;
  }

  void flush() override {
    flushWrites();
    if (!m_canWrite) return;
    checkAsAtClose();
    m_bFlushed = true;
  }

 private:
  OdUInt64 currentLength() {
    od_stat_t st;
    return od_fstat(m_fd, &st) == 0 ? OdUInt64(st.st_size) : 0;
  }

  // Moves the descriptor only when it stands elsewhere, so pipes and devices work in order.
  // False with errno set when the system refuses.
  bool tryMoveDescriptorTo(OdUInt64 pos) {
    if (pos == m_fdPos) return true;
    m_fdPos = kPositionUnknown;
    if ((m_canWrite && hookFailsThisCall()) || od_lseek(m_fd, OdInt64(pos), SEEK_SET) < 0)
      return false;
    m_fdPos = pos;
    return true;
  }
  void moveDescriptorTo(OdUInt64 pos) {
    if (!tryMoveDescriptorTo(pos)) {
      const int err = errno;
      throw OdError_FileException(eFileSeekError, m_name, reasonOf(err));
    }
  }

  size_t readAt(OdUInt64 pos, OdUInt8* out, size_t n) {
    moveDescriptorTo(pos);
    size_t got = 0;
    while (got < n) {
      size_t chunk = n - got > kLargestSystemCall ? kLargestSystemCall : n - got;
      auto r = od_read(m_fd, out + got, chunk);
      if (r < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        m_fdPos = kPositionUnknown;
        throw OdError_FileException(eFileAccessErr, m_name, reasonOf(err));
      }
      if (r == 0) break;
      got += size_t(r);
      m_fdPos += OdUInt64(r);
    }
    return got;
  }

  void writeAt(OdUInt64 pos, const OdUInt8* in, size_t n) {
    if (!tryMoveDescriptorTo(pos)) {
      const int err = errno;
      m_writeErrorReason = reasonOf(err);  // the bytes of this write are lost
      throw OdError_FileException(eFileSeekError, m_name, m_writeErrorReason);
    }
    while (n > 0) {
      size_t chunk = n > kLargestSystemCall ? kLargestSystemCall : n;
      auto r = hookFailsThisCall() ? -1 : od_write(m_fd, in, chunk);
      if (r < 0) {
        const int err = errno;
        if (err == EINTR) continue;
        failWrite(err);
      }
      in += r;
      n -= size_t(r);
      m_fdPos += OdUInt64(r);
    }
  }

  void flushWrites() {
    raiseEarlierWriteError();
    if (m_writeFill == 0) return;
    size_t n = m_writeFill;
    m_writeFill = 0;
    writeAt(m_writeStart, m_pBuffer, n);
    if (m_writeStart + n > m_length) m_length = m_writeStart + n;
  }

  // Closes a second descriptor of the file: a file system that reports write errors only when a
  // file is closed (a network file system does) reports them here, where they can be raised.
  void checkAsAtClose() {
    const int copy = hookFailsThisCall() ? -1 : od_dup(m_fd);
    if (copy < 0 || od_close(copy) != 0) {
      const int err = errno;
      failWrite(err);
    }
  }

  [[noreturn]] void failWrite(int err) {
    m_fdPos = kPositionUnknown;
    m_writeErrorReason = reasonOf(err);
    throw OdError_FileException(eFileWriteError, m_name, m_writeErrorReason);
  }

  // Bytes were lost before: the stream cannot report success any more.
  void raiseEarlierWriteError() {
    if (!m_writeErrorReason.isEmpty())
      throw OdError_FileException(eFileWriteError, m_name, m_writeErrorReason);
  }

  void traceLostError(const OdString& text) {
    OdTrace((OD_T("File stream: a write error came as the stream ended and could not be "
                  "raised: ") +
             text + OD_T("\n"))
                .c_str());
  }

  OdString m_name;
  int m_fd = -1;
  OdUInt32 m_share = 0;
  bool m_canRead = false;
  bool m_canWrite = false;
  bool m_bFlushed = false;       // a flush since the last write
  OdString m_writeErrorReason;   // the system's reason of the write that lost bytes, or empty
  OdUInt8* m_pBuffer = nullptr;  // read buffer, or pending writes (never both at once)
  OdUInt64 m_pos = 0;
  OdUInt64 m_fdPos = kPositionUnknown;  // where the descriptor stands
  OdUInt64 m_length = 0;
  OdUInt64 m_bufStart = 0;
  size_t m_bufFill = 0;
  size_t m_bufPos = 0;
  OdUInt64 m_writeStart = 0;
  size_t m_writeFill = 0;
};
}  // namespace

OdFileStreamBuf::~OdFileStreamBuf() = default;

OdStreamBufPtr OdFileStreamBuf::open(const OdString& fileName, OdUInt32 accessMode,
                                     OdUInt32 shareMode, OdUInt32 creationDisposition) {
  OdSmartPtr<FileStreamImpl> p = RxObjectImpl<FileStreamImpl>::createObject();
  p->open(fileName, accessMode, shareMode, creationDisposition);
  return OdStreamBufPtr(p.get());
}

long odrxSetFileWriteFailure(long nthFromNow, int errorNumber) {
  g_failureError.store(errorNumber);
  return g_callsUntilFailure.exchange(nthFromNow < 0 ? 0 : nthFromNow);
}
