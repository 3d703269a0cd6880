// SPDX-License-Identifier: Apache-2.0
// 8-bit text. Converted from OdString it is the UTF-8 form of the text on POSIX (the ANSI code page
// on Windows).
#ifndef OD_ANSI_STRING_H
#define OD_ANSI_STRING_H

#include "OdaCommon.h"

#include <string>

class OdString;

class PLATFORM_EXPORT OdAnsiString {
 public:
  OdAnsiString() = default;
  OdAnsiString(const char* text) : m_data(text ? text : "") {}  // NOLINT
  OdAnsiString(const char* text, int length) : m_data(text, static_cast<size_t>(length)) {}
  explicit OdAnsiString(const OdString& text);
  explicit OdAnsiString(const std::string& text) : m_data(text) {}

  int getLength() const { return static_cast<int>(m_data.size()); }
  bool isEmpty() const { return m_data.empty(); }
  const char* c_str() const { return m_data.c_str(); }
  const std::string& storage() const { return m_data; }

  OdAnsiString& operator+=(const OdAnsiString& text) {
    m_data += text.m_data;
    return *this;
  }
  friend bool operator==(const OdAnsiString& a, const OdAnsiString& b) {
    return a.m_data == b.m_data;
  }
  friend bool operator!=(const OdAnsiString& a, const OdAnsiString& b) {
    return a.m_data != b.m_data;
  }

 private:
  std::string m_data;
};

#endif  // OD_ANSI_STRING_H
