// SPDX-License-Identifier: Apache-2.0
// GetDateFormatW with the English (United States) pictures, and day and month
// names from the process's time locale (English in the C locale).
#include <windows.h>

#include <cstring>
#include <langinfo.h>
#include <string>

#include "CivilTime.h"
#include "Locale.h"
#include "Utf.h"

namespace {

using telkoda::winapi::utf8ToUtf16;

// The flags that pick a built-in picture; at most one may be given, and none together with a
// caller's picture.
constexpr DWORD kDateKinds = DATE_SHORTDATE | DATE_LONGDATE | DATE_YEARMONTH;
// Flags outside this set are refused. Those beyond kDateKinds are accepted but do not change the
// text.
constexpr DWORD kKnownDateFlags = kDateKinds | DATE_USE_ALT_CALENDAR | DATE_LTRREADING |
                                  DATE_RTLREADING | DATE_AUTOLAYOUT | LOCALE_USE_CP_ACP |
                                  LOCALE_NOUSEROVERRIDE;

const char16_t kShortPicture[] = u"M/d/yyyy";
const char16_t kLongPicture[] = u"dddd, MMMM d, yyyy";
const char16_t kYearMonthPicture[] = u"MMMM yyyy";

// nl_langinfo may reuse its buffer on a later call, so the text is converted into a string of its
// own at once.
std::u16string localeText(nl_item item) {
  return utf8ToUtf16(nl_langinfo(item));
}

// Pads with leading zeros but never cuts: 7 with two digits gives "07", 2024 with two stays
// "2024".
std::u16string number(int value, std::size_t minDigits) {
  std::u16string digits = utf8ToUtf16(std::to_string(value));
  while (digits.size() < minDigits) digits.insert(digits.begin(), u'0');
  return digits;
}

std::u16string dayText(const SYSTEMTIME& d, std::size_t run) {
  // The weekday is worked out from the date, so the caller's wDayOfWeek has no effect. DAY_1 and
  // ABDAY_1 are Sunday, so wd must be 0 for Sunday.
  const int wd = telkoda::winapi::dayOfWeek(d.wYear, d.wMonth, d.wDay);
  if (run == 1) return number(d.wDay, 1);
  if (run == 2) return number(d.wDay, 2);
  if (run == 3) return localeText(static_cast<nl_item>(ABDAY_1 + wd));
  return localeText(static_cast<nl_item>(DAY_1 + wd));
}

std::u16string monthText(const SYSTEMTIME& d, std::size_t run) {
  if (run == 1) return number(d.wMonth, 1);
  if (run == 2) return number(d.wMonth, 2);
  // ABMON_1 is January while wMonth starts at 1, hence the minus 1. A month outside 1 to 12 would
  // pick an unrelated locale item.
  if (run == 3) return localeText(static_cast<nl_item>(ABMON_1 + d.wMonth - 1));
  return localeText(static_cast<nl_item>(MON_1 + d.wMonth - 1));
}

// For 2005, y gives "5", yy "05", yyy and yyyy "2005", and yyyyy "02005".
std::u16string yearText(const SYSTEMTIME& d, std::size_t run) {
  if (run <= 2) return number(d.wYear % 100, run);
  return number(d.wYear, run == 3 ? 4 : run);
}

// Expands a date picture: d, M, y and g runs, 'quoted' text ('' is a quote),
// everything else as it stands.
std::u16string expandPicture(const char16_t* picture, const SYSTEMTIME& date) {
  std::u16string out;
  for (std::size_t i = 0; picture[i] != 0;) {
    const char16_t c = picture[i];
    // Must be tested before the opening quote below, which would otherwise take the pair as the
    // start of quoted text.
    if (c == u'\'' && picture[i + 1] == u'\'') {
      out.push_back(u'\'');
      i += 2;
      continue;
    }
    if (c == u'\'') {
      ++i;
      // Copies up to the closing quote, turning a doubled quote into one: 'o''clock' gives
      // o'clock. Without a closing quote, the rest of the picture is literal.
      while (picture[i] != 0) {
        if (picture[i] == u'\'') {
          if (picture[i + 1] != u'\'') break;
          ++i;
        }
        out.push_back(picture[i++]);
      }
      if (picture[i] == u'\'') ++i;
      continue;
    }
    // The run length selects the form, as in d, dd, ddd and dddd. The count stops at the
    // terminator because c is not zero.
    std::size_t run = 1;
    while (picture[i + run] == c) ++run;
    switch (c) {
      case u'd':
        out += dayText(date, run);
        break;
      case u'M':
        out += monthText(date, run);
        break;
      case u'y':
        out += yearText(date, run);
        break;
      case u'g':
        out += u"A.D.";
        break;
      default:
        out.append(run, c);
        break;
    }
    i += run;
  }
  return out;
}

}  // namespace

int WINAPI GetDateFormatW(LCID Locale, DWORD dwFlags, CONST SYSTEMTIME* lpDate, LPCWSTR lpFormat,
                          LPWSTR lpDateStr, int cchDate) {
  if (cchDate < 0 || (cchDate > 0 && lpDateStr == nullptr) ||
      !telkoda::winapi::isValidLocale(Locale)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DWORD kind = dwFlags & kDateKinds;
  // kind & (kind - 1) clears the lowest set bit, so it is nonzero when two kinds are given: 1 | 2
  // is 3, and 3 & 2 is 2.
  if ((dwFlags & ~kKnownDateFlags) != 0 || (kind & (kind - 1)) != 0 ||
      (lpFormat != nullptr && kind != 0)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  SYSTEMTIME date{};
  if (lpDate != nullptr) {
    date = *lpDate;
    if (!telkoda::winapi::isValidSystemTime(date)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  } else {
    // Without a date, today is taken in local time, which can differ from the UTC day.
    FILETIME utc;
    FILETIME local;
    GetSystemTimeAsFileTime(&utc);
    FileTimeToLocalFileTime(&utc, &local);
    FileTimeToSystemTime(&local, &date);
  }
  const char16_t* picture = lpFormat;
  if (picture == nullptr) {
    // With no kind flag the short picture is used.
    picture = kind == DATE_LONGDATE    ? kLongPicture
              : kind == DATE_YEARMONTH ? kYearMonthPicture
                                       : kShortPicture;
  }
  const std::u16string text = expandPicture(picture, date);
  // Counts the terminator, both for a size query and in the value returned on success. A buffer
  // that is too small is left untouched.
  const auto needed = static_cast<int>(text.size() + 1);
  if (cchDate == 0) return needed;
  if (cchDate < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpDateStr, text.c_str(), static_cast<std::size_t>(needed) * sizeof(WCHAR));
  return needed;
}
