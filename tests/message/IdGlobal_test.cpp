/*
 * Tests the message helpers for dates and buffers: UTC offset text, the local offset and Internet
 * date under a given time zone, byte search in a buffer, and the charset chosen for the system
 * locale. ScopedTZ and ScopedLocale set the zone or locale only until the end of their block.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "message/IdGlobal.h"
#include "platform/CodePage.h"
#include "support/ScopedLocale.h"
#include "support/ScopedTZ.h"

namespace {

// Offsets are day fractions built by EncodeTime, negative west of UTC; the flag changes only the
// zero offset, which becomes "GMT".
TEST(IdGlobal, FormatUtcOffset) {
  EXPECT_EQ(FormatUtcOffset(0, false), "+0000");
  EXPECT_EQ(FormatUtcOffset(0, true), "GMT");
  EXPECT_EQ(FormatUtcOffset(EncodeTime(8, 0, 0, 0), false), "+0800");
  EXPECT_EQ(FormatUtcOffset(EncodeTime(5, 30, 0, 0), true), "+0530");
  EXPECT_EQ(FormatUtcOffset(-EncodeTime(3, 30, 0, 0), true), "-0330");
  EXPECT_EQ(FormatUtcOffset(-EncodeTime(3, 30, 0, 0), false), "-0330");
}

TEST(IdGlobal, LocalUtcOffsetFollowsTheZone) {
  {
    // POSIX zone strings invert the sign: "CST-8" is eight hours east, so "+0800".
    ScopedTZ tz("CST-8");
    EXPECT_EQ(FormatUtcOffset(LocalUtcOffset(), false), "+0800");
    EXPECT_EQ(FormatInternetDate(EncodeDate(2025, 12, 14) + EncodeTime(14, 7, 5, 0), false),
              "Sun, 14 Dec 2025 14:07:05 +0800");
    // The 999 milliseconds are dropped, and the day of the month is not zero-padded.
    EXPECT_EQ(FormatInternetDate(EncodeDate(2026, 3, 2) + EncodeTime(9, 5, 7, 999), false),
              "Mon, 2 Mar 2026 09:05:07 +0800");
  }
  {
    ScopedTZ tz("IST-5:30");
    EXPECT_EQ(FormatUtcOffset(LocalUtcOffset(), false), "+0530");
  }
  {
    ScopedTZ tz("UTC0");
    EXPECT_EQ(FormatUtcOffset(LocalUtcOffset(), true), "GMT");
  }
  {
    // A zone with daylight rules: the offset in force now is standard or daylight time.
    ScopedTZ tz("EST5EDT,M3.2.0,M11.1.0");
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // The expected offset depends on whether daylight time is in force today, read from
    // localtime_r.
    EXPECT_EQ(FormatUtcOffset(LocalUtcOffset(), false), local.tm_isdst > 0 ? "-0400" : "-0500");
  }
}

// A zone a day or more away from UTC has no four-digit offset that names the same moment: such a
// date is written in UTC, for the same moment.
TEST(IdGlobal, AnOffsetOfADayOrMoreGivesTheSameMomentInUtc) {
  const TDateTime local = EncodeDate(2025, 12, 14) + EncodeTime(14, 7, 5, 0);
  const struct {
    const char* tz;
    const char* date;
  } cases[] = {
      {"XXX-24:30", "Sat, 13 Dec 2025 13:37:05 +0000"},
      {"XXX+24:30", "Mon, 15 Dec 2025 14:37:05 +0000"},
      {"XXX-23:59", "Sun, 14 Dec 2025 14:07:05 +2359"},
  };
  // "XXX-24:30" is 24:30 east, so 14:07:05 on the 14th becomes 13:37:05 on the 13th in UTC; 23:59
  // still fits four digits.
  for (const auto& c : cases) {
    ScopedTZ tz(c.tz);
    EXPECT_EQ(FormatInternetDate(local, false), c.date) << c.tz;
  }
}

// The result is the 1-based start of the first match inside the first n bytes, or 0 when none fits
// or the pattern is empty: "\r\n" at index 6 gives 7.
TEST(IdGlobal, FindInBuffer) {
  const std::string block = "250 OK\r\n";
  EXPECT_EQ(FindInBuffer("\n", block.data(), 8), 8);
  EXPECT_EQ(FindInBuffer("\r\n", block.data(), 8), 7);
  EXPECT_EQ(FindInBuffer("\n", block.data(), 7), 0);
  EXPECT_EQ(FindInBuffer("\n", block.data(), 0), 0);
  EXPECT_EQ(FindInBuffer("", block.data(), 8), 0);
  EXPECT_EQ(FindInBuffer("OK\r\n", block.data(), 3), 0);
  EXPECT_EQ(FindInBuffer("OK", block.data(), 6), 5);  // the match ends at the last byte
}

TEST(IdGlobal, SystemLocaleCharset) {
  struct Case {
    const char* locale;
    TIdLocaleCharset charset;
  } cases[] = {{"zh_TW.UTF-8", lcBig5}, {"zh_HK", lcBig5},  {"zh_CN", lcGB2312},
               {"ja_JP", lcISO2022JP},  {"ko_KR", lcEUCKR}, {"de_DE", lcISO88591}};
  // An encoding suffix such as ".UTF-8" does not change the result: zh_TW.UTF-8 still gives Big5.
  for (const auto& c : cases) {
    ScopedLocale locale(c.locale);
    EXPECT_EQ(SystemLocaleCharset(), c.charset) << c.locale;
  }
}

}  // namespace
