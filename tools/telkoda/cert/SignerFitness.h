// SPDX-License-Identifier: Apache-2.0
// Whether a signer's certificate is fit to sign documents, read from its own extensions: the
// crypt service's chain asks for no usage, so any certificate's key would otherwise make a
// valid signature, a TLS server's included.
#ifndef TELKODA_SIGNERFITNESS_H
#define TELKODA_SIGNERFITNESS_H

#include <windows.h>
#include <wincrypt.h>

#include <string>

namespace certcli {

// Why the certificate may not sign documents ("its key usage allows only keyEncipherment, not
// digitalSignature or nonRepudiation"), or empty when it may: a key usage, when there is one,
// must allow digitalSignature or nonRepudiation; an extended key usage, when there is one, must
// name document signing, e-mail protection, code signing, Windows document signing or any
// purpose. An extension that cannot be read counts against it.
std::string whyItMayNotSign(PCCERT_CONTEXT c);

// Why a CA certificate of a signer's chain keeps the signer from signing documents: its extended
// key usage, when it has one, names none of the purposes above (document signing, e-mail
// protection, code signing, Windows document signing, any purpose), as the CryptoAPI intersects
// the usages along a chain. Empty when it names one, or has no extended key usage.
std::string whyCaMayNotCertifySigners(PCCERT_CONTEXT ca);

// The name of a weak digest from a signer's digest algorithm identifier (the identifier of a
// signature algorithm counts for its digest, as some signers write it), or null for any other.
// `broken` for MD5, MD4 and MD2, whose collisions let one signature cover two different files;
// SHA-1 is weak, not broken in that way for a signature made by the signer.
const char* weakDigestName(const std::string& oid, bool& broken);

}  // namespace certcli

#endif  // TELKODA_SIGNERFITNESS_H
