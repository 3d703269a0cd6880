// SPDX-License-Identifier: Apache-2.0
// What `telkoda verify` adds to a valid verdict: whether a certificate of the signer's chain
// (the root left out) was revoked when the signature was made. The chain engine is asked with
// the revocation flags; its CRLs come from the stores, from the signature, from the files given
// (--crl) and, unless offline, from each certificate's distribution points. The library's own
// verdict looks at none of this.
#ifndef TELKODA_REVOCATIONCHECK_H
#define TELKODA_REVOCATIONCHECK_H

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

namespace certcli {

struct RevocationOptions {
  std::vector<std::string> crlFiles;  // --crl, in order
  bool offline = false;               // --offline: no connection; the caches and files alone
  bool acceptUnknown = false;         // --accept-unknown-revocation
};

// The earliest time a revocation counts from: the entry's revocation date, or its invalidity
// date (the key's compromise, say) when that is earlier. Reads the entry's extensions, which come
// from the CRL: each is checked before it is read.
FILETIME revocationTime(const CRL_ENTRY& entry);
// The entry's reason ("keyCompromise", ...); "unspecified" when it names none.
std::string revocationReason(const CRL_ENTRY& entry);

// What the check found, one line of text each: `refusals` (a certificate revoked by the time the
// signature was made; one whose state cannot be told, without acceptUnknown; a CRL file that
// cannot be read), `warnings` (raw text, escaped when written), and the `lines` for standard
// output of what passes (not revoked, revoked after signing, not checked), escaped already.
struct RevocationFindings {
  std::vector<std::string> refusals;
  std::vector<std::string> warnings;
  std::vector<std::string> lines;
};

// Checks the chain of `signer` (whose store holds the signature's certificates and CRLs) at
// `signedAt`, the latest time the signature can have been made.
RevocationFindings revocationFindings(PCCERT_CONTEXT signer, const FILETIME& signedAt,
                                      const RevocationOptions& options);

}  // namespace certcli

#endif  // TELKODA_REVOCATIONCHECK_H
