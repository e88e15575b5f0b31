#pragma once
// The date-time type: a floating-point count of days since 30 December 1899, whose fraction is the
// time of day. Also the machine's time-zone information.

#include <cstdint>

using TDateTime = double;

// Local time now.
TDateTime Now();

TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);
// 1 = Sunday … 7 = Saturday.
int DayOfWeek(TDateTime value);

// The machine's time zone as the system reports it now: the offset of local time from UTC in
// seconds (positive east) and whether daylight time is in force. Answers false when the system
// cannot tell.
struct TTimeZoneInfo {
  long utcOffsetSeconds = 0;
  int daylight = -1;  // 1 daylight time in force, 0 standard time, -1 unknown / no rules
};
bool QueryLocalTimeZone(TTimeZoneInfo& info);
