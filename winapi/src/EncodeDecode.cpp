// SPDX-License-Identifier: Apache-2.0
// CryptEncodeObject / CryptDecodeObject for the few structures in use:
// octet strings (and subject key identifiers, which are one), basic
// constraints and key usage.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <cstring>

#include "DerCheck.h"

using namespace telkoda::winapi;

namespace {

// Translates between CryptoAPI structures and DER. Both entry points reduce the requested type to
// a StructType, so a predefined number and its OID string lead to the same branch. Decoding
// handles octet strings alone and packs blob and bytes into one caller buffer; encoding fills an
// OpenSSL object, serialises it and passes the DER to giveEncoded. Either way the caller may ask
// for the size first with a null buffer, and a short buffer yields ERROR_MORE_DATA with the needed
// size stored.
enum class StructType { Unknown, OctetString, BasicConstraints2, KeyUsage };

// The argument is either a small number cast to a pointer or the address of an OID string, so it
// is compared as an integer first.
StructType structTypeOf(LPCSTR type) {
  const auto value = reinterpret_cast<std::uintptr_t>(type);
  if (value == reinterpret_cast<std::uintptr_t>(X509_OCTET_STRING)) return StructType::OctetString;
  if (value == reinterpret_cast<std::uintptr_t>(X509_BASIC_CONSTRAINTS2)) {
    return StructType::BasicConstraints2;
  }
  if (value == reinterpret_cast<std::uintptr_t>(X509_KEY_USAGE)) return StructType::KeyUsage;
  // Must stay ahead of the strcmp calls: a number such as 99 would otherwise be read as the
  // address of a string.
  if (value <= 0xFFFF) return StructType::Unknown;  // other predefined types
  if (std::strcmp(type, szOID_SUBJECT_KEY_IDENTIFIER) == 0) return StructType::OctetString;
  if (std::strcmp(type, szOID_BASIC_CONSTRAINTS2) == 0) return StructType::BasicConstraints2;
  if (std::strcmp(type, szOID_KEY_USAGE) == 0) return StructType::KeyUsage;
  return StructType::Unknown;
}

// Returns false, which converts to FALSE, so a BOOL function can set the last error and leave in
// one statement.
bool fail(HRESULT code) {
  SetLastError(static_cast<DWORD>(code));
  return false;
}

// On entry *size is the capacity of out, on return the DER length. With 22 bytes of DER and a
// capacity of 10, *size becomes 22 and out is left untouched.
BOOL giveEncoded(const std::vector<unsigned char>& der, BYTE* out, DWORD* size) {
  // Even an empty octet string encodes to two bytes, 04 00, so an empty vector can only mean that
  // encoding failed. Testing it first makes a size query fail too.
  if (der.empty()) return fail(CRYPT_E_BAD_ENCODE);
  if (out == nullptr) {
    *size = static_cast<DWORD>(der.size());
    return TRUE;
  }
  if (*size < der.size()) {
    *size = static_cast<DWORD>(der.size());
    return fail(static_cast<HRESULT>(ERROR_MORE_DATA));
  }
  std::memcpy(out, der.data(), der.size());
  *size = static_cast<DWORD>(der.size());
  return TRUE;
}

}  // namespace

// On success pbData points into pvStructInfo itself, so the decoded bytes live exactly as long as
// the caller's buffer and need no release of their own.
BOOL WINAPI CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType,
                              CONST BYTE* pbEncoded, DWORD cbEncoded, DWORD /*dwFlags*/,
                              void* pvStructInfo, DWORD* pcbStructInfo) {
  const ErrorQueueMark errors;
  if (pcbStructInfo == nullptr || lpszStructType == nullptr ||
      (dwCertEncodingType & X509_ASN_ENCODING) == 0) {
    return fail(E_INVALIDARG);
  }
  if (structTypeOf(lpszStructType) != StructType::OctetString) {
    return fail(static_cast<HRESULT>(ERROR_FILE_NOT_FOUND));  // no decoder for that type
  }
  HRESULT error = S_OK;
  const std::size_t length = outerTlvLength(pbEncoded, cbEncoded, 0x04, error);
  if (length == 0) return fail(error);
  if (length != cbEncoded) return fail(CRYPT_E_ASN1_CORRUPT);  // bytes after the value
  // A second byte below 0x80 is the length itself; otherwise its low seven bits count the length
  // bytes that follow. For 04 82 01 00 the header is 2 + 2 = 4 bytes, leaving 256 of the 260 bytes
  // as content.
  const std::size_t header = pbEncoded[1] < 0x80 ? 2 : 2 + (pbEncoded[1] & 0x7F);
  const std::size_t contentSize = length - header;
  // The blob and, right after it, its bytes.
  const std::size_t needed = sizeof(CRYPT_DATA_BLOB) + contentSize;
  if (pvStructInfo == nullptr) {
    *pcbStructInfo = static_cast<DWORD>(needed);
    return TRUE;
  }
  if (*pcbStructInfo < needed) {
    *pcbStructInfo = static_cast<DWORD>(needed);
    return fail(static_cast<HRESULT>(ERROR_MORE_DATA));
  }
  auto* blob = static_cast<CRYPT_DATA_BLOB*>(pvStructInfo);
  BYTE* bytes = static_cast<BYTE*>(pvStructInfo) + sizeof(CRYPT_DATA_BLOB);
  if (contentSize != 0) std::memcpy(bytes, pbEncoded + header, contentSize);
  blob->cbData = static_cast<DWORD>(contentSize);
  // An empty string gives a null pointer with a zero count, not a pointer just past the blob.
  blob->pbData = contentSize != 0 ? bytes : nullptr;
  *pcbStructInfo = static_cast<DWORD>(needed);
  return TRUE;
}

BOOL WINAPI CryptEncodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType,
                              const void* pvStructInfo, BYTE* pbEncoded, DWORD* pcbEncoded) {
  const ErrorQueueMark errors;
  if (pcbEncoded == nullptr || pvStructInfo == nullptr || lpszStructType == nullptr ||
      (dwCertEncodingType & X509_ASN_ENCODING) == 0) {
    return fail(E_INVALIDARG);
  }
  std::vector<unsigned char> der;
  switch (structTypeOf(lpszStructType)) {
    case StructType::OctetString: {
      const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(pvStructInfo);
      Ossl<ASN1_STRING> s(ASN1_OCTET_STRING_new());
      if (blob->cbData != 0 && blob->pbData == nullptr) return fail(E_INVALIDARG);
      ASN1_OCTET_STRING_set(s.get(), blob->pbData, static_cast<int>(blob->cbData));
      der = toDer(s.get(), i2d_ASN1_OCTET_STRING);
      break;
    }
    case StructType::BasicConstraints2: {
      const auto* info = static_cast<const CERT_BASIC_CONSTRAINTS2_INFO*>(pvStructInfo);
      Ossl<BASIC_CONSTRAINTS> bc(BASIC_CONSTRAINTS_new());
      // DER writes TRUE as FF. A zero here is the default value, which the encoder leaves out.
      bc->ca = info->fCA ? 0xFF : 0;
      // A null pathlen means no limit and is not encoded, which differs from a limit of 0. A CA
      // with limit 0 gives 30 06 01 01 FF 02 01 00.
      if (info->fPathLenConstraint) {
        bc->pathlen = ASN1_INTEGER_new();
        ASN1_INTEGER_set(bc->pathlen, static_cast<long>(info->dwPathLenConstraint));
      }
      der = toDer(bc.get(), i2d_BASIC_CONSTRAINTS);
      break;
    }
    case StructType::KeyUsage: {
      const auto* bits = static_cast<const CRYPT_BIT_BLOB*>(pvStructInfo);
      Ossl<ASN1_STRING> s(ASN1_BIT_STRING_new());
      // Key usage names nine bits, so two bytes hold them all and later ones are ignored.
      for (DWORD i = 0; i < bits->cbData && i < 2; ++i) {
        for (int b = 0; b < 8; ++b) {
          // Bit 0 of an ASN.1 bit string is the top bit of the first byte, hence the mask moving
          // down from 0x80. A byte of 0x06 sets bits 5 and 6 and encodes as 03 02 01 06, with one
          // unused bit.
          if (bits->pbData[i] & (0x80 >> b))
            ASN1_BIT_STRING_set_bit(s.get(), static_cast<int>(i * 8) + b, 1);
        }
      }
      der = toDer(s.get(), i2d_ASN1_BIT_STRING);
      break;
    }
    default:
      return fail(static_cast<HRESULT>(ERROR_FILE_NOT_FOUND));
  }
  return giveEncoded(der, pbEncoded, pcbEncoded);
}
