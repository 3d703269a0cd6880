// SPDX-License-Identifier: Apache-2.0
// Bad usage that a command finds only once it runs, such as a setting of the environment that is
// no number of the kind it takes: told as one line "telkoda: <command>: <text>", with bad usage's
// exit status (2), as a bad option is.
#ifndef TELKODA_USAGE_ERROR_H
#define TELKODA_USAGE_ERROR_H

#include <stdexcept>
#include <string>

namespace cli {

class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace cli

#endif  // TELKODA_USAGE_ERROR_H
