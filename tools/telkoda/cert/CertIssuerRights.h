// SPDX-License-Identifier: Apache-2.0
// Whether a certificate may issue others, read from its own extensions: a certificate made by an
// issuer that may not issue never verifies, so `cert new` refuses such an issuer up front.
#ifndef TELKODA_CERTISSUERRIGHTS_H
#define TELKODA_CERTISSUERRIGHTS_H

#include <windows.h>
#include <wincrypt.h>

#include <string>

namespace certcli {

// Why the certificate may not issue certificates ("its basic constraints say it is no CA", "its
// key usage leaves out certificate signing"), or empty when nothing in it says so. Extensions
// that cannot be read count against it.
std::string whyItMayNotIssue(PCCERT_CONTEXT c);

// The path length constraint of a CA certificate's basic constraints: true with `limit` set when
// it is a CA with such a constraint.
bool pathLengthLimit(PCCERT_CONTEXT c, unsigned long& limit);

}  // namespace certcli

#endif  // TELKODA_CERTISSUERRIGHTS_H
