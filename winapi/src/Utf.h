// SPDX-License-Identifier: Apache-2.0
// UTF-16 <-> UTF-8 conversion for the places where Win32 text meets POSIX.
#ifndef TELKODA_WINAPI_UTF_H
#define TELKODA_WINAPI_UTF_H

#include <cstddef>
#include <string>

namespace telkoda::winapi {

// Unpaired surrogates become U+FFFD, as Windows' own conversion does.
std::string utf16ToUtf8(const char16_t* text, std::size_t length);
std::string utf16ToUtf8(const std::u16string& text);
// Invalid UTF-8 sequences become U+FFFD.
std::u16string utf8ToUtf16(const std::string& text);
// Length of a NUL-terminated UTF-16 text; 0 for NULL.
std::size_t utf16Length(const char16_t* text);

}  // namespace telkoda::winapi

#endif
