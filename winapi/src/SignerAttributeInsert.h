// SPDX-License-Identifier: Apache-2.0
// Adds an unauthenticated attribute to one signer of a signed message in DER, byte for byte: the
// new attribute goes after those the signer has (so the first stays the first), and every other
// byte of the message is kept, only the lengths that enclose the signer growing. Re-encoding the
// parsed message instead would sort the attributes' SET OF and could re-encode what the
// signatures cover.
#ifndef TELKODA_WINAPI_SIGNERATTRIBUTEINSERT_H
#define TELKODA_WINAPI_SIGNERATTRIBUTEINSERT_H

#include <windows.h>

#include <cstddef>
#include <vector>

namespace telkoda::winapi {

// `message` is a ContentInfo of SignedData; `attribute` one Attribute (SEQUENCE of a type and a
// SET of values). False with CRYPT_E_INVALID_INDEX for a signer that is not there,
// CRYPT_E_ASN1_BADTAG or CRYPT_E_ASN1_LARGE for bytes that are not that DER.
bool appendUnauthAttribute(const std::vector<BYTE>& message, DWORD signer, const BYTE* attribute,
                           std::size_t attributeSize, std::vector<BYTE>& out, HRESULT& error);

}  // namespace telkoda::winapi

#endif
