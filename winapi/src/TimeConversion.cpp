// SPDX-License-Identifier: Apache-2.0
// FILETIME and SYSTEMTIME conversions.
#include <windows.h>

#include <ctime>

#include "CivilTime.h"

using namespace telkoda::winapi;

namespace {
// The top bit of a tick count must be clear, so that the count fits a signed 64-bit integer; the
// signed sum in FileTimeToLocalFileTime relies on it.
constexpr std::uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFULL;
}

VOID WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  if (lpSystemTimeAsFileTime == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The Unix time is moved to the 1601 epoch; nanoseconds are cut down to whole 100-ns ticks, so
  // 1,234,567 ns gives 12,345.
  const std::uint64_t ticks = kUnixEpochTicks +
                              static_cast<std::uint64_t>(now.tv_sec) * kTicksPerSecond +
                              static_cast<std::uint64_t>(now.tv_nsec) / 100;
  *lpSystemTimeAsFileTime = fileTimeFromTicks(ticks);
}

// A null argument is caught by FileTimeToSystemTime, which sets the last error; its result is
// dropped here, so the caller gets no other sign.
VOID WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  FileTimeToSystemTime(&now, lpSystemTime);
}

BOOL WINAPI FileTimeToLocalFileTime(CONST FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  if (lpFileTime == nullptr || lpLocalFileTime == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // As documented for Windows, the bias in force now is applied, whatever
  // daylight saving rule held at the converted time.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_gmtoff is in seconds east of UTC, hence added: one hour east is 3600 s, or 36,000,000,000
  // ticks.
  const std::int64_t bias =
      static_cast<std::int64_t>(local.tm_gmtoff) * static_cast<std::int64_t>(kTicksPerSecond);
  const std::uint64_t ticks = fileTimeTicks(*lpFileTime);
  // Both ends are tested before the sum, which could otherwise fall below zero or pass
  // kMaxFileTime.
  if (ticks > kMaxFileTime || (bias < 0 && ticks < static_cast<std::uint64_t>(-bias)) ||
      (bias > 0 && ticks > kMaxFileTime - static_cast<std::uint64_t>(bias))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpLocalFileTime =
      fileTimeFromTicks(static_cast<std::uint64_t>(static_cast<std::int64_t>(ticks) + bias));
  return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(CONST FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (lpFileTime == nullptr || lpSystemTime == nullptr ||
      fileTimeTicks(*lpFileTime) > kMaxFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::uint64_t ticks = fileTimeTicks(*lpFileTime);
  const auto days = static_cast<std::int64_t>(ticks / kTicksPerDay);
  std::uint64_t rest = ticks % kTicksPerDay;
  int year = 0;
  int month = 0;
  int day = 0;
  civilFromDays1601(days, year, month, day);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  // Day 0, 1 January 1601, was a Monday, and Sunday counts as 0: day 0 gives 1, day 6 gives 0.
  st.wDayOfWeek = static_cast<WORD>((days + 1) % 7);
  st.wHour = static_cast<WORD>(rest / (3600 * kTicksPerSecond));
  rest %= 3600 * kTicksPerSecond;
  st.wMinute = static_cast<WORD>(rest / (60 * kTicksPerSecond));
  rest %= 60 * kTicksPerSecond;
  st.wSecond = static_cast<WORD>(rest / kTicksPerSecond);
  // A millisecond is 10000 ticks; what is left below that is lost, so a round trip through
  // SystemTimeToFileTime may come back up to 9999 ticks earlier.
  st.wMilliseconds = static_cast<WORD>((rest % kTicksPerSecond) / 10000);
  *lpSystemTime = st;
  return TRUE;
}

BOOL WINAPI SystemTimeToFileTime(CONST SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  // The null tests come first because the validity check is handed the dereferenced pointer.
  if (lpSystemTime == nullptr || lpFileTime == nullptr || !isValidSystemTime(*lpSystemTime)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SYSTEMTIME& st = *lpSystemTime;
  const auto days = static_cast<std::uint64_t>(daysFrom1601(st.wYear, st.wMonth, st.wDay));
  // wDayOfWeek plays no part in the sum. 01:02:03.004 is 3723 s and 4 ms, which adds
  // 37,230,040,000 ticks to those of the days.
  const std::uint64_t ticks =
      days * kTicksPerDay +
      (static_cast<std::uint64_t>(st.wHour) * 3600 + st.wMinute * 60ULL + st.wSecond) *
          kTicksPerSecond +
      static_cast<std::uint64_t>(st.wMilliseconds) * 10000;
  *lpFileTime = fileTimeFromTicks(ticks);
  return TRUE;
}
