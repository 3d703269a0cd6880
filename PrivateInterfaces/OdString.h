// SPDX-License-Identifier: Apache-2.0
// UTF-16 text with value semantics. Its 8-bit view (OdAnsiString) is UTF-8 on POSIX: there each
// byte of a sequence that is not UTF-8 comes in as a lone surrogate U+DC80 to U+DCFF and goes out
// as that byte again, so 8-bit text (a file name) passes through unchanged; other lone
// surrogates go out as U+FFFD.
#ifndef OD_STRING_H
#define OD_STRING_H

#include "OdaCommon.h"

#include <cstdarg>
#include <string>

class OdAnsiString;

class PLATFORM_EXPORT OdString {
 public:
  typedef std::basic_string<OdChar> Storage;

  OdString() = default;
  OdString(const OdString&) = default;
  OdString(OdString&&) noexcept = default;
  OdString(const OdChar* text);  // NOLINT: implicit, as the platform's callers expect
  OdString(const OdChar* text, int length);
  OdString(OdChar ch, int repeat);
  OdString(const char* utf8);          // NOLINT
  OdString(const OdAnsiString& utf8);  // NOLINT
  explicit OdString(const Storage& text) : m_data(text) {}
  ~OdString() = default;

  OdString& operator=(const OdString&) = default;
  OdString& operator=(OdString&&) noexcept = default;
  OdString& operator=(const OdChar* text);

  static const OdString kEmpty;

  int getLength() const { return static_cast<int>(m_data.size()); }
  bool isEmpty() const { return m_data.empty(); }
  // Makes the string empty.
  OdString& empty() {
    m_data.clear();
    return *this;
  }
  const OdChar* c_str() const { return m_data.c_str(); }
  const Storage& storage() const { return m_data; }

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
  int compare(const OdChar* text) const;
  int iCompare(const OdChar* text) const;

  OdString& operator+=(const OdString& text) {
    m_data += text.m_data;
    return *this;
  }
  OdString& operator+=(const OdChar* text);
  OdString& operator+=(OdChar ch) {
    m_data += ch;
    return *this;
  }

  // printf conventions; %ls and %s take UTF-16 text (const OdChar*), %c an OdChar.
  OdString& format(const OdChar* formatText, ...);
  OdString& formatV(const OdChar* formatText, va_list args);

  friend bool operator==(const OdString& a, const OdString& b) { return a.m_data == b.m_data; }
  friend bool operator!=(const OdString& a, const OdString& b) { return a.m_data != b.m_data; }
  friend bool operator<(const OdString& a, const OdString& b) { return a.m_data < b.m_data; }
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
  Storage m_data;
};

#endif  // OD_STRING_H
