// SPDX-License-Identifier: Apache-2.0
// 8-bit text. Converted from OdString it is the UTF-8 form of the text on POSIX (the ANSI code page
// on Windows). As OdString's, its bytes live in a block of the platform allocator that only the
// platform library's own functions make and free.
#ifndef OD_ANSI_STRING_H
#define OD_ANSI_STRING_H

#include "OdaCommon.h"

class OdString;

class PLATFORM_EXPORT OdAnsiString {
 public:
  OdAnsiString() noexcept : m_pText(nullptr), m_nLength(0), m_nCapacity(0) {}
  OdAnsiString(const char* text);  // NOLINT
  OdAnsiString(const char* text, int length);
  explicit OdAnsiString(const OdString& text);
  OdAnsiString(const OdAnsiString& text);
  OdAnsiString(OdAnsiString&& text) noexcept;
  ~OdAnsiString();

  OdAnsiString& operator=(const OdAnsiString& text);
  OdAnsiString& operator=(OdAnsiString&& text) noexcept;

  int getLength() const;
  bool isEmpty() const;
  const char* c_str() const;

  OdAnsiString& operator+=(const OdAnsiString& text);
  // Byte by byte, then the shorter first.
  int compare(const OdAnsiString& text) const;
  friend bool operator==(const OdAnsiString& a, const OdAnsiString& b) { return a.compare(b) == 0; }
  friend bool operator!=(const OdAnsiString& a, const OdAnsiString& b) { return a.compare(b) != 0; }

 private:
  char* m_pText;       // m_nCapacity + 1 bytes from odrxAlloc, zero-terminated; null when none
  size_t m_nLength;    // bytes before the terminating zero
  size_t m_nCapacity;  // bytes of text the block holds
};

#endif  // OD_ANSI_STRING_H
