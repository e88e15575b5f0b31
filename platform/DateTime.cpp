/*
 * Converts between calendar dates and times and the day-count type. It counts proleptic Gregorian
 * days from 1 January of year 1, and kEpochOffset shifts that count onto 30 December 1899. The
 * decoders and DayOfWeek share Split to separate a value into its day and its milliseconds. Now
 * and QueryLocalTimeZone read the system clock and time zone.
 */
#include "platform/DateTime.h"

#include <sys/time.h>

#include <cmath>
#include <ctime>

namespace {

// Days from 1 January of year 1 (proleptic Gregorian) to 30 December 1899.
constexpr long kEpochOffset = 693594;

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

const int kDaysInMonth[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                 {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

}  // namespace

TDateTime EncodeDate(int year, int month, int day) {
  const int leap = IsLeap(year) ? 1 : 0;
  long days = day;
  for (int m = 0; m < month - 1; ++m) days += kDaysInMonth[leap][m];
  const long y = year - 1;
  // Adds the days of all whole years before `year`. For 1 January 1900: 1 + 693135 + 474 - 18 + 4
  // = 693596, and minus 693594 gives 2.
  days += y * 365 + y / 4 - y / 100 + y / 400;
  return static_cast<TDateTime>(days - kEpochOffset);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  return (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / 86400000.0;
}

namespace {

// The day number and the milliseconds into that day. As with the platform's date-time type, the
// fraction counts forwards in its day also for days before the epoch (negative values).
void Split(TDateTime value, long& day, long long& ms) {
  const double whole = std::trunc(value);
  day = static_cast<long>(whole);
  ms = std::llround(std::fabs(value - whole) * 86400000.0);
  // Rounding can reach a whole day when the fraction lies just below 1; it then carries into the
  // next day, away from zero.
  if (ms >= 86400000) {
    ms -= 86400000;
    day += value < 0 ? -1 : 1;
  }
}

}  // namespace

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  long dayNumber = 0;
  long long ms = 0;
  Split(value, dayNumber, ms);
  long d = dayNumber + kEpochOffset - 1;  // days since 1 January of year 1
  long y = 1;
  const long d400 = d / 146097;
  d %= 146097;
  long d100 = d / 36524;
  d %= 36524;
  // Only the last day of a 400-year cycle (31 December of a year divisible by 400) gives 4; it is
  // kept in the fourth century as that century's day 36524.
  if (d100 == 4) {
    d100 = 3;
    d += 36524;
  }
  const long d4 = d / 1461;
  d %= 1461;
  long d1 = d / 365;
  d %= 365;
  // Likewise, 4 means the 366th day of a leap year, 31 December, which is kept in the fourth year
  // as day 365.
  if (d1 == 4) {
    d1 = 3;
    d += 365;
  }
  y += d400 * 400 + d100 * 100 + d4 * 4 + d1;
  const int leap = IsLeap(static_cast<int>(y)) ? 1 : 0;
  int m = 0;
  while (d >= kDaysInMonth[leap][m]) {
    d -= kDaysInMonth[leap][m];
    ++m;
  }
  year = static_cast<int>(y);
  month = m + 1;
  day = static_cast<int>(d) + 1;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
  long dayNumber = 0;
  long long ms = 0;
  Split(value, dayNumber, ms);
  hour = static_cast<int>(ms / 3600000);
  minute = static_cast<int>(ms / 60000 % 60);
  second = static_cast<int>(ms / 1000 % 60);
  millisecond = static_cast<int>(ms % 1000);
}

int DayOfWeek(TDateTime value) {
  long dayNumber = 0;
  long long ms = 0;
  Split(value, dayNumber, ms);
  // 30 December 1899 was a Saturday.
  const long w = ((dayNumber + 6) % 7 + 7) % 7;  // 0 = Sunday
  return static_cast<int>(w) + 1;
}

TDateTime Now() {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  struct tm local {};
  const time_t seconds = tv.tv_sec;
  localtime_r(&seconds, &local);
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 1000));
}

bool QueryLocalTimeZone(TTimeZoneInfo& info) {
  tzset();
  const time_t now = time(nullptr);
  struct tm local {};
  if (now == static_cast<time_t>(-1) || localtime_r(&now, &local) == nullptr) return false;
  info.utcOffsetSeconds = local.tm_gmtoff;
  info.daylight = local.tm_isdst > 0 ? 1 : local.tm_isdst == 0 ? 0 : -1;
  return true;
}
