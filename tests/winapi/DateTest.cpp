// SPDX-License-Identifier: Apache-2.0
// FILETIME / SYSTEMTIME conversion and GetDateFormatW.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "TestSupport.h"

namespace {

// The other fields stay zero, including wDayOfWeek. The weekday names expected below must
// therefore be worked out from the date, since 0 would mean Sunday.
SYSTEMTIME date(WORD year, WORD month, WORD day) {
  SYSTEMTIME st{};
  st.wYear = year;
  st.wMonth = month;
  st.wDay = day;
  return st;
}

// The size of 80 counts characters, not bytes. The check is non-fatal, so a failed call is
// reported here and the comparison in the caller still runs.
std::string formatDate(DWORD flags, const SYSTEMTIME& st) {
  WCHAR buffer[80] = {};
  const int n = GetDateFormatW(LOCALE_USER_DEFAULT, flags, &st, nullptr, buffer, 80);
  EXPECT_GT(n, 0);
  return telkoda::test::narrow(buffer);
}

TEST(WinapiDateFormat, LongAndShortDatesInEnglish) {
  EXPECT_EQ(formatDate(DATE_LONGDATE, date(2026, 12, 22)), "Tuesday, December 22, 2026");
  EXPECT_EQ(formatDate(DATE_LONGDATE, date(2000, 2, 29)), "Tuesday, February 29, 2000");
  EXPECT_EQ(formatDate(DATE_SHORTDATE, date(2026, 12, 22)), "12/22/2026");
  EXPECT_EQ(formatDate(DATE_SHORTDATE, date(2026, 1, 5)), "1/5/2026");
}

TEST(WinapiDateFormat, SizeQueryAndShortBuffer) {
  const SYSTEMTIME st = date(2026, 12, 22);
  const int needed = GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &st, nullptr, nullptr, 0);
  EXPECT_EQ(needed, 27);  // 26 characters and the terminator
  WCHAR small[26];
  // Has room for the 26 characters but not for the terminator, so the call returns 0 instead of a
  // shortened date.
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &st, nullptr, small, 26), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  WCHAR exact[27];
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &st, nullptr, exact, 27), 27);
}

TEST(WinapiDateFormat, PictureAndBadInput) {
  const SYSTEMTIME st = date(2026, 3, 4);
  WCHAR buffer[64];
  // A picture needs flags of 0. Two quotes in a row give one apostrophe, and text between single
  // quotes is copied as it is, so the letters of "at" are not read as a format.
  ASSERT_GT(GetDateFormatW(LOCALE_USER_DEFAULT, 0, &st, u"ddd dd MMM ''yy 'at' yyyy", buffer, 64),
            0);
  EXPECT_EQ(telkoda::test::narrow(buffer), "Wed 04 Mar '26 at 2026");
  // A picture and a format flag exclude each other.
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &st, u"d", buffer, 64), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  // Both fields are within their own ranges, so only a check against the length of February
  // catches this date.
  const SYSTEMTIME bad = date(2026, 2, 30);
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &bad, nullptr, buffer, 64), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(WinapiFileTime, ConvertsToCalendarFields) {
  // 2026-12-22 13:45:30.250 UTC
  const std::uint64_t ticks = 116444736000000000ULL + 1797947130ULL * 10000000ULL + 2500000ULL;
  // The tick count consists of the 100 ns steps from 1601 to 1970, the Unix seconds and 250 ms.
  // FILETIME holds it as two halves, low one first.
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME st{};
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
  EXPECT_EQ(st.wYear, 2026);
  EXPECT_EQ(st.wMonth, 12);
  EXPECT_EQ(st.wDay, 22);
  // Days count from Sunday as 0, so 2 is Tuesday.
  EXPECT_EQ(st.wDayOfWeek, 2);
  EXPECT_EQ(st.wHour, 13);
  EXPECT_EQ(st.wMinute, 45);
  EXPECT_EQ(st.wSecond, 30);
  EXPECT_EQ(st.wMilliseconds, 250);
  FILETIME back{};
  ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
  EXPECT_EQ(back.dwLowDateTime, ft.dwLowDateTime);
  EXPECT_EQ(back.dwHighDateTime, ft.dwHighDateTime);
  // Sets the top bit of the 64-bit value, which is past the range the conversion accepts.
  FILETIME tooLarge{0, 0x80000000u};
  EXPECT_FALSE(FileTimeToSystemTime(&tooLarge, &st));
}

TEST(WinapiFileTime, LocalTimeAppliesTheProcessTimeZone) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the string that getenv returned. From here on the pointer
  // only tells whether TZ was set at all.
  const std::string savedValue = saved ? saved : "";
  setenv("TZ", "UTC-3", 1);  // three hours east of UTC, no daylight saving
  // Makes the C library read the changed TZ.
  tzset();
  FILETIME utc{0, 0x01D00000u};
  FILETIME local{};
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  // The halves are joined before subtracting, so that a carry from the low half into the high one
  // is counted.
  const std::uint64_t a =
      (static_cast<std::uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
  const std::uint64_t b =
      (static_cast<std::uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
  // Three hours in 100 ns steps: 3 * 3600 * 10,000,000 = 108,000,000,000.
  EXPECT_EQ(b - a, 3ULL * 3600ULL * 10000000ULL);
  if (saved) {
    setenv("TZ", savedValue.c_str(), 1);
  } else {
    // An unset TZ is not the same as an empty one, so it is removed again instead of being set to
    // "".
    unsetenv("TZ");
  }
  // Puts the old zone back into effect for the tests that run later in this process.
  tzset();
}

}  // namespace
