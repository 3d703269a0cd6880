// SPDX-License-Identifier: Apache-2.0
// The private key of a PKCS #8 PrivateKeyInfo. OpenSSL's general decoding gathers every
// decoder of every provider first, which costs more than a 2048-bit RSA signature; a two-prime
// RSA key (what store key files and PKCS #12 files hold) is read here and handed to OpenSSL as
// its numbers. Any other key takes OpenSSL's decoding.
#ifndef TELKODA_WINAPI_PRIVATEKEYINFO_H
#define TELKODA_WINAPI_PRIVATEKEYINFO_H

#include "OpenSsl.h"

namespace telkoda::winapi {

// The key, or nullptr when the structure holds none that OpenSSL can use.
EVP_PKEY* keyOfPrivateKeyInfo(const PKCS8_PRIV_KEY_INFO* info);

}  // namespace telkoda::winapi

#endif
