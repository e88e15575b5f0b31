#pragma once
// Shared text and date helpers: the Internet date of the Date header with the machine's UTC
// offset, the byte-block search of the line reader, and the locale's character-set class. Token
// cutting and the substring search that stays on character boundaries in a double-byte code page
// (CutToken, FindSubstring) come with platform/CodePage, where the socket layer finds them too.

#include <string>

#include "platform/CodePage.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"

extern const char* const DayNames[7];     // Sunday first
extern const char* const MonthNames[12];  // January first

enum TIdLocaleCharset { lcGB2312, lcBig5, lcISO2022JP, lcEUCKR, lcISO88591 };

class EIdFailedToRetreiveTimeZoneInfo : public EIdException {
 public:
  EIdFailedToRetreiveTimeZoneInfo()
      : EIdException("Failed attempting to retrieve time zone information.") {}
};

// "Sun, 14 Dec 2025 14:07:05 +0800": the value's date and time with the machine's offset now.
std::string FormatInternetDate(TDateTime value, bool asGMT);
// "+0800", "-0330"; "GMT" for exactly 0 when asGMT.
std::string FormatUtcOffset(TDateTime offset, bool asGMT);
// The machine's offset from UTC now, as a span of days, positive east of UTC. Asked anew each call.
TDateTime LocalUtcOffset();

// 1-based position of `sub`'s bytes wholly inside the first `size` bytes of `block`; 0 for none.
int FindInBuffer(const std::string& sub, const char* block, int size);

// The character-set class of the system locale.
TIdLocaleCharset SystemLocaleCharset();
