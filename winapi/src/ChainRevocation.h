// SPDX-License-Identifier: Apache-2.0
// Whether a certificate of a chain is revoked, from its issuer's CRLs, as the chain engine checks
// it with the revocation flags. A CRL counts only when it passes every check: its issuer is the
// certificate's issuer and signed it, that issuer may sign CRLs (cRLSign, when it has a key
// usage), it has no critical extension that is not understood (a delta CRL, an indirect one, one
// of some reasons only), it was issued by now and its next update is after the time the chain is
// checked at, and, for a certificate that had expired when the CRL was issued, it keeps expired
// certificates (ExpiredCertsOnCRL on or before the certificate's expiry): a CRL made after the
// expiry need not list it.
#ifndef TELKODA_WINAPI_CHAINREVOCATION_H
#define TELKODA_WINAPI_CHAINREVOCATION_H

#include "CrlInternals.h"

#include <ctime>
#include <string>
#include <vector>

namespace telkoda::winapi {

struct RevocationResult {
  DWORD errorBits = 0;  // CERT_TRUST_IS_REVOKED, CERT_TRUST_REVOCATION_STATUS_UNKNOWN, ...
  DWORD result = 0;     // CERT_REVOCATION_INFO's dwRevocationResult
  PCCRL_CONTEXT crl = nullptr;  // the CRL that told (a reference of the result's own)
  PCRL_ENTRY entry = nullptr;   // the certificate's entry in it, when revoked
  std::string reason;           // why the state is not known, in one line
};

// Whether the certificate names where its revocation state is told: a CRL distribution point or
// an OCSP responder in its authority information access.
bool namesRevocationSource(X509* certificate);

// The state of `subject` from the candidate CRLs (of any issuer; those of another are passed
// over) at time `at`.
RevocationResult revocationFromCrls(X509* subject, X509* issuer,
                                    const std::vector<PCCRL_CONTEXT>& candidates, std::time_t at);

}  // namespace telkoda::winapi

#endif
