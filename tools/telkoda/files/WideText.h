// SPDX-License-Identifier: Apache-2.0
// The host program keeps every text, file names too, as UTF-8. Windows hands the command line
// and the environment over as UTF-16 and opens files by UTF-16 names; these turn one into the
// other without losing a unit, so that each name reaches exactly its own file.
#ifndef TELKODA_WIDE_TEXT_H
#define TELKODA_WIDE_TEXT_H

#include "OdString.h"

#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Appends the UTF-8 form of one code point (a surrogate's code included, as three bytes).
void appendUtf8(char32_t codePoint, std::string& out);

// UTF-16 as UTF-8. A lone surrogate, which a Windows name may hold, becomes the three bytes of
// its code (as U+D800 to U+DFFF would be encoded), so that utf16FromUtf8 gives it back.
std::string utf8FromUtf16(std::u16string_view text);
// UTF-8 as UTF-16; the three-byte form of a lone surrogate gives that surrogate back, and a byte
// that begins no sequence becomes U+FFFD.
std::u16string utf16FromUtf8(std::string_view text);

// The text as the platform's strings hold it. On Windows from UTF-8, the form of the program's
// texts; elsewhere the bytes as they are, which the platform takes as they come (so a file name
// that is not UTF-8 still reaches its own file).
OdString odText(const std::string& text);
// A platform string as UTF-8.
std::string utf8Of(const OdString& text);

// An environment variable's value, as UTF-8 (on Windows from its UTF-16 value); false when it is
// not set.
bool environmentValue(const char* name, std::string& value);

#ifdef _WIN32
// The UTF-16 name that the system's file calls take.
std::wstring wideName(const std::string& path);
// The program's arguments (wmain's), as UTF-8.
std::vector<std::string> utf8Arguments(int argc, wchar_t** argv);
// The reason of a Windows error code in the system's words, with the code after it in
// parentheses ("The filename, directory name, or volume label syntax is incorrect (Windows
// error 123)"); the code alone only where the system has no words for it.
std::string windowsErrorText(unsigned long code);
#endif

}  // namespace cli

#endif  // TELKODA_WIDE_TEXT_H
