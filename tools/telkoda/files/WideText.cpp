// SPDX-License-Identifier: Apache-2.0
#include "WideText.h"

#include "OdAnsiString.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace cli {

// Converts text between UTF-8 and UTF-16 and wraps the platform calls that need it. Two loops do
// the work: utf8FromUtf16 joins surrogate pairs and passes each code point to appendUtf8, and
// utf16FromUtf8 decodes and checks the bytes itself. On Windows, names go out through wideName,
// while arguments, error texts and environment values come back through utf8FromUtf16. Elsewhere
// odText, utf8Of and environmentValue bypass both loops. No state is kept between calls.
void appendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

namespace {
bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}
}  // namespace

std::string utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // A high surrogate is joined only with a low one right after it: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. Otherwise the unit goes on alone.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    appendUtf8(cp, out);
  }
  return out;
}

std::u16string utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    char32_t cp = 0, least = 0;
    if (lead < 0x80) {
      length = 1, cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, cp = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, cp = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, cp = lead & 0x07, least = 0x10000;
    }
    // Checked before the loop below, which would otherwise read past the end of a cut-off
    // sequence.
    bool whole = length > 0 && i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      whole = isContinuation(c);
      cp = (cp << 6) | (c & 0x3F);
    }
    // The least value catches overlong forms: E0 80 80 decodes to 0, below 0x800. F4 90 80 80
    // gives 0x110000, past the last code point. Only one byte is skipped, so a good character
    // after a broken lead survives.
    if (!whole || cp < least || cp > 0x10FFFF) {
      out += char16_t(0xFFFD);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += char16_t(cp);  // a lone surrogate's three bytes give it back
    }
    i += length;
  }
  return out;
}

#ifdef _WIN32
std::wstring wideName(const std::string& path) {
  const std::u16string units = utf16FromUtf8(path);
  return std::wstring(units.begin(), units.end());
}

std::vector<std::string> utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const std::wstring_view arg(argv[i]);
    args.push_back(utf8FromUtf16(std::u16string(arg.begin(), arg.end())));
  }
  return args;
}

OdString odText(const std::string& text) {
  return OdString(wideName(text).c_str());
}

std::string windowsErrorText(unsigned long code) {
  wchar_t text[512] = {0};
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             DWORD(code), 0, text, 512, nullptr);
  // System messages usually end in a full stop and a line break, which would split the text from
  // the code appended below.
  while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L'.' ||
                   text[n - 1] == L' '))
    --n;
  const std::string number = "Windows error " + std::to_string(code);
  if (n == 0) return number;
  return utf8FromUtf16(std::u16string(text, text + n)) + " (" + number + ")";
}

std::string utf8Of(const OdString& text) {
  const wchar_t* units = text.c_str();
  // Taking the length from the string keeps units after an embedded NUL.
  return utf8FromUtf16(std::u16string(units, units + text.getLength()));
}

bool environmentValue(const char* name, std::string& value) {
  const wchar_t* wide = ::_wgetenv(wideName(name).c_str());
  if (wide == nullptr) return false;
  const std::wstring_view units(wide);
  value = utf8FromUtf16(std::u16string(units.begin(), units.end()));
  return true;
}
#else
OdString odText(const std::string& text) {
  return OdString(text.c_str());
}

std::string utf8Of(const OdString& text) {
  return OdAnsiString(text).c_str();
}

// The value is left untouched when the variable is unset; one set to nothing gives true and an
// empty value.
bool environmentValue(const char* name, std::string& value) {
  const char* text = std::getenv(name);
  if (text == nullptr) return false;
  value = text;
  return true;
}
#endif

}  // namespace cli
