// SPDX-License-Identifier: Apache-2.0
// What a detached signature carries besides its signature values, read by the host itself
// through the CryptoAPI's message calls: the bytes of the signer attribute that the library's
// verification counts as signed data after the files, and the certificates it brings.
#ifndef TELKODA_SIGNATURECONTENTS_H
#define TELKODA_SIGNATURECONTENTS_H

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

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
  // How many bytes follow the end of the signature's outermost element (0 when the bytes hold
  // no whole element, which the verdict then names).
  std::size_t trailingBytes() const { return trailingBytes_; }
  // How many signer infos the signature holds; the crypt service verifies the first alone.
  DWORD signerCount() const { return signerCount_; }
  // The object identifier of the first signer's digest algorithm; empty when it cannot be read.
  const std::string& digestOid() const { return digestOid_; }
  // The signer at `index` as one text: the certificate the signature carries for it
  // ("CN=Jane Signer, serial 0e"), else the issuer and serial (or key identifier) that name it.
  std::string signerName(DWORD index) const;
  // The error code that the CryptoAPI's verification of the first signer gives over the chunks
  // followed by the signer attribute's bytes, as the crypt service verifies; 0 when it succeeds.
  // It tells a changed file (CRYPT_E_HASH_VALUE, for a signature with signed attributes) from
  // what else the crypt service calls an error during verification.
  DWORD verificationError(const std::vector<OdBinaryData>& chunks) const;
  // The certificate that the signature carries for signer `index`, found as the verification
  // finds it: by the identity that the signer info itself gives (its issuer's encoded name and
  // its serial, or its key identifier), whatever else the signature carries with a serial or a
  // name alike. None when the signature does not carry it. Its store holds every certificate
  // and every CRL carried.
  CertRef signerCertificate(DWORD index) const;

 private:
  bool decoded_ = false;
  DWORD attributeBytes_ = 0;
  std::vector<BYTE> attribute_;
  OdBinaryData signature_;
  std::size_t trailingBytes_ = 0;
  DWORD signerCount_ = 0;
  std::string digestOid_;
  // Of each signer: CMSG_SIGNER_CERT_ID_PARAM (a CERT_ID; empty where the CryptoAPI does not
  // give it) and CMSG_SIGNER_CERT_INFO_PARAM (a CERT_INFO with the issuer and serial).
  std::vector<std::vector<BYTE>> signerCertIds_;
  std::vector<std::vector<BYTE>> signerCertInfos_;
  HCERTSTORE certificates_ = nullptr;  // a memory store
};

}  // namespace certcli

#endif  // TELKODA_SIGNATURECONTENTS_H
