// SPDX-License-Identifier: Apache-2.0
// The longest PIN a token takes (ulMaxPinLen of its CK_TOKEN_INFO), asked of the module itself:
// libp11 does not pass it on. A PIN that is longer would only cost the token a try.
#ifndef TELKODA_WINAPI_TOKENPINLIMIT_H
#define TELKODA_WINAPI_TOKENPINLIMIT_H

#include <cstddef>
#include <string>

namespace telkoda::winapi {

// The bytes of the longest PIN of the token in slot `slotId` of the module loaded from
// `modulePath` (it must be loaded already), at most `ceiling`; `ceiling` when the module does
// not tell.
std::size_t tokenMaxPinBytes(const std::string& modulePath, unsigned long slotId,
                             std::size_t ceiling);

}  // namespace telkoda::winapi

#endif
