// SPDX-License-Identifier: Apache-2.0
// A certificate named by a CERT_ID, as a signed message names its signer: by issuer and serial
// number, by key identifier or by SHA-1 thumbprint. Names are compared as encoded, byte for byte,
// as the CryptoAPI compares them: a name that only prints the same is another name.
#include "OpenSsl.h"  // first: it settles the X509_NAME clash

#include <cstring>
#include <iterator>
#include <vector>

#include "CertInternals.h"
#include "DerReader.h"

namespace telkoda::winapi {
namespace {

bool sameBytes(const BYTE* a, std::size_t aSize, const BYTE* b, std::size_t bSize) {
  return aSize == bSize && (aSize == 0 || std::memcmp(a, b, aSize) == 0);
}

// The significant bytes of an integer stored least significant byte first: without the high
// zero bytes of a positive number or the high 0xFF bytes of a negative one (as
// CertCompareIntegerBlob compares serials).
std::size_t significantLength(const CRYPT_INTEGER_BLOB& n) {
  std::size_t length = n.cbData;
  if (n.pbData == nullptr) return 0;
  while (length > 1) {
    const BYTE top = n.pbData[length - 1], next = n.pbData[length - 2];
    if ((top == 0x00 && (next & 0x80) == 0) || (top == 0xFF && (next & 0x80) != 0))
      --length;
    else
      break;
  }
  return length;
}

bool sameInteger(const CRYPT_INTEGER_BLOB& a, const CRYPT_INTEGER_BLOB& b) {
  return sameBytes(a.pbData, significantLength(a), b.pbData, significantLength(b));
}

// The certificate's key identifier: its subject key identifier extension's bytes, else the SHA-1
// of its encoded public key info, as the CryptoAPI's key identifier property is made. Empty when
// neither can be had.
std::vector<BYTE> keyIdentifierOf(CertContextImpl* c) {
  const CERT_INFO& info = c->info;
  for (DWORD i = 0; i < info.cExtension; ++i) {
    const CERT_EXTENSION& e = info.rgExtension[i];
    if (e.pszObjId == nullptr || std::strcmp(e.pszObjId, szOID_SUBJECT_KEY_IDENTIFIER) != 0)
      continue;
    DerReader reader(e.Value.pbData, e.Value.cbData);
    DerSpan keyId;
    if (!reader.take(kOctetString, keyId) || !reader.atEnd()) return {};
    return std::vector<BYTE>(keyId.data, keyId.data + keyId.size);
  }
  X509* x509 = x509Of(c);
  if (x509 == nullptr) return {};
  const std::vector<unsigned char> spki = toDer(X509_get_X509_PUBKEY(x509), i2d_X509_PUBKEY);
  static const EVP_MD* const sha1 = fetchDigest("SHA1").release();  // kept for the process
  std::vector<BYTE> digest(20);
  unsigned int n = 0;
  if (spki.empty() || sha1 == nullptr ||
      EVP_Digest(spki.data(), spki.size(), digest.data(), &n, sha1, nullptr) != 1 || n != 20)
    return {};
  return digest;
}

}  // namespace

std::vector<BYTE> integerBlobOf(const ASN1_INTEGER* serial) {
  const std::vector<unsigned char> der = toDer(serial, i2d_ASN1_INTEGER);
  DerReader reader(der.data(), der.size());
  DerSpan content;
  if (!reader.take(kInteger, content)) return {};
  return std::vector<BYTE>(std::make_reverse_iterator(content.data + content.size),
                           std::make_reverse_iterator(content.data));
}

bool hasCertId(CertContextImpl* c, const CERT_ID& id) {
  switch (id.dwIdChoice) {
    case CERT_ID_ISSUER_SERIAL_NUMBER: {
      const CERT_ISSUER_SERIAL_NUMBER& wanted = id.IssuerSerialNumber;
      return wanted.Issuer.cbData != 0 && wanted.Issuer.pbData != nullptr &&
             sameBytes(c->info.Issuer.pbData, c->info.Issuer.cbData, wanted.Issuer.pbData,
                       wanted.Issuer.cbData) &&
             sameInteger(c->info.SerialNumber, wanted.SerialNumber);
    }
    case CERT_ID_KEY_IDENTIFIER: {
      if (id.KeyId.cbData == 0 || id.KeyId.pbData == nullptr) return false;
      const std::vector<BYTE> keyId = keyIdentifierOf(c);
      return !keyId.empty() &&
             sameBytes(keyId.data(), keyId.size(), id.KeyId.pbData, id.KeyId.cbData);
    }
    case CERT_ID_SHA1_HASH:
      return id.HashId.pbData != nullptr &&
             sameBytes(c->sha1.data(), c->sha1.size(), id.HashId.pbData, id.HashId.cbData);
    default:
      return false;
  }
}

}  // namespace telkoda::winapi

using namespace telkoda::winapi;

PCCERT_CONTEXT WINAPI CertGetSubjectCertificateFromStore(HCERTSTORE hCertStore,
                                                         DWORD dwCertEncodingType,
                                                         PCERT_INFO pCertId) {
  if (pCertId == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  return CertFindCertificateInStore(hCertStore, dwCertEncodingType, 0, CERT_FIND_SUBJECT_CERT,
                                    pCertId, nullptr);
}
