// SPDX-License-Identifier: Apache-2.0
#include "OdString.h"

#include "OdAnsiString.h"
#include "OdTextBlock.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#ifdef _WIN32
#include <windows.h>
#endif

// Implements the wide string OdString and the 8-bit OdAnsiString, each holding a text pointer, a
// length and a capacity. The odtext functions manage the blocks for both, while the methods here
// settle null pointers, signed indexes and ranges before calling them. Text passes between the two
// kinds through appendEightBit and toEightBit, which follow the ANSI code page on Windows and
// UTF-8 elsewhere. format and formatV build their result in a separate Units buffer and store it
// in the string at the end.
const OdString OdString::kEmpty;

namespace {
// Working text of the conversions and of format: the platform library's own, never handed out.
typedef std::basic_string<OdChar> Units;

// Null counts as empty, which is why the constructor, assignment, find, compare and += that take a
// plain pointer accept it.
size_t lengthOf(const OdChar* text) {
  size_t n = 0;
  if (text != nullptr)
    while (text[n] != 0) ++n;
  return n;
}

// The 8-bit view: UTF-8 here, the ANSI code page on Windows (what the "A" functions and the
// console of a redirected program expect there).
#ifdef _WIN32
void appendEightBit(Units& out, const char* s, size_t n) {
  if (n == 0) return;
  // The Windows call takes an int count, so longer input is cut at INT_MAX bytes.
  const int in = n > size_t(INT_MAX) ? INT_MAX : int(n);
  // The first call only measures; the second writes into the space that resize has added.
  const int units = MultiByteToWideChar(CP_ACP, 0, s, in, nullptr, 0);
  if (units <= 0) return;
  const size_t at = out.size();
  out.resize(at + size_t(units));
  MultiByteToWideChar(CP_ACP, 0, s, in, &out[at], units);
}

std::string toEightBit(const OdChar* text, size_t length) {
  if (length == 0) return std::string();
  const int in = length > size_t(INT_MAX) ? INT_MAX : int(length);
  // Same two passes as above. With both last arguments null, a character outside the code page
  // becomes the system's default character.
  const int bytes = WideCharToMultiByte(CP_ACP, 0, text, in, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string out(size_t(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, in, &out[0], bytes, nullptr, nullptr);
  return out;
}
#else
// A byte of a sequence that is not UTF-8 stands as the lone surrogate U+DC80 to U+DCFF: well-
// formed UTF-8 never gives one, so the 8-bit form comes back byte for byte, and a file name that
// is not UTF-8 still names its own file.
const char32_t kEscapedByteBase = 0xDC00;
// The range starts at 0x80 because smaller bytes decode as ASCII and are not escaped.
bool isEscapedByte(char32_t unit) {
  return unit >= kEscapedByteBase + 0x80 && unit <= kEscapedByteBase + 0xFF;
}

// Appends the UTF-16 form of UTF-8 bytes; each byte of a malformed sequence becomes its escape.
void appendUtf8(Units& out, const char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t len;
    // The lead byte gives the sequence length and its own payload bits: 5 for two bytes, 4 for
    // three, 3 for four.
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      // Bytes 0x80 to 0xBF and 0xF8 to 0xFF cannot start a sequence. 0xFF becomes U+DCFF.
      out += OdChar(kEscapedByteBase + c);
      ++i;
      continue;
    }
    // Checked first so that a sequence cut off by the end of the input is not read past n.
    bool ok = i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest value that needs each length. C0 80 decodes to 0, below 0x80, and so is
    // rejected as overlong.
    static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Encoded surrogates are rejected too; accepted, they could be mistaken for escaped bytes on
    // the way back. Only the lead byte is escaped and the scan resumes at the next one, so ED B2
    // 80 ends as three escapes.
    if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += OdChar(kEscapedByteBase + c);
      ++i;
      continue;
    }
    // Values above U+FFFF need a surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D give
    // D83D and lower bits 0x200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += OdChar(0xD800 + (cp >> 10));
      out += OdChar(0xDC00 + (cp & 0x3FF));
    } else {
      out += OdChar(cp);
    }
    i += len;
  }
}

std::string toUtf8(const OdChar* text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    char32_t cp = text[i];
    // Pairs are tried before escapes, because the second half of a pair may itself lie in U+DC80
    // to U+DCFF.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (isEscapedByte(cp)) {
      // The escape turns back into its single original byte, U+DCFF into 0xFF, and skips the
      // encoding below.
      out += char(cp - kEscapedByteBase);
      continue;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // no byte stands behind it
    }
    // Picks the shortest form, with the same limits as kMin in appendUtf8. U+00E9 takes two bytes:
    // 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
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
  return out;
}

// These two carry the same names as the Windows pair, so the classes below need no platform
// switch.
void appendEightBit(Units& out, const char* s, size_t n) {
  appendUtf8(out, s, n);
}

std::string toEightBit(const OdChar* text, size_t length) {
  return toUtf8(text, length);
}
#endif

// Simple case mapping for the Latin, Greek and Cyrillic letters.
OdChar toLower(OdChar c) {
  if (c >= 'A' && c <= 'Z') return OdChar(c + 32);
  if (c < 0xC0) return c;
  // U+00D7, the multiplication sign, sits among the capitals but has no small form.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return OdChar(c + 32);
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x138 && c != 0x149 && c != 0x178) {
    // Capitals and small letters alternate here, but which parity is the capital depends on the
    // stretch: U+0106 is even and gives U+0107, while U+0141 is odd and gives U+0142.
    bool evenUpper = (c < 0x139) || (c > 0x148 && c < 0x179);
    if (evenUpper ? (c % 2 == 0) : (c % 2 == 1)) return OdChar(c + 1);
    return c;
  }
  // The small form of this letter lies outside its block, so it is kept out of the parity rule
  // above.
  if (c == 0x178) return 0xFF;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return OdChar(c + 32);
  if (c >= 0x410 && c <= 0x42F) return OdChar(c + 32);
  // This row lies 80 below its small letters, not 32: U+0401 becomes U+0451.
  if (c >= 0x400 && c <= 0x40F) return OdChar(c + 80);
  return c;
}

OdChar toUpper(OdChar c) {
  if (c >= 'a' && c <= 'z') return OdChar(c - 32);
  if (c < 0xE0) return c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return OdChar(c - 32);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // In effect tests only the unit just before c, and asks toLower about it so that both
    // directions agree: for U+0107, toLower(U+0106) matches and U+0106 is returned.
    for (OdChar u = OdChar(c - 1); u <= c; ++u)
      if (u != c && toLower(u) == c) return u;
    return c;
  }
  // U+03C2, the final sigma, stays as it is; subtracting 32 would give the unassigned U+03A2.
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return OdChar(c - 32);
  if (c >= 0x430 && c <= 0x44F) return OdChar(c - 32);
  if (c >= 0x450 && c <= 0x45F) return OdChar(c - 80);
  return c;
}

void appendAscii(Units& out, const char* s, size_t n) {
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended.
  for (size_t i = 0; i < n; ++i) out += OdChar(static_cast<unsigned char>(s[i]));
}

void appendPadded(Units& out, const OdChar* text, size_t n, int width, bool left) {
  // The comparison comes before the subtraction, so a width that is negative or not above n gives
  // no padding instead of a huge unsigned number. Width 5 with 3 units gives 2 spaces.
  size_t pad = width > 0 && size_t(width) > n ? size_t(width) - n : 0;
  if (!left) out.append(pad, OdChar(' '));
  out.append(text, n);
  if (left) out.append(pad, OdChar(' '));
}

// One number through the C library's formatting, however long the result.
template <class V>
void appendNumber(Units& out, const std::string& spec, V value) {
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, spec.c_str(), value);
  if (n < 0) return;
  // snprintf returns the full length without the terminator, even when the buffer was too small,
  // so n equal to 128 already needs the second pass. "%f" of 1e300 takes 308 characters and goes
  // that way, into n + 1 bytes.
  if (size_t(n) < sizeof buf) {
    appendAscii(out, buf, size_t(n));
    return;
  }
  std::string big(size_t(n) + 1, '\0');
  std::snprintf(&big[0], big.size(), spec.c_str(), value);
  appendAscii(out, big.data(), size_t(n));
}
}  // namespace

// Once the delegated constructor has finished, the destructor runs even if assign throws, so a
// block is not lost.
OdString::OdString(const OdString& text) : OdString() {
  odtext::assign(m_pText, m_nLength, m_nCapacity, text.m_pText, text.m_nLength);
}
OdString::OdString(OdString&& text) noexcept
    : m_pText(text.m_pText), m_nLength(text.m_nLength), m_nCapacity(text.m_nCapacity) {
  // The source must let go of the block, or both destructors would free it.
  text.m_pText = nullptr;
  text.m_nLength = text.m_nCapacity = 0;
}
OdString::OdString(const OdChar* text) : OdString() {
  odtext::assign(m_pText, m_nLength, m_nCapacity, text, lengthOf(text));
}
// Trusts the given length, so text needs no terminator but must hold that many units. Null text or
// a length of zero or less gives an empty string.
OdString::OdString(const OdChar* text, int length) : OdString() {
  if (text != nullptr && length > 0)
    odtext::assign(m_pText, m_nLength, m_nCapacity, text, size_t(length));
}
OdString::OdString(OdChar ch, int repeat) : OdString() {
  if (repeat <= 0) return;
  const Units units(size_t(repeat), ch);
  odtext::assign(m_pText, m_nLength, m_nCapacity, units.data(), units.size());
}
// Despite the parameter name, the bytes are read in the ANSI code page on Windows.
OdString::OdString(const char* utf8) : OdString() {
  if (utf8 == nullptr) return;
  Units units;
  appendEightBit(units, utf8, std::strlen(utf8));
  odtext::assign(m_pText, m_nLength, m_nCapacity, units.data(), units.size());
}
// Works by length, not by terminator, so the conversion does not stop at a zero byte inside the
// text.
OdString::OdString(const OdAnsiString& utf8) : OdString() {
  Units units;
  appendEightBit(units, utf8.c_str(), size_t(utf8.getLength()));
  odtext::assign(m_pText, m_nLength, m_nCapacity, units.data(), units.size());
}
OdString::~OdString() {
  ::odrxFree(m_pText);
}

OdString& OdString::operator=(const OdString& text) {
  // Skipped for self-assignment, where source and target would be the same block.
  if (this != &text) odtext::assign(m_pText, m_nLength, m_nCapacity, text.m_pText, text.m_nLength);
  return *this;
}
OdString& OdString::operator=(OdString&& text) noexcept {
  if (this != &text)
    odtext::take(m_pText, m_nLength, m_nCapacity, text.m_pText, text.m_nLength, text.m_nCapacity);
  return *this;
}
OdString& OdString::operator=(const OdChar* text) {
  odtext::assign(m_pText, m_nLength, m_nCapacity, text, lengthOf(text));
  return *this;
}

int OdString::getLength() const {
  return static_cast<int>(m_nLength);
}
bool OdString::isEmpty() const {
  return m_nLength == 0;
}
OdString& OdString::empty() {
  odtext::assign(m_pText, m_nLength, m_nCapacity, static_cast<const OdChar*>(nullptr), 0);
  return *this;
}
// Does not return null. A pointer into the block is good only until the string changes or is
// destroyed.
const OdChar* OdString::c_str() const {
  return m_pText != nullptr ? m_pText : OD_T("");
}

// An index outside the text gives 0 rather than an error, so 0 can also mean a zero unit stored in
// the text.
OdChar OdString::getAt(int index) const {
  return index >= 0 && size_t(index) < m_nLength ? m_pText[size_t(index)] : OdChar(0);
}
void OdString::setAt(int index, OdChar ch) {
  // An index outside the text is ignored. Writing 0 does not shorten the string, as m_nLength
  // stays.
  if (index >= 0 && size_t(index) < m_nLength) m_pText[size_t(index)] = ch;
}

// The mapping turns one unit into one unit, so the text can be changed in place and the length
// holds.
OdString& OdString::makeLower() {
  for (size_t i = 0; i < m_nLength; ++i) m_pText[i] = toLower(m_pText[i]);
  return *this;
}
OdString& OdString::makeUpper() {
  for (size_t i = 0; i < m_nLength; ++i) m_pText[i] = toUpper(m_pText[i]);
  return *this;
}

OdString OdString::left(int count) const {
  if (count <= 0) return OdString();
  // A count beyond the end yields the whole string. The cast to size_t is sound because counts of
  // zero or less have returned.
  return OdString(m_pText, int(size_t(count) < m_nLength ? size_t(count) : m_nLength));
}
OdString OdString::right(int count) const {
  if (count <= 0) return OdString();
  if (size_t(count) >= m_nLength) return *this;
  // For "abcdef" and count 2, the copy starts at 6 - 2 = 4 and gives "ef".
  return OdString(m_pText + (m_nLength - size_t(count)), count);
}
OdString OdString::mid(int first) const {
  // The whole length is enough as a count, since the other overload cuts it to what follows first.
  return mid(first, getLength());
}
OdString OdString::mid(int first, int count) const {
  // A negative start becomes 0 without shortening count. For "abcdef", mid(4, 10) has a rest of 2
  // and gives "ef".
  if (first < 0) first = 0;
  if (count <= 0 || size_t(first) >= m_nLength) return OdString();
  const size_t rest = m_nLength - size_t(first);
  return OdString(m_pText + first, int(size_t(count) < rest ? size_t(count) : rest));
}

int OdString::find(OdChar ch, int start) const {
  if (start < 0) start = 0;
  for (size_t i = size_t(start); i < m_nLength; ++i)
    if (m_pText[i] == ch) return int(i);
  return -1;
}
int OdString::find(const OdChar* text, int start) const {
  if (start < 0) start = 0;
  const size_t n = lengthOf(text);
  // Testing start first keeps the unsigned subtraction from wrapping around.
  if (size_t(start) > m_nLength || n > m_nLength - size_t(start)) return -1;
  // Empty or null text is found at start itself, even when start equals the length.
  if (n == 0) return start;
  for (size_t i = size_t(start); i + n <= m_nLength; ++i)
    if (std::memcmp(m_pText + i, text, n * sizeof(OdChar)) == 0) return int(i);
  return -1;
}
int OdString::reverseFind(OdChar ch) const {
  // The test sees i before the decrement, so the unsigned counter still visits index 0 and stops
  // there; an empty string goes straight to -1.
  for (size_t i = m_nLength; i-- > 0;)
    if (m_pText[i] == ch) return int(i);
  return -1;
}
int OdString::compare(const OdChar* text) const {
  return odtext::compare<OdChar, OdUInt16>(c_str(), m_nLength, text ? text : OD_T(""),
                                           lengthOf(text));
}
int OdString::compare(const OdString& text) const {
  return odtext::compare<OdChar, OdUInt16>(c_str(), m_nLength, text.c_str(), text.m_nLength);
}
// Compares lower-cased copies, so this string is not changed. Only letters that toLower maps are
// matched without regard to case.
int OdString::iCompare(const OdChar* text) const {
  OdString a(*this), b(text);
  a.makeLower();
  b.makeLower();
  return a.compare(b);
}

OdString& OdString::operator+=(const OdString& text) {
  odtext::append(m_pText, m_nLength, m_nCapacity, text.m_pText, text.m_nLength);
  return *this;
}
OdString& OdString::operator+=(const OdChar* text) {
  odtext::append(m_pText, m_nLength, m_nCapacity, text, lengthOf(text));
  return *this;
}
OdString& OdString::operator+=(OdChar ch) {
  odtext::append(m_pText, m_nLength, m_nCapacity, &ch, 1);
  return *this;
}

OdString& OdString::format(const OdChar* formatText, ...) {
  va_list args;
  va_start(args, formatText);
  formatV(formatText, args);
  va_end(args);
  return *this;
}

// The result is stored in the string only at the end, so the format and the text arguments may
// point into this string's own old text. A null format gives an empty string.
OdString& OdString::formatV(const OdChar* f, va_list args) {
  Units out;
  va_list ap;
  // Works on a copy, leaving the caller's list at its position; the copy needs its own va_end.
  va_copy(ap, args);
  for (size_t i = 0; f != nullptr && f[i] != 0;) {
    if (f[i] != '%') {
      out += f[i++];
      continue;
    }
    size_t start = i++;
    if (f[i] == '%') {
      out += OdChar('%');
      ++i;
      continue;
    }
    // Rebuilds the conversion in 8-bit form for snprintf. Text and single characters bypass it and
    // use width, left and precision directly.
    std::string spec = "%";
    bool left = false;
    while (f[i] == '-' || f[i] == '+' || f[i] == ' ' || f[i] == '#' || f[i] == '0') {
      if (f[i] == '-') left = true;
      spec += char(f[i++]);
    }
    int width = -1;
    if (f[i] == '*') {
      width = va_arg(ap, int);
      // A negative width argument means left-aligned with the absolute value: -8 adds "-8" to
      // spec.
      if (width < 0) {
        left = true;
        spec += '-';
        width = -width;
      }
      spec += std::to_string(width);
      ++i;
    } else {
      while (f[i] >= '0' && f[i] <= '9') {
        width = (width < 0 ? 0 : width) * 10 + (f[i] - '0');
        spec += char(f[i++]);
      }
    }
    // -1 stands for no precision, which differs from 0: "%.s" writes no text at all, "%s" writes
    // all of it.
    int precision = -1;
    if (f[i] == '.') {
      spec += '.';
      ++i;
      precision = 0;
      if (f[i] == '*') {
        precision = va_arg(ap, int);
        if (precision >= 0) spec += std::to_string(precision);
        ++i;
      } else {
        while (f[i] >= '0' && f[i] <= '9') {
          precision = precision * 10 + (f[i] - '0');
          spec += char(f[i++]);
        }
      }
    }
    std::string length;
    while (f[i] == 'h' || f[i] == 'l' || f[i] == 'L' || f[i] == 'z' || f[i] == 'j' || f[i] == 't' ||
           f[i] == 'q')
      length += char(f[i++]);
    OdChar conv = f[i];
    if (conv == 0) {  // a lone '%' at the end: written as it stands
      out.append(f + start, i - start);
      break;
    }
    ++i;
    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        // The type given to va_arg must match what the caller passed, or later arguments are read
        // wrongly, so each length has its own branch. The 64-bit spellings all go to snprintf as
        // "ll".
        bool isSigned = conv == 'd' || conv == 'i';
        if (length == "ll" || length == "q" || length == "j") {
          if (isSigned)
            appendNumber(out, spec + "ll" + char(conv), va_arg(ap, long long));
          else
            appendNumber(out, spec + "ll" + char(conv), va_arg(ap, unsigned long long));
        } else if (length == "z" || length == "t") {
          // size_t and ptrdiff_t are wider than long on 64-bit Windows.
          if (isSigned)
            appendNumber(out, spec + "ll" + char(conv),
                         static_cast<long long>(va_arg(ap, ptrdiff_t)));
          else
            appendNumber(out, spec + "ll" + char(conv),
                         static_cast<unsigned long long>(va_arg(ap, size_t)));
        } else if (length == "l") {
          if (isSigned)
            appendNumber(out, spec + "l" + char(conv), va_arg(ap, long));
          else
            appendNumber(out, spec + "l" + char(conv), va_arg(ap, unsigned long));
        } else {
          // Shorter integers arrive promoted to int. spec keeps their "h" or "hh", so snprintf
          // narrows them again: "%hhX" of 0x1FF writes FF.
          appendNumber(out, spec + length + char(conv), va_arg(ap, int));
        }
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        // A float arrives promoted to double, so only "L" needs a different type.
        if (length == "L")
          appendNumber(out, spec + "L" + char(conv), va_arg(ap, long double));
        else
          appendNumber(out, spec + char(conv), va_arg(ap, double));
        break;
      case 'p':
        appendNumber(out, spec + "p", va_arg(ap, void*));
        break;
      case 'c':
      case 'C': {
        // The unit arrives promoted to int and is read back as one OdChar.
        OdChar ch = OdChar(va_arg(ap, int));
        appendPadded(out, &ch, 1, width, left);
        break;
      }
      case 's':
      case 'S': {
        // "%s", "%ls" and "%S" all expect OdChar text, so passing 8-bit text here would be
        // misread. lengthOf runs before the precision applies, so the text needs its terminating
        // zero even with a precision. "%-5.3s" of "abcdef" writes "abc" and two spaces.
        const OdChar* text = va_arg(ap, const OdChar*);
        if (text == nullptr) text = OD_T("(null)");
        size_t len = lengthOf(text);
        if (precision >= 0 && size_t(precision) < len) len = size_t(precision);
        appendPadded(out, text, len, width, left);
        break;
      }
      // The pointer is still taken from the list so that later conversions get their own
      // arguments.
      case 'n':  // writes nothing and stores nothing: a format must not write into memory
        (void)va_arg(ap, void*);
        break;
      // Takes no argument, since its type is not known.
      default:  // unknown conversion: written as it stands
        out.append(f + start, i - start);
        break;
    }
  }
  va_end(ap);
  odtext::assign(m_pText, m_nLength, m_nCapacity, out.data(), out.size());
  return *this;
}

OdAnsiString::OdAnsiString(const char* text) : OdAnsiString() {
  if (text != nullptr) odtext::assign(m_pText, m_nLength, m_nCapacity, text, std::strlen(text));
}
// Like the wide version, relies on length instead of a terminator and treats null or a
// non-positive length as empty.
OdAnsiString::OdAnsiString(const char* text, int length) : OdAnsiString() {
  if (text != nullptr && length > 0)
    odtext::assign(m_pText, m_nLength, m_nCapacity, text, size_t(length));
}
// Outside Windows, escaped bytes become their original values again, so text that was not UTF-8
// survives the trip through OdString.
OdAnsiString::OdAnsiString(const OdString& text) : OdAnsiString() {
  const std::string bytes = toEightBit(text.c_str(), size_t(text.getLength()));
  odtext::assign(m_pText, m_nLength, m_nCapacity, bytes.data(), bytes.size());
}
OdAnsiString::OdAnsiString(const OdAnsiString& text) : OdAnsiString() {
  odtext::assign(m_pText, m_nLength, m_nCapacity, text.m_pText, text.m_nLength);
}
OdAnsiString::OdAnsiString(OdAnsiString&& text) noexcept
    : m_pText(text.m_pText), m_nLength(text.m_nLength), m_nCapacity(text.m_nCapacity) {
  // Leaves the source without a block, so that only this object frees it.
  text.m_pText = nullptr;
  text.m_nLength = text.m_nCapacity = 0;
}
OdAnsiString::~OdAnsiString() {
  ::odrxFree(m_pText);
}
OdAnsiString& OdAnsiString::operator=(const OdAnsiString& text) {
  if (this != &text) odtext::assign(m_pText, m_nLength, m_nCapacity, text.m_pText, text.m_nLength);
  return *this;
}
OdAnsiString& OdAnsiString::operator=(OdAnsiString&& text) noexcept {
  if (this != &text)
    odtext::take(m_pText, m_nLength, m_nCapacity, text.m_pText, text.m_nLength, text.m_nCapacity);
  return *this;
}
int OdAnsiString::getLength() const {
  return static_cast<int>(m_nLength);
}
bool OdAnsiString::isEmpty() const {
  return m_nLength == 0;
}
const char* OdAnsiString::c_str() const {
  return m_pText != nullptr ? m_pText : "";
}
OdAnsiString& OdAnsiString::operator+=(const OdAnsiString& text) {
  odtext::append(m_pText, m_nLength, m_nCapacity, text.m_pText, text.m_nLength);
  return *this;
}
// c_str replaces a null block with "", so both sides have a readable pointer even when empty.
int OdAnsiString::compare(const OdAnsiString& text) const {
  return odtext::compare<char, unsigned char>(c_str(), m_nLength, text.c_str(), text.m_nLength);
}
