// SPDX-License-Identifier: Apache-2.0
#include "OdStreamBuf.h"

#include "OdRxClass.h"
#include "RxObjectImpl.h"

#include <cstring>

// Defines a stream base class whose primitives throw eNotImplementedYet, with helpers such as
// isEof, getByte and rewind built on them, so a derived stream overrides the primitives and gets
// the helpers. MemoryStreamImpl is such a stream. It works on a block it owns and grows, or on the
// caller's bytes, which it only reads; m_owned tells the two apart and decides about writing,
// truncating and freeing.
ODRX_DEFINE_INTERFACE_MEMBERS(OdStreamBuf, OdRxObject)

OdString OdStreamBuf::fileName() {
  return OdString();
}
bool OdStreamBuf::isEof() {
  return tell() >= length();
}
OdUInt64 OdStreamBuf::tell() {
  throw OdError(eNotImplementedYet);
}
OdUInt64 OdStreamBuf::length() {
  throw OdError(eNotImplementedYet);
}
OdUInt64 OdStreamBuf::seek(OdInt64, OdDb::FilerSeekType) {
  throw OdError(eNotImplementedYet);
}
OdUInt8 OdStreamBuf::getByte() {
  OdUInt8 value = 0;
  getBytes(&value, 1);
  return value;
}
void OdStreamBuf::getBytes(void*, OdUInt32) {
  throw OdError(eNotImplementedYet);
}
void OdStreamBuf::putByte(OdUInt8 value) {
  putBytes(&value, 1);
}
void OdStreamBuf::putBytes(const void*, OdUInt32) {
  throw OdError(eNotImplementedYet);
}
void OdStreamBuf::rewind() {
  seek(0, OdDb::kSeekFromStart);
}
void OdStreamBuf::truncate() {
  throw OdError(eNotImplementedYet);
}
OdUInt32 OdStreamBuf::getShareMode() {
  return Oda::kShareDenyNo;
}
void OdStreamBuf::flush() {}

OdBinaryData OdMemoryStream::toBinaryData() const {
  OdBinaryData bytes;
  OdUInt64 n = size();
  // The byte count of OdBinaryData is passed as 32 bits, so a larger stream is refused rather than
  // cut by the cast below.
  if (n > 0xFFFFFFFFu) throw OdError(eOutOfMemory);
  bytes.resizeForOverwrite(OdUInt32(n));
  if (n) std::memcpy(bytes.asArrayPtr(), data(), size_t(n));
  return bytes;
}

namespace {
// Computes the absolute position of a seek, or raises eFileSeekError.
OdUInt64 seekTarget(OdInt64 offset, OdDb::FilerSeekType from, OdUInt64 current, OdUInt64 length,
                    const OdString& name) {
  OdInt64 base = from == OdDb::kSeekFromStart     ? 0
                 : from == OdDb::kSeekFromCurrent ? OdInt64(current)
                                                  : OdInt64(length);
  // Both tests run before the addition, so it cannot overflow. Adding 1 before negating keeps
  // INT64_MIN representable. With base 5, offset -5 gives 4 >= 5, false, and the target is 0;
  // offset -6 gives 5 >= 5 and throws. A target beyond the end is allowed.
  if ((offset < 0 && -(offset + 1) >= base) || (offset > 0 && base > INT64_MAX - offset))
    throw OdError_FileException(eFileSeekError, name);
  return OdUInt64(base + offset);
}

class MemoryStreamImpl : public OdMemoryStream {
 public:
  ~MemoryStreamImpl() override {
    if (m_owned) odrxFree(m_pData);
  }
  void init(OdUInt64 capacity) {
    m_owned = true;
    reserve(capacity);
  }
  void initReadOnly(const void* data, OdUInt64 size) {
    m_owned = false;
    // The const_cast only lets both modes share m_pData; putBytes and truncate refuse to work
    // while m_owned is false.
    m_pData = static_cast<OdUInt8*>(const_cast<void*>(data));
    m_size = m_capacity = size;
  }

  const OdUInt8* data() const override { return m_pData; }
  OdUInt64 size() const override { return m_size; }
  OdString fileName() override { return OdString(OD_T("(memory)")); }
  OdUInt64 tell() override { return m_pos; }
  OdUInt64 length() override { return m_size; }
  OdUInt64 seek(OdInt64 offset, OdDb::FilerSeekType from) override {
    m_pos = seekTarget(offset, from, m_pos, m_size, fileName());
    return m_pos;
  }
  OdUInt8 getByte() override {
    if (m_pos >= m_size) throw OdError_FileException(eEndOfFile, fileName());
    return m_pData[m_pos++];
  }
  // A short read delivers what is left, moves the position and then throws. With size 10 and
  // position 8, a read of 4 copies 2 bytes, leaves the position at 10 and raises eEndOfFile.
  void getBytes(void* buffer, OdUInt32 numBytes) override {
    OdUInt64 available = m_pos < m_size ? m_size - m_pos : 0;
    OdUInt64 n = numBytes < available ? numBytes : available;
    if (n) std::memcpy(buffer, m_pData + m_pos, size_t(n));
    m_pos += n;
    if (n < numBytes) throw OdError_FileException(eEndOfFile, fileName());
  }
  void putBytes(const void* buffer, OdUInt32 numBytes) override {
    if (!m_owned) throw OdError_FileException(eFileAccessErr, fileName(), OD_T("read-only stream"));
    if (numBytes == 0) return;
    OdUInt64 end = m_pos + numBytes;
    // At least doubling the block keeps repeated small writes from reallocating each time. From
    // capacity 64, a write ending at 65 reserves 128, and one ending at 200 reserves 200.
    if (end > m_capacity) reserve(end > m_capacity * 2 ? end : m_capacity * 2);
    // After a seek past the end, the gap may hold stale or uninitialised bytes, so it is zeroed
    // before it becomes part of the stream.
    if (m_pos > m_size) std::memset(m_pData + m_size, 0, size_t(m_pos - m_size));
    std::memcpy(m_pData + m_pos, buffer, numBytes);
    m_pos = end;
    if (end > m_size) m_size = end;
  }
  void truncate() override {
    if (!m_owned) throw OdError_FileException(eFileAccessErr, fileName(), OD_T("read-only stream"));
    // Cuts only; a position past the end does not lengthen the stream. The capacity stays for
    // later writes.
    if (m_pos < m_size) m_size = m_pos;
  }

 private:
  // Only grows. The members change after the allocation has succeeded, so a throw leaves them as
  // they were.
  void reserve(OdUInt64 capacity) {
    if (capacity <= m_capacity) return;
    if (capacity > SIZE_MAX / 2) throw OdError(eOutOfMemory);
    void* p = odrxRealloc(m_pData, size_t(capacity), size_t(m_capacity));
    if (p == nullptr) throw OdError(eOutOfMemory);
    m_pData = static_cast<OdUInt8*>(p);
    m_capacity = capacity;
  }

  OdUInt8* m_pData = nullptr;
  OdUInt64 m_size = 0;
  OdUInt64 m_capacity = 0;
  OdUInt64 m_pos = 0;
  bool m_owned = true;
};
}  // namespace

OdMemoryStream::~OdMemoryStream() = default;

OdMemoryStreamPtr OdMemoryStream::createNew(OdUInt64 initialCapacity) {
  OdSmartPtr<MemoryStreamImpl> p = RxObjectImpl<MemoryStreamImpl>::createObject();
  p->init(initialCapacity);
  return OdMemoryStreamPtr(p.get());
}

OdMemoryStreamPtr OdMemoryStream::createFrom(const void* data, OdUInt64 size) {
  OdMemoryStreamPtr p = createNew(size);
  if (size > 0xFFFFFFFFu) throw OdError(eOutOfMemory);
  p->putBytes(data, OdUInt32(size));
  // putBytes leaves the position at the end; without the rewind the first read would raise
  // eEndOfFile.
  p->rewind();
  return p;
}

// The bytes are not copied, so the caller must keep them valid for as long as the stream is used.
OdMemoryStreamPtr OdMemoryStream::createReadOnly(const void* data, OdUInt64 size) {
  OdSmartPtr<MemoryStreamImpl> p = RxObjectImpl<MemoryStreamImpl>::createObject();
  p->initReadOnly(data, size);
  return OdMemoryStreamPtr(p.get());
}
