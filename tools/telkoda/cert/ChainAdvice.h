// SPDX-License-Identifier: Apache-2.0
// What is wrong with a certificate's chain, and what to do about it, in one line: so that a
// verdict other than valid names the certificate at fault instead of leaving the user to guess.
#ifndef TELKODA_CHAINADVICE_H
#define TELKODA_CHAINADVICE_H

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "CertHandles.h"

namespace certcli {

// The chain of the certificate now, as the crypt service builds it (the user's stores, and
// `extra` besides when not null): false unless it has a simple chain of at least one element.
// `storeDamaged`, when not null: whether it was built without a store that is damaged (the
// chain call's last error, ERROR_FILE_CORRUPT).
bool buildChain(PCCERT_CONTEXT c, HCERTSTORE extra, ChainRef& chain,
                bool* storeDamaged = nullptr);

// Builds the chain of the certificate now, as the crypt service does (the user's stores, and
// `extra` besides when not null), and names the first certificate from the signer up whose
// status is bad, with what to do ("the root certificate CN=Jane Root is not trusted here; if
// you trust it: telkoda cert import --store Root FILE"). Empty when the chain has no error.
// Names are raw: the line goes out through cli::error.
std::string chainAdvice(PCCERT_CONTEXT c, HCERTSTORE extra);

// The name of the root that the certificate's chain ends in when that root is not in the user's
// Root store (so it comes from the system's CA set); empty when it is, or when the chain has
// an error.
std::string rootOutsideRootStore(PCCERT_CONTEXT c, HCERTSTORE extra);

}  // namespace certcli

#endif  // TELKODA_CHAINADVICE_H
