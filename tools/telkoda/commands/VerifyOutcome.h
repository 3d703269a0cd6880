// SPDX-License-Identifier: Apache-2.0
// What `verify` decides about a signature: every check, the crypt service's verdict included,
// refuses it or warns about it through one object, so that a refused signature always ends with
// its reason and never reads as valid.
#ifndef TELKODA_VERIFYOUTCOME_H
#define TELKODA_VERIFYOUTCOME_H

#include <string>
#include <vector>

namespace cli {

class VerifyOutcome {
 public:
  // The signature is not accepted, for this reason (one line of text, raw: it is escaped when
  // written). Every reason is kept and written; any one of them gives exit status 1.
  void refuse(const std::string& reason);
  // Something the user should know that does not refuse the signature (a weak digest).
  void warn(const std::string& text);
  bool refused() const { return !refusals_.empty(); }

  // The first line of the output, for the crypt service's verdict text: that text, unless the
  // crypt service found the signature valid and a check of the host refused it; then a line
  // that says "not accepted" first and keeps the crypt service's text after it.
  std::string verdictLine(const std::string& cryptVerdict) const;

  // Writes the warnings, then the refusals, one line each on standard error
  // ("telkoda: verify: warning: ...", "telkoda: verify: not accepted: ..."), so the last line of
  // a refused signature says that it is not accepted and why. Gives the exit status.
  int finish() const;

 private:
  std::vector<std::string> refusals_;
  std::vector<std::string> warnings_;
};

}  // namespace cli

#endif  // TELKODA_VERIFYOUTCOME_H
