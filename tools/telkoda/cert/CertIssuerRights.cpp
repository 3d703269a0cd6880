// SPDX-License-Identifier: Apache-2.0
#include "CertIssuerRights.h"

#include <cstring>

#include "CertDer.h"

namespace certcli {
namespace {

// BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLenConstraint INTEGER OPTIONAL }.
// False when it is no SEQUENCE. `limited`, with `limit`, when it is a CA with a path length
// constraint that is a non-negative number of at most 32 bits.
bool readBasicConstraints(const CRYPT_OBJID_BLOB& value, bool& isCa, bool& limited,
                          unsigned long& limit) {
  const BYTE* body = nullptr;
  std::size_t length = 0;
  if (!derElement(value.pbData, value.cbData, 0x30, body, length)) return false;
  const BYTE* flag = nullptr;
  std::size_t flagLength = 0, whole = 0;
  isCa = derElement(body, length, 0x01, flag, flagLength, &whole) && flagLength == 1 &&
         flag[0] != 0;
  const BYTE* number = nullptr;
  std::size_t numberLength = 0;
  limited = isCa && derElement(body + whole, length - whole, 0x02, number, numberLength) &&
            numberLength > 0 && numberLength <= 4 && (number[0] & 0x80) == 0;
  limit = 0;
  for (std::size_t i = 0; limited && i < numberLength; ++i) limit = (limit << 8) | number[i];
  return true;
}

// KeyUsage ::= BIT STRING; keyCertSign is bit 5, 0x04 of the first byte after the unused-bits
// count.
bool readMaySignCertificates(const CRYPT_OBJID_BLOB& value, bool& may) {
  const BYTE* bits = nullptr;
  std::size_t length = 0;
  if (!derElement(value.pbData, value.cbData, 0x03, bits, length) || length == 0) return false;
  may = length >= 2 && (bits[1] & CERT_KEY_CERT_SIGN_KEY_USAGE) != 0;
  return true;
}

}  // namespace

std::string whyItMayNotIssue(PCCERT_CONTEXT c) {
  const CERT_INFO* info = c->pCertInfo;
  for (DWORD i = 0; i < info->cExtension; ++i) {
    const CERT_EXTENSION& e = info->rgExtension[i];
    if (e.pszObjId == nullptr) continue;
    if (std::strcmp(e.pszObjId, szOID_BASIC_CONSTRAINTS2) == 0) {
      bool isCa = false, limited = false;
      unsigned long limit = 0;
      if (!readBasicConstraints(e.Value, isCa, limited, limit))
        return "its basic constraints cannot be read";
      if (!isCa) return "its basic constraints say it is no CA";
    } else if (std::strcmp(e.pszObjId, szOID_KEY_USAGE) == 0) {
      bool may = false;
      if (!readMaySignCertificates(e.Value, may)) return "its key usage cannot be read";
      if (!may) return "its key usage leaves out certificate signing";
    }
  }
  return std::string();
}

bool pathLengthLimit(PCCERT_CONTEXT c, unsigned long& limit) {
  const CERT_EXTENSION* e = extensionOf(c, szOID_BASIC_CONSTRAINTS2);
  bool isCa = false, limited = false;
  return e != nullptr && readBasicConstraints(e->Value, isCa, limited, limit) && limited;
}

}  // namespace certcli
