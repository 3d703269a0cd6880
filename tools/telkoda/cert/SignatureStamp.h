// SPDX-License-Identifier: Apache-2.0
// A time stamp in a detached signature: the first signer's signature value, which a stamp is
// over, and its time-stamp token, an unauthenticated attribute id-aa-timeStampToken
// (1.2.840.113549.1.9.16.2.14) of that signer. The token is added after the signer's other
// unauthenticated attributes, so that the first of them, which the crypt service reads as its
// signer attribute, stays the first.
#ifndef TELKODA_SIGNATURESTAMP_H
#define TELKODA_SIGNATURESTAMP_H

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "OdArray.h"

namespace certcli {

extern const char kTimeStampTokenOid[];

// The first signer's signature value; false when the bytes are no signed message with a signer.
bool signatureValue(const OdBinaryData& signature, std::vector<BYTE>& value);
// The signature with the token added; false with the CryptoAPI's error code.
bool withTimeStampToken(const OdBinaryData& signature, const std::vector<BYTE>& token,
                        OdBinaryData& stamped, DWORD& error);
// The first signer's time-stamp tokens (the values of its id-aa-timeStampToken attributes), in
// order; none for bytes that are no signed message.
std::vector<std::vector<BYTE>> timeStampTokens(const OdBinaryData& signature);

}  // namespace certcli

#endif  // TELKODA_SIGNATURESTAMP_H
