// SPDX-License-Identifier: Apache-2.0
// CompareStringW, CharNextW and lstrlenW.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Each row holds two strings with their lengths, the flags and the expected result; the
// parameterized test passes every row to CompareStringW, and GoogleTest calls PrintTo to show a
// row as hex code units. A negative length marks a string that ends at its terminator. The other
// tests use fixed arguments, and their error codes are read right after the call that set them.
struct CompareCase {
  const char16_t* a;
  int lengthA;
  const char16_t* b;
  int lengthB;
  DWORD flags;
  int expected;
};

// Short names in test listings instead of a byte dump.
void PrintTo(const CompareCase& c, std::ostream* os) {
  auto units = [os](const char16_t* s, int n) {
    for (int i = 0; n < 0 ? s[i] != 0 : i < n; ++i)
      *os << std::hex << static_cast<int>(s[i]) << ' ';
  };
  units(c.a, c.lengthA);
  *os << "vs ";
  units(c.b, c.lengthB);
  *os << std::dec << "flags " << c.flags;
}

class WinapiCompareStringTable : public ::testing::TestWithParam<CompareCase> {};

TEST_P(WinapiCompareStringTable, GivesTheExpectedOrder) {
  const CompareCase& c = GetParam();
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, c.flags, c.a, c.lengthA, c.b, c.lengthB),
            c.expected);
}

// With length 3, "abcX" and "ABCY" compare equal because the last unit is not looked at. The last
// row tells code point order from code unit order: U+FF21 is below U+10000, although its unit FF21
// is above the leading surrogate D800.
INSTANTIATE_TEST_SUITE_P(
    Cases, WinapiCompareStringTable,
    ::testing::Values(
        CompareCase{u"bmp", -1, u"BMP", -1, NORM_IGNORECASE, CSTR_EQUAL},
        CompareCase{u"bmp", -1, u"BMP", -1, 0, CSTR_GREATER_THAN},
        CompareCase{u"\u00C9t\u00C9", -1, u"\u00E9t\u00E9", -1, NORM_IGNORECASE, CSTR_EQUAL},
        CompareCase{u"\u0391\u03A9", -1, u"\u03B1\u03C9", -1, NORM_IGNORECASE, CSTR_EQUAL},
        CompareCase{u"\u0416", -1, u"\u0436", -1, NORM_IGNORECASE, CSTR_EQUAL},
        CompareCase{u"abc", -1, u"abd", -1, NORM_IGNORECASE, CSTR_LESS_THAN},
        CompareCase{u"ab", -1, u"abc", -1, 0, CSTR_LESS_THAN},
        CompareCase{u"abcX", 3, u"ABCY", 3, NORM_IGNORECASE, CSTR_EQUAL},
        CompareCase{u"", 0, u"", -1, 0, CSTR_EQUAL},
        CompareCase{u"\uFF21", -1, u"\U00010000", -1, 0, CSTR_LESS_THAN}));

TEST(WinapiCompareString, RefusesBadArguments) {
  // Zero means failure and cannot be mistaken for an order, since CSTR_LESS_THAN is 1.
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, nullptr, -1, u"a", -1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CompareStringW(0x12345678, 0, u"a", -1, u"a", -1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0x40000000, u"a", -1, u"a", -1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"a", -2, u"a", -1), 0);
}

TEST(WinapiCharNext, StepsOneUnitAndStopsAtTheTerminator) {
  const char16_t* text = u"ab";
  EXPECT_EQ(CharNextW(text), text + 1);
  // text + 2 is the terminator, where the pointer must stay.
  EXPECT_EQ(CharNextW(text + 2), text + 2);
  EXPECT_EQ(lstrlenW(text), 2);
  EXPECT_EQ(lstrlenW(nullptr), 0);
}

}  // namespace
