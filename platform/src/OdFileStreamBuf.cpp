// The file stream: a descriptor with a read buffer and a write buffer. Reads at least as large as
// the buffer go straight into the caller's memory.
#include "OdAnsiString.h"
#include "OdStreamBuf.h"
#include "RxObjectImpl.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#define od_read _read
#define od_write _write
#define od_close _close
#define od_lseek _lseeki64
#define od_ftruncate _chsize_s
#define od_fstat _fstati64
typedef struct _stati64 od_stat_t;  // 64-bit sizes: files past 2 GiB
#else
#include <unistd.h>
#define od_read ::read
#define od_write ::write
#define od_close ::close
#define od_lseek ::lseek
#define od_ftruncate ::ftruncate
#define od_fstat ::fstat
typedef struct stat od_stat_t;
#endif

namespace {
constexpr size_t kBufferSize = 64 * 1024;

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
      try {
        flushWrites();
      } catch (...) {  // a failed final write cannot be reported from a destructor
      }
      od_close(m_fd);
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
    if (od_ftruncate(m_fd, OdInt64(m_pos)) != 0)
      throw OdError_FileException(eFileWriteError, m_name, reasonOf(errno));
    m_length = m_pos;
    m_bufFill = m_bufPos = 0;
  }

 private:
  OdUInt64 currentLength() {
    od_stat_t st;
    return od_fstat(m_fd, &st) == 0 ? OdUInt64(st.st_size) : 0;
  }

  size_t readAt(OdUInt64 pos, OdUInt8* out, size_t n) {
    if (od_lseek(m_fd, OdInt64(pos), SEEK_SET) < 0)
      throw OdError_FileException(eFileSeekError, m_name, reasonOf(errno));
    size_t got = 0;
    while (got < n) {
      size_t chunk = n - got > (1u << 30) ? (1u << 30) : n - got;
      auto r = od_read(m_fd, out + got, chunk);
      if (r < 0) {
        if (errno == EINTR) continue;
        throw OdError_FileException(eFileAccessErr, m_name, reasonOf(errno));
      }
      if (r == 0) break;
      got += size_t(r);
    }
    return got;
  }

  void writeAt(OdUInt64 pos, const OdUInt8* in, size_t n) {
    if (od_lseek(m_fd, OdInt64(pos), SEEK_SET) < 0)
      throw OdError_FileException(eFileSeekError, m_name, reasonOf(errno));
    while (n > 0) {
      size_t chunk = n > (1u << 30) ? (1u << 30) : n;
      auto r = od_write(m_fd, in, chunk);
      if (r < 0) {
        if (errno == EINTR) continue;
        throw OdError_FileException(eFileWriteError, m_name, reasonOf(errno));
      }
      in += r;
      n -= size_t(r);
    }
  }

  void flushWrites() {
    if (m_writeFill == 0) return;
    size_t n = m_writeFill;
    m_writeFill = 0;
    writeAt(m_writeStart, m_pBuffer, n);
    if (m_writeStart + n > m_length) m_length = m_writeStart + n;
  }

  OdString m_name;
  int m_fd = -1;
  OdUInt32 m_share = 0;
  bool m_canRead = false;
  bool m_canWrite = false;
  OdUInt8* m_pBuffer = nullptr;  // read buffer, or pending writes (never both at once)
  OdUInt64 m_pos = 0;
  OdUInt64 m_length = 0;
  OdUInt64 m_bufStart = 0;
  size_t m_bufFill = 0;
  size_t m_bufPos = 0;
  OdUInt64 m_writeStart = 0;
  size_t m_writeFill = 0;
};
}  // namespace

OdStreamBufPtr OdFileStreamBuf::open(const OdString& fileName, OdUInt32 accessMode,
                                     OdUInt32 shareMode, OdUInt32 creationDisposition) {
  OdSmartPtr<FileStreamImpl> p = RxObjectImpl<FileStreamImpl>::createObject();
  p->open(fileName, accessMode, shareMode, creationDisposition);
  return OdStreamBufPtr(p.get());
}
