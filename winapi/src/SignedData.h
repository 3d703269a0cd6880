// SPDX-License-Identifier: Apache-2.0
// Cryptographic messages: decoding hostile bytes with CryptoAPI's error codes, and the pieces
// signing and verification share. Messages are read as CMS, which takes both forms that name a
// signer's certificate: its issuer and serial number, and its subject key identifier.
#ifndef TELKODA_WINAPI_SIGNEDDATA_H
#define TELKODA_WINAPI_SIGNEDDATA_H

#include "OpenSsl.h"

#include <openssl/cms.h>

#include <memory>
#include <vector>

namespace telkoda::winapi {

// Decodes a ContentInfo; nullptr with `error` set for bytes that do not decode. The decoded
// message is not to be changed: the same bytes decoded again (verification after reading the
// signer's attributes, as the library does) give the same object, parsed once.
std::shared_ptr<CMS_ContentInfo> decodeMessage(const BYTE* data, std::size_t size,
                                               HRESULT& error);
// The CMSG_* type of a decoded message.
DWORD messageType(const CMS_ContentInfo* cms);
// Streams the chunks into a digest in order, without joining them.
bool digestChunks(EVP_MD_CTX* ctx, DWORD count, const BYTE* const* chunks, const DWORD* sizes);
// The certificates of a signed message, in their order there; empty for another type.
std::vector<Ossl<X509>> messageCertificates(CMS_ContentInfo* cms);
// The signer infos of a signed message, in their order there; empty for another type.
std::vector<CMS_SignerInfo*> messageSigners(CMS_ContentInfo* cms);
// The content that a signed message carries inside it; nullptr for a detached one.
const ASN1_OCTET_STRING* messageContent(CMS_ContentInfo* cms);

// How a signer info names its certificate, as the bytes of the message give it.
struct SignerId {
  bool byKeyId = false;
  std::vector<unsigned char> issuer;  // the issuer's encoded name (issuer and serial)
  // The serial number's DER content, most significant byte first: a positive number whose first
  // byte has its high bit set keeps the zero byte before it, as the CryptoAPI's integer blobs do.
  std::vector<unsigned char> serial;
  std::vector<unsigned char> keyId;   // the subject key identifier (key identifier)
};
// False for a signer info whose id cannot be read.
bool signerIdOf(CMS_SignerInfo* si, SignerId& id);
// The issuer and serial number that the CryptoAPI gives for a signer in a CERT_INFO: the
// signer's own, or for a key identifier an issuer name of one szOID_KEYID_RDN attribute that
// holds the identifier as an octet string, and the serial number 0.
void certInfoIdOf(const SignerId& id, std::vector<unsigned char>& issuer,
                  std::vector<unsigned char>& serial);

// A signer's attributes, owned by the message.
std::vector<X509_ATTRIBUTE*> signedAttributes(const CMS_SignerInfo* si);
std::vector<X509_ATTRIBUTE*> unsignedAttributes(const CMS_SignerInfo* si);
// A signer's digest and signature algorithms and its signature value, owned by the message.
X509_ALGOR* signerDigestAlgorithm(CMS_SignerInfo* si);
X509_ALGOR* signerSignatureAlgorithm(CMS_SignerInfo* si);
const ASN1_OCTET_STRING* signerSignature(CMS_SignerInfo* si);

}  // namespace telkoda::winapi

#endif
