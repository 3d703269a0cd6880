// SPDX-License-Identifier: Apache-2.0
// A first look at hostile DER: the error CryptoAPI gives for bytes that do
// not decode, from the outermost tag and length.
#ifndef TELKODA_WINAPI_DERCHECK_H
#define TELKODA_WINAPI_DERCHECK_H

#include <wincrypt.h>

#include <cstddef>

namespace telkoda::winapi {

// The length of the outermost TLV (header and content) when it is a
// well-formed header for `expectedTag` within `size` bytes, else 0 with
// `error` set to CRYPT_E_ASN1_EOD (cut short) or CRYPT_E_ASN1_BADTAG.
std::size_t outerTlvLength(const BYTE* data, std::size_t size, BYTE expectedTag, HRESULT& error);

}  // namespace telkoda::winapi

#endif
