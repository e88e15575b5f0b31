/*
 * Keeps the locale name, language class and code page in one static state, which InitSystemLocale
 * sets from a preferred name or the environment; until then it is traditional Chinese with 950.
 * Lead-byte tests, character-aware upper-casing and substring search read that state. Conversions
 * between UTF-8 and a code page go through iconv and put one question mark for each character that
 * cannot be converted.
 */
#include "platform/CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace {

struct LocaleState {
  std::string name;
  TLanguageClass language = lgChineseTraditional;
  int codePage = 950;
};

LocaleState& State() {
  static LocaleState state;
  return state;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

// The order matters: zh_CN and zh_SG are tested before the plain zh prefix, so "zh_CN.UTF-8" gives
// simplified Chinese while "zh_TW.UTF-8" and "zh_HK" fall to traditional; the C and POSIX locales
// share the traditional default.
TLanguageClass LanguageClassOf(const std::string& locale) {
  if (locale.empty() || locale == "C" || locale == "POSIX" || StartsWith(locale, "C.") ||
      StartsWith(locale, "POSIX.")) {
    return lgChineseTraditional;
  }
  if (StartsWith(locale, "zh_CN") || StartsWith(locale, "zh_SG")) return lgChineseSimplified;
  if (StartsWith(locale, "zh")) return lgChineseTraditional;
  if (StartsWith(locale, "ja")) return lgJapanese;
  if (StartsWith(locale, "ko")) return lgKorean;
  return lgOther;
}

int CodePageOf(TLanguageClass language) {
  switch (language) {
    case lgChineseTraditional: return 950;
    case lgChineseSimplified: return 936;
    case lgJapanese: return 932;
    case lgKorean: return 949;
    case lgOther: break;
  }
  return 1252;
}

const char* CodePageName(int codePage) {
  switch (codePage) {
    case 950: return "CP950";
    case 936: return "CP936";
    case 932: return "CP932";
    case 949: return "CP949";
    case 65001: return "UTF-8";
    // Any number not listed, 1252 included, is named CP1252; 65001 has a name here although
    // CodePageOf never yields it.
    default: return "CP1252";
  }
}

void InitSystemLocale(const std::string& preferred) {
  std::string name = preferred;
  if (name.empty()) {
    // The first of these that is set and not empty wins; when none is, the empty name gives
    // traditional Chinese and 950.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(variable);
      if (value != nullptr && *value != '\0') {
        name = value;
        break;
      }
    }
  }
  LocaleState& state = State();
  state.name = name;
  state.language = LanguageClassOf(name);
  state.codePage = CodePageOf(state.language);
}

const std::string& SystemLocaleName() { return State().name; }
TLanguageClass SystemLanguageClass() { return State().language; }
int SystemCodePage() { return State().codePage; }
const char* SystemCodePageName() { return CodePageName(State().codePage); }

bool SystemHasLeadBytes() { return SystemCodePage() != 1252; }

bool IsLeadByte(unsigned char b) {
  switch (SystemCodePage()) {
    case 950:
    case 936:
    case 949: return b >= 0x81 && b <= 0xFE;
    case 932: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    default: return false;
  }
}

size_t CharLength(std::string_view text, size_t i) {
  // A lead byte at the last position counts as one byte, so callers stepping by this length never
  // pass the end; `i` must be below the size.
  return (IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ? 2 : 1;
}

std::string UpperAsciiChars(std::string text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = CharLength(text, i);
    if (length == 1) text[i] = AsciiUpper(text[i]);
    i += length;
  }
  return text;
}

namespace {

// Length of the UTF-8 sequence that begins with `b` (1 for a stray byte).
size_t Utf8SequenceLength(unsigned char b) {
  if (b >= 0xF0 && b <= 0xF4) return 4;
  if (b >= 0xE0) return 3;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  return 1;
}

class Converter {
 public:
  Converter(const char* from, const char* to) : fromUtf8_(std::strcmp(from, "UTF-8") == 0) {
    cd_ = iconv_open(to, from);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open reports failure as (iconv_t)-1.
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw EConvertError(std::string("No conversion from ") + from + " to " + to);
    }
    singleByteSource_ = std::strcmp(from, "CP1252") == 0;
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  std::string Run(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 2 + 8);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buffer[4096];
    while (inLeft > 0) {
      char* outPtr = buffer;
      size_t outLeft = sizeof buffer;
      const size_t result = iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
      out.append(buffer, static_cast<size_t>(outPtr - buffer));
      if (result != static_cast<size_t>(-1)) continue;
      // E2BIG only means the 4096-byte buffer filled; its bytes were appended above, so the loop
      // goes on with the rest of the input.
      if (errno == E2BIG) continue;
      // EILSEQ (not representable, or not valid input) or EINVAL (truncated at the end):
      // one "?" for the character, then go on after it.
      size_t skip = 1;
      if (fromUtf8_) {
        // From UTF-8 the whole sequence is skipped by its lead byte, so 0xE4 skips three bytes and
        // a stray continuation byte skips one.
        skip = Utf8SequenceLength(static_cast<unsigned char>(*in));
      } else if (!singleByteSource_ && inLeft >= 2 && static_cast<unsigned char>(*in) >= 0x81) {
        // From a double-byte code page, a byte of 0x81 or more with another byte after it is taken
        // as a two-byte character; from CP1252 one byte is skipped.
        skip = 2;
      }
      if (skip > inLeft) skip = inLeft;
      in += skip;
      inLeft -= skip;
      out += '?';
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush any shift state (ISO-2022 targets).
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
    return out;
  }

 private:
  iconv_t cd_;
  bool fromUtf8_;
  bool singleByteSource_ = false;
};

}  // namespace

std::string ConvertCharset(const std::string& text, const char* from, const char* to) {
  // Empty text returns before iconv_open, so an unknown charset name throws EConvertError only for
  // non-empty text.
  if (text.empty()) return text;
  Converter converter(from, to);
  return converter.Run(text);
}

std::string Utf8ToCodePage(const std::string& utf8, int codePage) {
  if (codePage == 0) codePage = SystemCodePage();
  return ConvertCharset(utf8, "UTF-8", CodePageName(codePage));
}

std::string CodePageToUtf8(const std::string& text, int codePage) {
  if (codePage == 0) codePage = SystemCodePage();
  return ConvertCharset(text, CodePageName(codePage), "UTF-8");
}

// Answers a one-based position, 0 when not found: FindSubstring("lo", "hello") gives 4.
int FindSubstring(const std::string& sub, const std::string& text) {
  if (sub.empty()) return 0;
  if (!SystemHasLeadBytes()) {
    const size_t found = text.find(sub);
    return found == std::string::npos ? 0 : static_cast<int>(found) + 1;
  }
  // Both texts count only up to their first NUL; matches start on character boundaries only.
  const size_t subLength = std::strlen(sub.c_str());
  const size_t textLength = std::strlen(text.c_str());
  if (subLength == 0 || subLength > textLength) return 0;
  const char* t = text.data();
  const char* s = sub.data();
  size_t i = 0;
  while (i + subLength <= textLength) {
    if (t[i] == s[0] && std::memcmp(t + i, s, subLength) == 0) return static_cast<int>(i) + 1;
    // Steps a whole character at a time, so a match that would begin on a trail byte is skipped.
    i += (IsLeadByte(static_cast<unsigned char>(t[i])) && i + 1 < textLength) ? 2 : 1;
  }
  return 0;
}

std::string CutToken(std::string& text, const std::string& delimiter, bool remove,
                     bool caseSensitive) {
  int position = 0;
  if (!delimiter.empty()) {
    // A lone NUL delimiter is searched for directly, since FindSubstring counts only up to the
    // first NUL and would see it as empty.
    if (delimiter.size() == 1 && delimiter[0] == '\0') {
      const size_t found = text.find('\0');
      position = found == std::string::npos ? 0 : static_cast<int>(found) + 1;
    } else if (caseSensitive) {
      position = FindSubstring(delimiter, text);
    } else {
      position = FindSubstring(AsciiUpperCase(delimiter), AsciiUpperCase(text));
    }
  }
  if (position == 0) {
    std::string token = text;
    if (remove) text.clear();
    return token;
  }
  std::string token = text.substr(0, static_cast<size_t>(position - 1));
  // Removes the token and the delimiter after it: text "a,b" with "," gives position 2, token "a",
  // and leaves "b".
  if (remove) text.erase(0, static_cast<size_t>(position - 1) + delimiter.size());
  return token;
}

bool IsUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t more = 0;                   // the bytes that follow the lead byte
    // The second byte's range is narrowed for E0 and F0 to refuse overlong forms, for ED to refuse
    // surrogates and for F4 to stay at or below U+10FFFF.
    unsigned low = 0x80, high = 0xBF;  // the range of the byte after the lead byte
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end fails: a lone 0xC3 gives i 0 and more 1, and 1 is not below
    // the size 1.
    if (i + more >= text.size()) return false;
    for (size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
    }
    i += more + 1;
  }
  return true;
}
