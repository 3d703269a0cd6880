// SPDX-License-Identifier: Apache-2.0
#include "TerminalText.h"

#include <cstdint>
#include <cstdio>

namespace cli {
namespace {

// Length of the well-formed UTF-8 sequence at text[i] and its code point; 0 when the byte there
// starts no such sequence (overlong forms, surrogates and values above U+10FFFF are not UTF-8).
size_t decodeUtf8(std::string_view text, size_t i, char32_t& code) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  size_t length;
  char32_t minimum;
  // C0 and C1 could only begin overlong two-byte forms, 80 to BF are continuation bytes, and a
  // lead above F4 would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as malformed; the subtraction relies on i
  // being below text.size().
  if (text.size() - i < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // The lead byte alone doesn't settle it: E0 80 AF decodes to 0x2F, below the three-byte minimum
  // 0x800, and ED A0 80 to the surrogate 0xD800.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool isBidirectionalControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

void appendEscape(std::string& out, const char* format, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

}  // namespace

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const size_t length = decodeUtf8(text, i, code);
    if (length == 0) {
      appendEscape(out, "\\x%02x", static_cast<unsigned char>(text[i]));
      // Only one byte is skipped, so that a good character right after a broken lead survives: E2
      // 41 gives \xe2 and then A.
      i += 1;
      continue;
    }
    if (code < 0x20 || code == 0x7F)
      appendEscape(out, "\\x%02x", unsigned(code));
    else if ((code >= 0x80 && code <= 0x9F) || isBidirectionalControl(code))
      appendEscape(out, "\\u%04x", unsigned(code));
    else
      out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

// `at` must be below text.size(), as the lead byte is read before any length check.
size_t utf8SequenceLength(std::string_view text, size_t at) {
  char32_t code = 0;
  return decodeUtf8(text, at, code);
}

// An empty text passes.
bool isUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const size_t length = decodeUtf8(text, i, code);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace cli
