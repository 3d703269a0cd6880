// SPDX-License-Identifier: Apache-2.0
// The time stamp of a signature as verify takes it (RFC 3161, RFC 5816): the first signer's
// token verifies over the SHA-256 (or another digest, not MD5, MD4 or MD2) of its signature
// value, its signing-certificate attribute (ESSCertID or ESSCertIDv2) names the TSA's
// certificate, that certificate's extended key usage is timeStamping alone and critical, and its
// chain is valid at the stamp's time and ends in Root or the system's CA set. A good stamp gives
// the time range it vouches for: its time minus and plus its accuracy.
#ifndef TELKODA_STAMPCHECK_H
#define TELKODA_STAMPCHECK_H

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "OdArray.h"

namespace certcli {

struct StampCheck {
  enum class State { None, Good, Refused };
  State state = State::None;
  std::string reason;  // Refused: why, in words (names raw: the line goes out through cli::error)
  std::string line;    // Good: "Time stamp: 2027-01-04 11:22:33 UTC (± 1.5001 s) by CN=...",
                       // escaped for the terminal
  FILETIME time{};     // Good: the stamp's time, and the range its accuracy gives
  FILETIME earliest{};
  FILETIME latest{};
};

// Reads and checks the first signer's time stamp.
StampCheck checkTimeStamp(const OdBinaryData& signature);

// The latest time at which the signature can have been made: a good stamp's upper bound, else
// now. What revocation is judged at.
FILETIME latestSigningTime(const StampCheck& stamp);

// The signer's chain over the good stamp's range: the chain at its earliest and at its latest
// time. Empty when both have no error; else one line that names the certificate at fault.
std::string chainProblemAtStamp(PCCERT_CONTEXT signer, HCERTSTORE extra, const StampCheck& stamp);

// With a good stamp and a signer's chain that is valid over its range: whether the chain now
// fails only because certificates have expired since; then `note` is one line naming the first
// of them and when it expired ("Expired: certificate CN=..., the signer's, expired on ... UTC,
// after the time stamp"), escaped for the terminal.
bool expiredSinceTheStamp(PCCERT_CONTEXT signer, HCERTSTORE extra, const StampCheck& stamp,
                          std::string& note);

}  // namespace certcli

#endif  // TELKODA_STAMPCHECK_H
