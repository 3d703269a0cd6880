// SPDX-License-Identifier: Apache-2.0
// What the signer's chain above the signer says about a signature, read from the certificates
// themselves: the crypt service's chain asks for no usage and lets SHA-1 pass, so a CA meant
// only for TLS servers, or a certificate signed with SHA-1, would otherwise go unsaid.
#ifndef TELKODA_CHAINFITNESS_H
#define TELKODA_CHAINFITNESS_H

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "CertHandles.h"

namespace certcli {

// The certificates of the chain of `c` as the crypt service builds it now (the user's stores,
// and `extra` besides when not null), `c` first and the root last; empty when no chain can be
// built.
std::vector<CertRef> chainOf(PCCERT_CONTEXT c, HCERTSTORE extra);

// A certificate of the chain whose issuer's signature over it uses a weak or broken digest.
struct WeakCertificateSignature {
  PCCERT_CONTEXT certificate;  // owned by the chain that was given
  const char* digest;          // "SHA-1", "MD5", ...
  bool broken;                 // MD5, MD4, MD2
};
// Each certificate of the chain signed with such a digest, the signer first; a root's signature
// over itself does not count (nothing rests on it: the root is trusted as it is).
std::vector<WeakCertificateSignature> weakSignaturesOf(const std::vector<CertRef>& chain);

}  // namespace certcli

#endif  // TELKODA_CHAINFITNESS_H
