// SPDX-License-Identifier: Apache-2.0
// Decryption of data encrypted with PBES2 and scrypt (a PKCS #12 file's encrypted safe or
// shrouded key bag), here rather than in OpenSSL's PKCS #12 code: that code runs scrypt within
// OpenSSL's default memory limit of 32 MiB, which N = 2^15 with r = 8 already passes. Here the
// key derivation is given the memory that the parameters need, 128 r (N + p + 2) bytes: about
// 1 GiB at the most that the import admits (N r p up to 2^23).
#ifndef TELKODA_WINAPI_PBE_SCRYPT_H
#define TELKODA_WINAPI_PBE_SCRYPT_H

#include "OpenSsl.h"

namespace telkoda::winapi {

// Whether the algorithm is PBES2 with scrypt as its key derivation.
bool isPbes2Scrypt(const X509_ALGOR* alg);

// Decrypts `data` with the password (null: none) and decodes the plain bytes as `item`. Null on
// failure, with OpenSSL's error queue telling why (a wrong password gives PKCS #12's cipher final
// error, as OpenSSL's own decryption does).
// The plain bytes are wiped before this returns.
void* decryptPbes2Scrypt(const X509_ALGOR* alg, const ASN1_ITEM* item, const char* password,
                         int passwordLength, const ASN1_OCTET_STRING* data);

}  // namespace telkoda::winapi

#endif
