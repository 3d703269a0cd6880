// SPDX-License-Identifier: Apache-2.0
// The fields of an X.509 certificate, read from its DER without OpenSSL's parse: that parse
// decodes the public key too, which costs some 100 µs a certificate (half a second for a store
// of 5,000), while listing or finding certificates needs only names, numbers and times. The
// whole structure is checked here; the key is decoded when something first needs it.
#ifndef TELKODA_WINAPI_CERTIFICATEDER_H
#define TELKODA_WINAPI_CERTIFICATEDER_H

#include <wincrypt.h>

#include <cstddef>
#include <vector>

#include "DerReader.h"

namespace telkoda::winapi {

struct CertificateFields {
  DWORD version = 0;            // 0 for v1 .. 2 for v3
  DerSpan serial;               // INTEGER content octets, most significant first
  DerSpan signatureOid;         // OBJECT IDENTIFIER, whole TLV
  DerSpan signatureParams;      // the parameter's TLV, empty when absent
  DerSpan issuer, subject;      // Name, whole TLV
  DerSpan notBefore, notAfter;  // UTCTime or GeneralizedTime, whole TLV
  DerSpan keyOid;               // OBJECT IDENTIFIER, whole TLV
  DerSpan keyParams;            // the parameter's TLV, empty when absent
  DerSpan publicKey;            // BIT STRING content after the unused-bits octet
  struct Extension {
    DerSpan oid;  // whole TLV
    bool critical = false;
    DerSpan value;  // OCTET STRING content
  };
  std::vector<Extension> extensions;
};

// Reads a certificate that fills exactly `size` bytes; false for anything that is not one.
bool readCertificateDer(const BYTE* der, std::size_t size, CertificateFields& out);

}  // namespace telkoda::winapi

#endif
