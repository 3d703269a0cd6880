// SPDX-License-Identifier: Apache-2.0
#include "VerifyOutcome.h"

#include "Cli.h"
#include "CryptSession.h"
#include "TerminalText.h"

namespace cli {

// Keeps refusals and warnings in call order and writes none before finish, so verdictLine must
// come after the last check: a refusal added later cannot change a line already made.
void VerifyOutcome::refuse(const std::string& reason) {
  refusals_.push_back(reason);
}

void VerifyOutcome::warn(const std::string& text) {
  warnings_.push_back(text);
}

std::string VerifyOutcome::verdictLine(const std::string& cryptVerdict) const {
  // Only the valid verdict is reworded; any other text passes through, refused or not.
  if (refused() && cryptVerdict == kValidVerdict)
    return "Verdict: not accepted, for the reason on the last line (the crypt service alone "
           "says: " + escaped(cryptVerdict) + ")";
  return "Verdict: " + escaped(cryptVerdict);
}

int VerifyOutcome::finish() const {
  for (const std::string& w : warnings_) error("verify: warning: " + w);
  // Must follow the warnings, as verdictLine points to the last line for the reason; of two
  // refusals, that is the second.
  for (const std::string& r : refusals_) error("verify: not accepted: " + r);
  return refused() ? kFailed : kOk;
}

}  // namespace cli
