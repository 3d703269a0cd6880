// SPDX-License-Identifier: Apache-2.0
// Calendar arithmetic shared by the time and date functions.
#ifndef TELKODA_WINAPI_CIVILTIME_H
#define TELKODA_WINAPI_CIVILTIME_H

#include <windows.h>

#include <cstdint>

namespace telkoda::winapi {

constexpr std::uint64_t kTicksPerSecond = 10000000ULL;
constexpr std::uint64_t kTicksPerDay = kTicksPerSecond * 86400ULL;
// 100-ns ticks between 1601-01-01 and 1970-01-01, both UTC.
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;

bool isLeapYear(int year);
int daysInMonth(int year, int month);
// Day of the week (0 = Sunday) of a Gregorian date.
int dayOfWeek(int year, int month, int day);
// Days since 1601-01-01 of a Gregorian date, and back.
std::int64_t daysFrom1601(int year, int month, int day);
void civilFromDays1601(std::int64_t days, int& year, int& month, int& day);
// Checks every field of a SYSTEMTIME except the day of the week.
bool isValidSystemTime(const SYSTEMTIME& st);
std::uint64_t fileTimeTicks(const FILETIME& ft);
FILETIME fileTimeFromTicks(std::uint64_t ticks);

}  // namespace telkoda::winapi

#endif
