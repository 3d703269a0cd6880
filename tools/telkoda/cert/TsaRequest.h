// SPDX-License-Identifier: Apache-2.0
// A time stamp for a signature from the first of the user's time-stamp authorities that gives a
// good one: an RFC 3161 request over the SHA-256 of the first signer's signature value, with a
// random nonce and certReq, through the CryptoAPI's CryptRetrieveTimeStamp with the TSA's
// signature checked; the answer's nonce and imprint are compared again here. A TSA that cannot
// be reached, or answers with a server error, is asked once more; one that answers wrongly is
// not. All of it ends within the time given: each try gets an equal share of what is left.
#ifndef TELKODA_TSAREQUEST_H
#define TELKODA_TSAREQUEST_H

#include <string>
#include <vector>

#include "Cli.h"
#include "OdArray.h"

namespace certcli {

struct TsaOptions {
  std::vector<std::string> urls;
  unsigned timeoutSeconds = 120;  // for all the URLs and tries together
};

// The --tsa-url options (each URL in order) and --tsa-timeout (whole seconds, 1 to 86400);
// false with the problem in words for bad usage.
bool tsaOptionsFrom(const cli::Parsed& parsed, TsaOptions& options, std::string& problem);

// The signature with the token of a good stamp among its first signer's unauthenticated
// attributes. Otherwise false after one line on standard error that starts with the command
// ("sign: no time stamp: ...") and names each URL with why it gave none.
bool stampSignature(const std::string& command, const OdBinaryData& signature,
                    const TsaOptions& options, OdBinaryData& stamped);

// Words for a failed time-stamp call's error code ("the TSA did not grant the time stamp").
std::string timeStampErrorText(unsigned long code);

}  // namespace certcli

#endif  // TELKODA_TSAREQUEST_H
