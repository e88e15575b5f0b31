/*
 * Formats the Date header's time with the local UTC offset, which is asked for anew on each call,
 * and searches a byte block for a byte sequence. It also maps the system language class to a
 * charset class. FormatInternetDate calls LocalUtcOffset and then FormatUtcOffset, and offsets are
 * spans counted in days.
 */
#include "message/IdGlobal.h"

#include <cmath>
#include <cstring>

#include "platform/CodePage.h"
#include "platform/Exceptions.h"

const char* const DayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string FormatUtcOffset(TDateTime offset, bool asGMT) {
  if (offset == 0 && asGMT) return "GMT";
  int hour = 0, minute = 0, second = 0, ms = 0;
  // For example, an offset of -0.14583 days decodes from its magnitude as 3 h 30 min, and the sign
  // then replaces the leading space, giving "-0330".
  DecodeTime(std::fabs(offset), hour, minute, second, ms);
  std::string text = Format(" %02d%02d", hour, minute);
  text[0] = offset < 0 ? '-' : '+';
  return text;
}

TDateTime LocalUtcOffset() {
  TTimeZoneInfo info;
  if (!QueryLocalTimeZone(info)) throw EIdFailedToRetreiveTimeZoneInfo();
  // The bias in minutes: UTC equals local time plus the bias.
  const long bias = -info.utcOffsetSeconds / 60;
  // For example, UTC+8 gives a bias of -480, a magnitude of 480 and a span of 8:00, which is
  // returned positive because the bias is negative.
  const long magnitude = bias < 0 ? -bias : bias;
  const TDateTime span =
      EncodeTime(static_cast<int>(magnitude / 60), static_cast<int>(magnitude % 60), 0, 0);
  return bias > 0 ? -span : span;
}

std::string FormatInternetDate(TDateTime value, bool asGMT) {
  TDateTime offset = LocalUtcOffset();
  // An offset of a day or more (TZ=XXX-24:30) has no four-digit form that names the same moment:
  // the date is written in UTC instead.
  if (std::fabs(offset) >= 1) {
    value -= offset;
    offset = 0;
  }
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, ms = 0;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, ms);
  const std::string time = Format("%02d:%02d:%02d", hour, minute, second);
  const std::string zone = FormatUtcOffset(offset, asGMT);
  return Format("%s, %d %s %d %s %s", DayNames[DayOfWeek(value) - 1], day, MonthNames[month - 1],
                year, time.c_str(), zone.c_str());
}

int FindInBuffer(const std::string& sub, const char* block, int size) {
  const int length = static_cast<int>(sub.size());
  if (length == 0 || size < length || block == nullptr) return 0;
  // A one-byte sequence needs only a single memchr over the whole block.
  if (length == 1) {
    const void* found = std::memchr(block, sub[0], static_cast<size_t>(size));
    return found == nullptr ? 0 : static_cast<int>(static_cast<const char*>(found) - block) + 1;
  }
  // end is the last start that leaves room for all of sub: size 10 and length 3 allow starts at
  // offsets 0 to 7.
  const char* end = block + size - length;
  for (const char* p = block; p <= end;) {
    // Jumps to the next possible first byte among the remaining starts, then compares the whole
    // sequence; a mismatch resumes one byte later.
    const void* first = std::memchr(p, sub[0], static_cast<size_t>(end - p + 1));
    if (first == nullptr) return 0;
    p = static_cast<const char*>(first);
    if (std::memcmp(p, sub.data(), static_cast<size_t>(length)) == 0)
      return static_cast<int>(p - block) + 1;
    ++p;
  }
  return 0;
}

TIdLocaleCharset SystemLocaleCharset() {
  switch (SystemLanguageClass()) {
    case lgChineseSimplified: return lcGB2312;
    case lgChineseTraditional: return lcBig5;
    case lgJapanese: return lcISO2022JP;
    case lgKorean: return lcEUCKR;
    case lgOther: break;
  }
  return lcISO88591;
}
