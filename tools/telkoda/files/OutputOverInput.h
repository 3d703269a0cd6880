// SPDX-License-Identifier: Apache-2.0
// An output must not destroy an input that it is made from: a signature written over one of the
// files it signs, or a ciphertext over its own password file, would leave neither. Checked before
// any work.
#ifndef TELKODA_OUTPUT_OVER_INPUT_H
#define TELKODA_OUTPUT_OVER_INPUT_H

#include <string>

namespace cli {

// Throws FileError naming the output when it is the same file as the input (device and inode,
// links followed; "-" stands for standard output's or standard input's file). `role` says what
// the input is to the command ("the password file").
void refuseOutputOverInput(const std::string& output, const std::string& input,
                           const std::string& role);

}  // namespace cli

#endif  // TELKODA_OUTPUT_OVER_INPUT_H
