// SPDX-License-Identifier: Apache-2.0
#include "CryptSignerAttribute.h"

#include "CryptHandles.h"
#include "OdAlloc.h"

#include <climits>
#include <cstring>
#include <string>

namespace {
const DWORD kMessageEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// A buffer from the platform allocator, freed on every path.
class CryptBuffer {
 public:
  explicit CryptBuffer(DWORD size) : m_p(size == 0 ? nullptr : ::odrxAlloc(size)), m_nSize(size) {
    if (size != 0 && m_p == nullptr) throw OdBadAllocation();
    if (m_p != nullptr) std::memset(m_p, 0, size);
  }
  ~CryptBuffer() { ::odrxFree(m_p); }
  CryptBuffer(const CryptBuffer&) = delete;
  CryptBuffer& operator=(const CryptBuffer&) = delete;
  void* get() const { return m_p; }
  DWORD size() const { return m_nSize; }

 private:
  void* m_p;
  DWORD m_nSize;
};

OdChar littleEndianUnit(const OdUInt8* p) {
  return OdChar(OdUInt16(p[0]) | OdUInt16(OdUInt16(p[1]) << 8));
}

bool isSpace(OdChar c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// A decimal number at the start of text as wcstol reads it in base 10: leading white space and
// a sign allowed, clamped to the 32-bit range. `end` is where the number ended, or text itself
// when there is no number.
OdInt32 decimalPrefix(const OdChar* text, const OdChar*& end) {
  const OdChar* p = text;
  while (isSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (*p < '0' || *p > '9') {
    end = text;
    return 0;
  }
  OdInt64 value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (value <= OdInt64(INT32_MAX) + 1) value = value * 10 + (*p - '0');
  }
  end = p;
  if (negative) return value > OdInt64(INT32_MAX) + 1 ? INT32_MIN : OdInt32(-value);
  return value > INT32_MAX ? INT32_MAX : OdInt32(value);
}

// The first value of the first unauthenticated attribute of the first signer, decoded as an
// octet string; false when there is none.
bool decodeAttributeValue(HCRYPTMSG hMsg, OdBinaryData& bytes) {
  DWORD size = 0;
  if (!CryptMsgGetParam(hMsg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, nullptr, &size)) return false;
  if (size < sizeof(CRYPT_ATTRIBUTES)) return false;
  CryptBuffer list(size);
  if (!CryptMsgGetParam(hMsg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, list.get(), &size)) return false;
  const CRYPT_ATTRIBUTES* pAttributes = static_cast<const CRYPT_ATTRIBUTES*>(list.get());
  if (pAttributes->cAttr == 0 || pAttributes->rgAttr == nullptr) return false;
  const CRYPT_ATTRIBUTE& first = pAttributes->rgAttr[0];
  if (first.cValue == 0 || first.rgValue == nullptr) return false;
  const CRYPT_ATTR_BLOB& value = first.rgValue[0];

  DWORD decodedSize = 0;
  if (!CryptDecodeObject(kMessageEncoding, szOID_SUBJECT_KEY_IDENTIFIER, value.pbData, value.cbData,
                         0, nullptr, &decodedSize))
    return false;
  if (decodedSize < sizeof(CRYPT_DATA_BLOB)) return false;
  CryptBuffer decoded(decodedSize);
  if (!CryptDecodeObject(kMessageEncoding, szOID_SUBJECT_KEY_IDENTIFIER, value.pbData, value.cbData,
                         0, decoded.get(), &decodedSize))
    return false;
  const CRYPT_DATA_BLOB* pBlob = static_cast<const CRYPT_DATA_BLOB*>(decoded.get());
  if (pBlob->pbData == nullptr) return false;
  bytes.clear();
  bytes.resize(pBlob->cbData);
  if (pBlob->cbData != 0) std::memcpy(bytes.asArrayPtr(), pBlob->pbData, pBlob->cbData);
  return true;
}
}  // namespace

void CryptSignerAttribute::read(const OdBinaryData& signature, OdString& timeStampText,
                                OdString& trailingText, OdBinaryData& bytes) {
  CryptMessageHandle msg(
      CryptMsgOpenToDecode(kMessageEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr));
  if (!msg) return;
  if (!CryptMsgUpdate(msg.get(), signature.isEmpty() ? nullptr : signature.getPtr(),
                      signature.size(), TRUE))
    return;
  OdBinaryData decoded;
  if (!decodeAttributeValue(msg.get(), decoded)) return;
  parseText(decoded.getPtr(), decoded.size(), timeStampText, trailingText);
  bytes = decoded;
}

void CryptSignerAttribute::parseText(const OdUInt8* pBytes, OdUInt32 count, OdString& timeStampText,
                                     OdString& trailingText) {
  if (pBytes == nullptr) return;
  // A zero-terminated copy in code units, so that no read goes past the decoded bytes.
  std::basic_string<OdChar> text;
  const OdUInt32 units = count / 2;
  text.reserve(units);
  for (OdUInt32 i = 0; i < units; ++i) {
    const OdChar unit = littleEndianUnit(pBytes + 2 * size_t(i));
    if (unit == 0) break;
    text.push_back(unit);
  }
  const OdChar* const start = text.c_str();
  const OdChar* const stop = start + text.size();  // the terminating zero

  const OdChar* numberEnd = start;
  const OdInt32 n = decimalPrefix(start, numberEnd);
  // One character after the number is skipped, whatever it is.
  const OdChar* pos = CharNextW(numberEnd);
  if (pos == nullptr || pos < start || pos > stop) pos = stop;
  if (n > 0) {
    const size_t take = size_t(n) < size_t(stop - pos) ? size_t(n) : size_t(stop - pos);
    timeStampText = OdString(pos, int(take));
    pos += take;
  }
  if (pos < stop) trailingText = OdString(pos, int(stop - pos));
}
