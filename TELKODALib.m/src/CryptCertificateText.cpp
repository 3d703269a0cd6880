// SPDX-License-Identifier: Apache-2.0
#include "CryptCertificateText.h"

namespace {
// Room that the name and date calls are given, terminating zero included.
const DWORD kTextBufferSize = 256;
}  // namespace

OdString CryptCertificateText::name(PCCERT_CONTEXT pCert, DWORD flags) {
  OdString text;
  tryName(pCert, flags, text);
  return text;
}

bool CryptCertificateText::tryName(PCCERT_CONTEXT pCert, DWORD flags, OdString& text) {
  WCHAR buffer[kTextBufferSize] = {};
  // The returned count includes the terminating zero, so an empty name gives 1 and still succeeds.
  if (CertGetNameStringW(pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, buffer,
                         kTextBufferSize) == 0)
    return false;
  buffer[kTextBufferSize - 1] = 0;
  text = OdString(buffer);
  return true;
}

OdString CryptCertificateText::serial(PCCERT_CONTEXT pCert) {
  if (pCert == nullptr || pCert->pCertInfo == nullptr) return OdString();
  const CRYPT_INTEGER_BLOB& number = pCert->pCertInfo->SerialNumber;
  return serialOfBytes(number.pbData, number.cbData);
}

OdString CryptCertificateText::serialOfBytes(const BYTE* pBytes, DWORD count) {
  static const OdChar kDigits[] = OD_T("0123456789abcdef");
  if (pBytes == nullptr || count == 0) return OdString();
  const size_t n = count;
  OdString text(OdChar('0'), int(2 * n));
  for (size_t i = 0; i < n; ++i) {
    // Byte i (least significant first) lands at positions 2n-2-2i and 2n-1-2i.
    text.setAt(int(2 * n - 2 - 2 * i), kDigits[pBytes[i] >> 4]);
    text.setAt(int(2 * n - 1 - 2 * i), kDigits[pBytes[i] & 0x0F]);
  }
  return text;
}

OdString CryptCertificateText::longDate(const FILETIME& time) {
  FILETIME local;
  SYSTEMTIME fields;
  // Converted to local time first, so near midnight the day can differ from the UTC one.
  if (!FileTimeToLocalFileTime(&time, &local) || !FileTimeToSystemTime(&local, &fields))
    return OdString();
  WCHAR buffer[kTextBufferSize] = {};
  if (GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &fields, nullptr, buffer,
                     kTextBufferSize - 1) == 0)
    return OdString();
  return OdString(buffer);
}
