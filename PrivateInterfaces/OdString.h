// SPDX-License-Identifier: Apache-2.0
// UTF-16 text with value semantics. Its 8-bit view (OdAnsiString) is UTF-8 on POSIX: there each
// byte of a sequence that is not UTF-8 comes in as a lone surrogate U+DC80 to U+DCFF and goes out
// as that byte again, so 8-bit text (a file name) passes through unchanged; other lone
// surrogates go out as U+FFFD.
//
// The text lives in a block of the platform allocator that only the platform library's own
// functions make, grow and free: no inline code of a caller allocates or frees it, so a string
// made in one library and dropped in another (or in an application with its own operator new
// and delete) is freed where it was made.
#ifndef OD_STRING_H
#define OD_STRING_H

#include "OdaCommon.h"

#include <cstdarg>

class OdAnsiString;

class PLATFORM_EXPORT OdString {
 public:
  OdString() noexcept : m_pText(nullptr), m_nLength(0), m_nCapacity(0) {}
  OdString(const OdString& text);
  OdString(OdString&& text) noexcept;
  OdString(const OdChar* text);  // NOLINT: implicit, as the platform's callers expect
  OdString(const OdChar* text, int length);
  OdString(OdChar ch, int repeat);
  OdString(const char* utf8);          // NOLINT
  OdString(const OdAnsiString& utf8);  // NOLINT
  ~OdString();

  OdString& operator=(const OdString& text);
  OdString& operator=(OdString&& text) noexcept;
  OdString& operator=(const OdChar* text);

  static const OdString kEmpty;

  int getLength() const;
  bool isEmpty() const;
  // Makes the string empty.
  OdString& empty();
  const OdChar* c_str() const;

  OdChar getAt(int index) const;
  OdChar operator[](int index) const { return getAt(index); }
  void setAt(int index, OdChar ch);

  OdString& makeLower();
  OdString& makeUpper();
  OdString left(int count) const;
  OdString right(int count) const;
  OdString mid(int first) const;
  OdString mid(int first, int count) const;
  // Index of the first occurrence at or after start, or -1.
  int find(OdChar ch, int start = 0) const;
  int find(const OdChar* text, int start = 0) const;
  int reverseFind(OdChar ch) const;
  // Code unit by code unit, then the shorter first; a null text is the empty one.
  int compare(const OdChar* text) const;
  int compare(const OdString& text) const;
  int iCompare(const OdChar* text) const;

  OdString& operator+=(const OdString& text);
  OdString& operator+=(const OdChar* text);
  OdString& operator+=(OdChar ch);

  // printf conventions; %ls and %s take UTF-16 text (const OdChar*), %c an OdChar.
  OdString& format(const OdChar* formatText, ...);
  OdString& formatV(const OdChar* formatText, va_list args);

  friend bool operator==(const OdString& a, const OdString& b) { return a.compare(b) == 0; }
  friend bool operator!=(const OdString& a, const OdString& b) { return a.compare(b) != 0; }
  friend bool operator<(const OdString& a, const OdString& b) { return a.compare(b) < 0; }
  friend bool operator==(const OdString& a, const OdChar* b) { return a.compare(b) == 0; }
  friend bool operator!=(const OdString& a, const OdChar* b) { return a.compare(b) != 0; }
  friend OdString operator+(const OdString& a, const OdString& b) {
    OdString r(a);
    r += b;
    return r;
  }
  friend OdString operator+(const OdString& a, const OdChar* b) {
    OdString r(a);
    r += b;
    return r;
  }
  friend OdString operator+(const OdChar* a, const OdString& b) {
    OdString r(a);
    r += b;
    return r;
  }

 private:
  OdChar* m_pText;     // m_nCapacity + 1 units from odrxAlloc, zero-terminated; null when none
  size_t m_nLength;    // units of text before the terminating zero
  size_t m_nCapacity;  // units of text the block holds
};

#endif  // OD_STRING_H
