// SPDX-License-Identifier: Apache-2.0
#include "InputStream.h"

#include "FileError.h"
#include "WideText.h"

#include "RxObjectImpl.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace cli {

namespace {
// Small reads (a header field, a row) are served from a buffer of this size.
const size_t kBufferSize = 64 * 1024;

// Reads go through one 64 KiB window over the shared bytes: small ones are copied from it, large
// ones bypass it. The position is kept here and each read passes its own offset to InputBytes, so
// streams over the same bytes don't disturb one another.
class InputStream : public OdStreamBuf {
 public:
  // Must run before the first read, since m_pBytes is null until then.
  void attach(const std::shared_ptr<const InputBytes>& bytes, std::uint64_t size,
              const OdString& name) {
    m_pBytes = bytes;
    m_size = size;
    m_name = name;
  }

  // Stays true once set: a later seek back doesn't clear it.
  bool readPastTheEnd() const { return m_pastTheEnd; }

  OdString fileName() override { return m_name; }
  bool isEof() override { return m_pos >= m_size; }
  OdUInt64 tell() override { return m_pos; }
  OdUInt64 length() override { return m_size; }

  OdUInt64 seek(OdInt64 offset, OdDb::FilerSeekType from) override {
    const OdInt64 base = from == OdDb::kSeekFromStart     ? 0
                         : from == OdDb::kSeekFromCurrent ? OdInt64(m_pos)
                                                          : OdInt64(m_size);
    // Refuses a target before the start or beyond INT64_MAX without overflowing: with base 5,
    // offset -5 passes (4 >= 5 is false) and -6 fails (5 >= 5). Adding 1 before negating keeps
    // INT64_MIN representable. A target past the end is accepted; the next read there fails.
    if ((offset < 0 && -(offset + 1) >= base) || (offset > 0 && base > INT64_MAX - offset))
      throw OdError_FileException(eFileSeekError, m_name);
    m_pos = OdUInt64(base + offset);
    return m_pos;
  }

  void getBytes(void* buffer, OdUInt32 numBytes) override {
    OdUInt8* out = static_cast<OdUInt8*>(buffer);
    size_t want = numBytes;
    while (want > 0) {
      // After a seek the window still serves if it covers the new position. A request of 70000
      // bytes with 10 left in it takes those 10, then reads the other 69990 directly.
      if (m_pos >= m_bufStart && m_pos < m_bufStart + m_bufFill) {
        const size_t at = size_t(m_pos - m_bufStart);
        const size_t n = m_bufFill - at < want ? m_bufFill - at : want;
        std::memcpy(out, m_buffer.data() + at, n);
        out += n, want -= n, m_pos += n;
        continue;
      }
      const std::uint64_t left = m_pos < m_size ? m_size - m_pos : 0;
      // Bytes before the end are already delivered: at 90 of 100, a request for 20 copies 10,
      // leaves the position at 100 and throws.
      if (left == 0) pastTheEnd();
      if (want >= kBufferSize) {  // straight into the caller's memory
        const size_t n = want < left ? want : size_t(left);
        const size_t got = read(m_pos, out, n);
        out += got, want -= got, m_pos += got;
        if (got < n) pastTheEnd();
        continue;
      }
      m_buffer.resize(kBufferSize);
      m_bufStart = m_pos;
      m_bufFill = read(m_pos, m_buffer.data(), left < kBufferSize ? size_t(left) : kBufferSize);
      // The source ended before m_size; without this the loop would never finish.
      if (m_bufFill == 0) pastTheEnd();
    }
  }

  void putBytes(const void*, OdUInt32) override {
    throw OdError_FileException(eFileAccessErr, m_name, OD_T("not open for writing"));
  }
  void truncate() override {
    throw OdError_FileException(eFileAccessErr, m_name, OD_T("not open for writing"));
  }

 private:
  [[noreturn]] void pastTheEnd() {
    m_pastTheEnd = true;
    throw OdError_FileException(eEndOfFile, m_name);
  }

  // The library and InputFile::checkedRead handle OdError, so a FileError is turned into one that
  // keeps its reason.
  size_t read(std::uint64_t offset, OdUInt8* p, size_t n) {
    try {
      return m_pBytes->readAt(offset, p, n);
    } catch (const FileError& e) {
      throw OdError_FileException(eFileAccessErr, m_name, odText(e.reason()));
    }
  }

  std::shared_ptr<const InputBytes> m_pBytes;
  std::uint64_t m_size = 0;
  OdString m_name;
  std::uint64_t m_pos = 0;
  std::vector<OdUInt8> m_buffer;
  std::uint64_t m_bufStart = 0;
  size_t m_bufFill = 0;
  bool m_pastTheEnd = false;
};
}  // namespace

OdStreamBufPtr newInputStream(const std::shared_ptr<const InputBytes>& bytes, std::uint64_t size,
                              const std::string& name) {
  // Held by its own type because attach is not part of OdStreamBuf.
  OdSmartPtr<InputStream> p = RxObjectImpl<InputStream>::createObject();
  p->attach(bytes, size, odText(name));
  return OdStreamBufPtr(p.get());
}

bool readPastTheEnd(OdStreamBuf& stream) {
  const InputStream* input = dynamic_cast<const InputStream*>(&stream);
  return input != nullptr && input->readPastTheEnd();
}

}  // namespace cli
