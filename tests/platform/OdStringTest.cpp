// SPDX-License-Identifier: Apache-2.0
#include "OdAlloc.h"
#include "OdAnsiString.h"
#include "OdString.h"

#include <gtest/gtest.h>

namespace {
std::string utf8(const OdString& s) {
  const OdAnsiString bytes(s);
  return std::string(bytes.c_str(), size_t(bytes.getLength()));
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

// The text is kept in blocks of the platform allocator: when it has no memory left, making,
// copying or growing a string raises the standard allocation failure and leaves the string as
// it was.
TEST(OdString, TextComesFromThePlatformAllocator) {
  const OdString source(OD_T("a text long enough for a block of its own"));
  const OdAnsiString bytes("eight-bit text");
  struct Case {
    const char* what;
    void (*make)(const OdString& source, const OdAnsiString& bytes);
  };
  const Case cases[] = {
      {"from UTF-16", [](const OdString&, const OdAnsiString&) { OdString s(OD_T("x")); }},
      {"a copy", [](const OdString& t, const OdAnsiString&) { OdString s(t); }},
      {"from UTF-8", [](const OdString&, const OdAnsiString&) { OdString s("x"); }},
      {"an 8-bit copy", [](const OdString&, const OdAnsiString& b) { OdAnsiString s(b); }},
      {"the 8-bit view", [](const OdString& t, const OdAnsiString&) { OdAnsiString s(t); }},
  };
  for (const Case& c : cases) {
    odrxSetAllocFailure(1);
    EXPECT_THROW(c.make(source, bytes), std::bad_alloc) << c.what;
    odrxSetAllocFailure(0);
  }
  OdString grown(source);
  odrxSetAllocFailure(1);
  EXPECT_THROW(grown += source, std::bad_alloc);
  odrxSetAllocFailure(0);
  EXPECT_EQ(source, grown);
}

TEST(OdString, AppendingAndAssigningItsOwnText) {
  OdString s(OD_T("abc"));
  s += s;
  EXPECT_EQ(OdString(OD_T("abcabc")), s);
  for (int i = 0; i < 6; ++i) s += s;  // past every capacity that the first blocks had
  EXPECT_EQ(6 * 64, s.getLength());
  EXPECT_EQ(OdString(OD_T("cab")), s.mid(2, 3));
  s = s.mid(1, 4);
  EXPECT_EQ(OdString(OD_T("bcab")), s);
  OdString moved(static_cast<OdString&&>(s));
  EXPECT_TRUE(s.isEmpty());  // NOLINT: a moved-from string is empty
  EXPECT_EQ(OdString(OD_T("")), OdString(s.c_str()));
  EXPECT_EQ(OdString(OD_T("bcab")), moved);
}

TEST(OdString, ComparesUnitByUnitThenShorterFirst) {
  struct Case {
    const OdChar* a;
    const OdChar* b;
    int sign;
  };
  const Case cases[] = {
      {OD_T("abc"), OD_T("abc"), 0},  {OD_T("ab"), OD_T("abc"), -1},
      {OD_T("abd"), OD_T("abc"), 1},  {OD_T(""), OD_T("a"), -1},
      {OD_T("\u00e9"), OD_T("z"), 1}, {OD_T("\uffff"), OD_T("\u0100"), 1},
  };
  for (const Case& c : cases) {
    const int r = OdString(c.a).compare(c.b);
    EXPECT_EQ(c.sign, (r > 0) - (r < 0)) << OdAnsiString(OdString(c.a)).c_str();
    EXPECT_EQ(c.sign < 0, OdString(c.a) < OdString(c.b));
    EXPECT_EQ(c.sign == 0, OdString(c.a) == OdString(c.b));
  }
  EXPECT_EQ(0, OdString().compare(static_cast<const OdChar*>(nullptr)));
  EXPECT_EQ(OdAnsiString("ab"), OdAnsiString("abc", 2));
  EXPECT_NE(OdAnsiString("ab"), OdAnsiString("abc"));
}
}  // namespace
