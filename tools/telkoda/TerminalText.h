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

}  // namespace cli

#endif  // TELKODA_TERMINAL_TEXT_H
