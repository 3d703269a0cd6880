// SPDX-License-Identifier: Apache-2.0
// Which certificate of a store a command means (sign, cert export): the one of a thumbprint, the
// only one that a subject text names, or the first one of a subject text with the issuer and
// serial it must have, as the crypt service's own lookup takes them. And the subject text that
// makes that lookup find the certificate chosen.
#ifndef TELKODA_CERTCHOICE_H
#define TELKODA_CERTCHOICE_H

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "CertHandles.h"
#include "CertText.h"
#include "Cli.h"

namespace certcli {

struct CertWanted {
  std::string thumbprint;  // lower-case hex; when set, nothing else is
  std::string subject;     // a part of the subject, letters of either case
  std::string issuer;      // with serial, or neither: the subject alone must name one
  std::string serial;      // lower-case hex
};

// What --thumbprint, --subject, --issuer and --serial ask for: --thumbprint alone, or --subject
// alone, or --subject with both --issuer and --serial. False with the usage problem otherwise.
bool wantedFromOptions(const cli::Parsed& parsed, CertWanted& wanted, std::string& problem);

struct ChoiceWords {
  std::string command;      // "sign"
  std::string storeName;    // "MY"
  std::string howToGetOne;  // what to do when the store has none, after ": "
  bool needKey = false;     // only certificates with a private key count for a subject alone
};

// The certificate of the store that `wanted` names; null after the one line that says why (no
// such certificate, the first of the subject with another issuer or serial, several that the
// subject alone names).
CertRef chooseCertificate(HCERTSTORE store, const CertWanted& wanted, const ChoiceWords& words);

// The subject text for the crypt service, whose lookup takes the first certificate of the store
// whose subject contains the text: `given` when that finds `c`, else the whole subject of `c`.
// Empty after the one line that says why neither does (a certificate before it whose subject
// holds all of its subject).
WideString lookupSubject(HCERTSTORE store, PCCERT_CONTEXT c, const std::string& given,
                         const ChoiceWords& words);

}  // namespace certcli

#endif  // TELKODA_CERTCHOICE_H
