// SPDX-License-Identifier: Apache-2.0
// The most bytes that an input of one kind may hold, and how a refusal says so.
#ifndef TELKODA_SIZE_LIMIT_H
#define TELKODA_SIZE_LIMIT_H

#include <string>

namespace cli {

struct SizeLimit {
  unsigned long long bytes;
  const char* what;  // "a signature file"
};
// No limit of its own: the memory that holds the input is the limit.
constexpr SizeLimit kNoSizeLimit{~0ull, "an input"};
// Certificates and keys (PEM, DER, PKCS #12): the CryptoAPI's sizes are 32 bits, and no real
// file of them comes near this.
constexpr SizeLimit kCertificateFileLimit{64ull << 20, "a certificate or PKCS #12 file"};
// A detached signature holds a few certificates and the signer's values.
constexpr SizeLimit kSignatureFileLimit{64ull << 20, "a signature file"};
constexpr SizeLimit kPasswordFileLimit{64ull << 10, "a password file"};

// The refusal of a file whose size is known: "is N bytes; <what> holds at most M bytes (64 MiB)".
std::string tooLargeReason(unsigned long long size, const SizeLimit& limit);
// The refusal of an input read to its end (standard input, a pipe, a file of size 0) that has
// passed the limit: "holds more than M bytes; <what> holds at most M bytes (64 MiB)".
std::string tooLongReason(const SizeLimit& limit);

}  // namespace cli

#endif  // TELKODA_SIZE_LIMIT_H
