// SPDX-License-Identifier: Apache-2.0
// What a detached signature carries besides its signature values, read by the host itself
// through the CryptoAPI's message calls: the bytes of the signer attribute that the library's
// verification counts as signed data after the files, and the certificates it brings.
#ifndef TELKODA_SIGNATURECONTENTS_H
#define TELKODA_SIGNATURECONTENTS_H

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "CertHandles.h"
#include "OdArray.h"

namespace certcli {

class SignatureContents {
 public:
  // Decodes the signature; one that cannot be decoded carries nothing.
  explicit SignatureContents(const OdBinaryData& signature);
  ~SignatureContents();
  SignatureContents(const SignatureContents&) = delete;
  SignatureContents& operator=(const SignatureContents&) = delete;

  // Whether the bytes are a PKCS #7 message at all.
  bool decoded() const { return decoded_; }
  // How many bytes the library's verification appends to the files' bytes: those of the first
  // value of the first signer's first unauthenticated attribute, decoded as an octet string,
  // as the library reads it. 0 when there is none.
  DWORD attributeBytes() const { return attributeBytes_; }
  // The certificate that the signature carries with this serial (lower-case hex) and this
  // simple display name of its issuer, or none. Its store holds every certificate carried.
  CertRef certificate(const std::string& serial, const std::string& issuer) const;

 private:
  bool decoded_ = false;
  DWORD attributeBytes_ = 0;
  HCERTSTORE certificates_ = nullptr;  // a memory store
};

}  // namespace certcli

#endif  // TELKODA_SIGNATURECONTENTS_H
