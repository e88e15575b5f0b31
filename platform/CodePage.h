#pragma once
// The system locale and its code page, and the searches that keep to its character boundaries.
// Text in the core is bytes in this code page (Big5 on the audience's systems); the locale is
// fixed once at start-up.
//
//   zh_TW, zh_HK, zh_MO, other zh_*     Chinese, traditional   Big5 (CP950)
//   zh_CN, zh_SG                        Chinese, simplified    GBK (CP936)
//   ja_*                                Japanese               Shift_JIS (CP932)
//   ko_*                                Korean                 UHC (CP949)
//   unset, C, POSIX                     Chinese, traditional   Big5 (CP950)
//   anything else                       other                  Windows-1252 (CP1252)

#include <cstddef>
#include <string>
#include <string_view>

enum TLanguageClass {
  lgChineseTraditional,
  lgChineseSimplified,
  lgJapanese,
  lgKorean,
  lgOther,
};

// Fixes the system locale. `preferred` (a setting or a command-line choice) wins when not empty;
// otherwise the first non-empty of LC_ALL, LC_CTYPE, LANG. Called once at start-up; tests call it
// to choose a locale explicitly.
void InitSystemLocale(const std::string& preferred = std::string());

// The locale name in force ("zh_TW.UTF-8"; empty when none was set).
const std::string& SystemLocaleName();
TLanguageClass SystemLanguageClass();
// The code page number (950, 936, 932, 949, 1252) and its iconv name ("CP950").
int SystemCodePage();
const char* SystemCodePageName();

// Whether the code page has double-byte characters, and whether `b` starts one.
bool SystemHasLeadBytes();
bool IsLeadByte(unsigned char b);
// The length of the character of the system code page that starts at 0-based `i` of `text`: 2 for
// a lead byte followed by another byte, else 1.
size_t CharLength(std::string_view text, size_t i);
// ASCII letters upper-cased; both bytes of a double-byte character stay as they are (the second
// may look like a letter).
std::string UpperAsciiChars(std::string text);

// Classifies a locale name by the table above.
TLanguageClass LanguageClassOf(const std::string& locale);
int CodePageOf(TLanguageClass language);
const char* CodePageName(int codePage);

// Converts text between UTF-8 and a code page (default: the system's). A character the target
// cannot carry becomes "?"; an invalid input byte becomes "?" as well.
std::string Utf8ToCodePage(const std::string& utf8, int codePage = 0);
std::string CodePageToUtf8(const std::string& text, int codePage = 0);
// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsUtf8(const std::string& text);
// General conversion between two iconv character-set names, with the same "?" rule.
std::string ConvertCharset(const std::string& text, const char* from, const char* to);

// 1-based position of the first `sub` in `text`, 0 for none or an empty `sub`. In a code page with
// lead bytes a match counts only on a character boundary, and both texts end at their first NUL.
// The mode follows the system code page, which InitSystemLocale fixes at start-up.
int FindSubstring(const std::string& sub, const std::string& text);

// Cuts the text before the first `delimiter` off `text` and answers it; with `remove`, `text`
// keeps only what follows the delimiter (or becomes empty when there is none).
std::string CutToken(std::string& text, const std::string& delimiter, bool remove = true,
                     bool caseSensitive = true);
