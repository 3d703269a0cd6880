// SPDX-License-Identifier: Apache-2.0
#include "SizeLimit.h"

namespace cli {
namespace {

// The unit appears only when it divides the limit exactly: 67108864 adds " (64 MiB)", 65536 adds "
// (64 KiB)", and 1536 adds nothing.
std::string atMost(const SizeLimit& limit) {
  const unsigned long long mib = 1ull << 20, kib = 1ull << 10;
  std::string unit;
  if (limit.bytes >= mib && limit.bytes % mib == 0)
    unit = " (" + std::to_string(limit.bytes / mib) + " MiB)";
  else if (limit.bytes >= kib && limit.bytes % kib == 0)
    unit = " (" + std::to_string(limit.bytes / kib) + " KiB)";
  return std::string(limit.what) + " holds at most " + std::to_string(limit.bytes) + " bytes" +
         unit;
}

}  // namespace

// Only words the refusal; the caller has already compared the size with the limit.
std::string tooLargeReason(unsigned long long size, const SizeLimit& limit) {
  return "is " + std::to_string(size) + " bytes; " + atMost(limit);
}

// Gives no actual size, as reading stopped once past the limit.
std::string tooLongReason(const SizeLimit& limit) {
  return "holds more than " + std::to_string(limit.bytes) + " bytes; " + atMost(limit);
}

}  // namespace cli
