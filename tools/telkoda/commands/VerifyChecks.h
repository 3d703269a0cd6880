// SPDX-License-Identifier: Apache-2.0
// What `verify` asks of a signature that the crypt service found valid, besides the crypt
// service's own rule: each check refuses the signature or warns through the outcome.
#ifndef TELKODA_VERIFYCHECKS_H
#define TELKODA_VERIFYCHECKS_H

#include <windows.h>
#include <wincrypt.h>

#include "Cli.h"
#include "OdCrypt.h"
#include "SignatureContents.h"
#include "VerifyOutcome.h"

namespace cli {

// `signer` is the certificate that the signature names as its first signer
// (SignatureContents::signerCertificate), or null when the signature does not carry it. The
// checks: the crypt service described that same certificate; the digest is not broken (SHA-1
// warns); the signer is fit to sign documents; no signed bytes come from the signature itself.
void checkValidSignature(const Parsed& parsed, const OdSignatureDescriptionData& description,
                         const certcli::SignatureContents& contents, PCCERT_CONTEXT signer,
                         VerifyOutcome& outcome);

}  // namespace cli

#endif  // TELKODA_VERIFYCHECKS_H
