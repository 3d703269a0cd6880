// SPDX-License-Identifier: Apache-2.0
// Every input is a pkcs11: URI as a store's reference file holds it. A URI that is accepted must
// give its token label back through percent-encoding: the label encoded and parsed again is the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Pkcs11Uri.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using telkoda::winapi::parsePkcs11Uri;
  using telkoda::winapi::Pkcs11Uri;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Pkcs11Uri uri;
  std::string reason;
  if (!parsePkcs11Uri(text, uri, reason)) {
    if (reason.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  if (uri.token) {
    Pkcs11Uri again;
    if (!parsePkcs11Uri("pkcs11:token=" + telkoda::winapi::percentEncoded(*uri.token), again,
                        reason) ||
        again.token != uri.token)
      __builtin_trap();
  }
  return 0;
}
