// SPDX-License-Identifier: Apache-2.0
// Serial numbers of the certificates made here: positive DER INTEGERs of at most 20 content
// bytes, as RFC 5280 asks.
#ifndef TELKODA_CERTSERIAL_H
#define TELKODA_CERTSERIAL_H

#include <windows.h>

#include <vector>

namespace certcli {

constexpr std::size_t kMaxSerialBytes = 20;

// Makes a serial (most significant byte first) the content of a positive DER INTEGER: leading
// zero bytes that say nothing go, and a 00 comes first when the top bit is set, so that "ff"
// is stored as 00 ff. False for zero and for more than kMaxSerialBytes bytes after that.
bool makePositiveSerial(std::vector<BYTE>& serial);
// A serial from the clock, positive as above.
std::vector<BYTE> clockSerial();

}  // namespace certcli

#endif  // TELKODA_CERTSERIAL_H
