// SPDX-License-Identifier: Apache-2.0
// A short text that comes through a pipe: a named pipe, or one that a shell hands over as
// /dev/fd/N (`--password-file <(command)`). POSIX systems only.
#ifndef TELKODA_PIPE_TEXT_H
#define TELKODA_PIPE_TEXT_H

#include <string>

namespace cli {

// The pipe's bytes up to its end, at most `most` of them. A pipe that no program writes to gets
// FileError at once rather than a wait; so does a longer text.
std::string readPipeText(const std::string& path, size_t most);

}  // namespace cli

#endif  // TELKODA_PIPE_TEXT_H
