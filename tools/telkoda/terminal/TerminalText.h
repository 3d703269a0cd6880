// SPDX-License-Identifier: Apache-2.0
// Text from outside (file names, certificate names, signature texts) made safe for a terminal.
#ifndef TELKODA_TERMINAL_TEXT_H
#define TELKODA_TERMINAL_TEXT_H

#include <string>
#include <string_view>

namespace cli {

// The text with everything that could steer a terminal or hide what it shows written as an
// escape: C0 controls and DEL as \xNN, C1 controls and the bidirectional controls (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) as \uNNNN, and each byte that is not part
// of well-formed UTF-8 as \xNN. Everything else, backslashes included, stays as it is.
std::string escaped(std::string_view text);
// Whether the text is well-formed UTF-8 throughout (the test that escaped() makes of each byte).
bool isUtf8(std::string_view text);
// The length of the well-formed UTF-8 sequence at text[at] (shortest form, no surrogate, at most
// U+10FFFF), or 0 where none starts.
size_t utf8SequenceLength(std::string_view text, size_t at);

}  // namespace cli

#endif  // TELKODA_TERMINAL_TEXT_H
