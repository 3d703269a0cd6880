// SPDX-License-Identifier: Apache-2.0
// PKCS #7 messages: decoding hostile bytes with CryptoAPI's error codes, and
// the pieces signing and verification share.
#ifndef TELKODA_WINAPI_SIGNEDDATA_H
#define TELKODA_WINAPI_SIGNEDDATA_H

#include "OpenSsl.h"

#include <memory>
#include <vector>

namespace telkoda::winapi {

// Decodes a ContentInfo; nullptr with `error` set for bytes that do not decode. The decoded
// message is not to be changed: the same bytes decoded again (verification after reading the
// signer's attributes, as the library does) give the same object, parsed once.
std::shared_ptr<PKCS7> decodeMessage(const BYTE* data, std::size_t size, HRESULT& error);
// The CMSG_* type of a decoded message.
DWORD messageType(const PKCS7* p7);
// Streams the chunks into a digest in order, without joining them.
bool digestChunks(EVP_MD_CTX* ctx, DWORD count, const BYTE* const* chunks, const DWORD* sizes);
// The DER of each certificate of a signed message.
std::vector<X509*> messageCertificates(const PKCS7* p7);

}  // namespace telkoda::winapi

#endif
