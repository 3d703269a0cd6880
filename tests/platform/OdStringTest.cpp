// SPDX-License-Identifier: Apache-2.0
#include "OdAnsiString.h"
#include "OdString.h"

#include <gtest/gtest.h>

namespace {
std::string utf8(const OdString& s) {
  return OdAnsiString(s).storage();
}

TEST(OdStringFormat, ConversionsTheLibraryUses) {
  struct Case {
    std::string expected;
    OdString actual;
  };
  Case cases[] = {
      {"[drw] Meter Limit: 4\n",
       OdString().format(OD_T("%lsMeter Limit: %d\n"), OD_T("[drw] "), 4)},
      {"Progress: 99.40%\n", OdString().format(OD_T("Progress: %2.2lf%%\n"), 99.4)},
      {"Progress: 0.70%", OdString().format(OD_T("Progress: %2.2lf%%"), 0.7)},
      {"0a ff 00", OdString().format(OD_T("%02x %02x %02x"), 0x0a, 0xff, 0)},
      {"wide %s too", OdString().format(OD_T("wide %s %ls"), OD_T("%s"), OD_T("too"))},
      {"|  ab|ab  |a|",
       OdString().format(OD_T("|%4ls|%-4ls|%.1ls|"), OD_T("ab"), OD_T("ab"), OD_T("ab"))},
      {"-12 4294967295 123456789012",
       OdString().format(OD_T("%d %u %lld"), -12, 0xFFFFFFFFu, 123456789012LL)},
      {"c=Z (null)",
       OdString().format(OD_T("c=%c %ls"), OdChar('Z'), static_cast<const OdChar*>(nullptr))},
      {"trailing %", OdString().format(OD_T("trailing %"))},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, utf8(c.actual));
}

TEST(OdStringFormat, LongNumbersAreNotCut) {
  OdString s;
  s.format(OD_T("%300d|"), 7);
  EXPECT_EQ(301, s.getLength());
  EXPECT_EQ(OdChar('7'), s[299]);
}

// The 8-bit view is UTF-8 on POSIX; on Windows it is the ANSI code page (checked there).
#ifndef _WIN32
TEST(OdString, Utf8ViewRoundTripsNonAscii) {
  OdString s(u8"Grüße €  😀");
  EXPECT_EQ(std::string(u8"Grüße €  😀"), utf8(s));
  EXPECT_EQ(11, s.getLength());  // the emoji is two UTF-16 units
}

// A name that is not UTF-8 reaches its own file: each byte of a malformed sequence is held as the
// lone surrogate 0xDC00 + byte and written back as that byte.
TEST(OdString, BytesThatAreNotUtf8ComeBackByteForByte) {
  struct Case {
    std::string bytes;
    std::u16string units;
  };
  const Case cases[] = {
      {"bad\xFF.txt", u"bad\xDCFF.txt"},
      {"a\xC3(", u"a\xDCC3("},                            // a lead byte without its tail
      {"\xED\xB2\x80", u"\xDCED\xDCB2\xDC80"},            // a surrogate written as UTF-8
      {"\xC0\xAF", u"\xDCC0\xDCAF"},                      // an overlong slash
      {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},  // past U+10FFFF
      {"\xE2\x82", u"\xDCE2\xDC82"},                      // cut short at the end
      {"\xC3\xA9\xFF", u"\xE9\xDCFF"},
  };
  for (const Case& c : cases) {
    const OdString s(c.bytes.c_str());
    EXPECT_EQ(OdString(reinterpret_cast<const OdChar*>(c.units.c_str())), s) << c.bytes;
    EXPECT_EQ(c.bytes, utf8(s));
  }
}

TEST(OdString, LoneSurrogatesWithoutAByteBehindThemBecomeReplacementCharacters) {
  const OdChar units[] = {'a', 0xD800, 'b', 0xDC41, 0xDD00, 0};
  EXPECT_EQ(std::string("a\xEF\xBF\xBD"
                        "b\xEF\xBF\xBD\xEF\xBF\xBD"),
            utf8(OdString(units)));
}
#endif

TEST(OdString, MakeLowerRightAndFind) {
  OdString s(OD_T("C:\\Pictures\\Y.BmP"));
  EXPECT_EQ(OdString(OD_T("bmp")), s.right(3).makeLower());
  EXPECT_EQ(OdString(OD_T("ab")), OdString(OD_T("ab")).right(5));
  EXPECT_EQ(-1, OdString(OD_T("abc")).find(OdChar('.')));
  EXPECT_EQ(OdString(OD_T("äöü")), OdString(OD_T("ÄÖÜ")).makeLower());
  EXPECT_TRUE(OdString().isEmpty());
  EXPECT_EQ(0, OdString(OD_T("x")).empty().getLength());
}
}  // namespace
