#pragma once
// Small helpers over text held as bytes of the system code page: trimming, ASCII letter case,
// hexadecimal digits, and the substring search and token cutting that stay on character
// boundaries in a double-byte code page.

#include <string>
#include <string_view>

// The bytes that trimming removes: every byte from 0 to 32 (the control bytes and the space).
constexpr bool IsTrimmedByte(unsigned char b) { return b <= 32; }

// `text` without trimmed bytes at both ends, at the start, or at the end. The result views the
// bytes of `text`, so it must not outlive them.
std::string_view Trim(std::string_view text);
std::string_view TrimLeft(std::string_view text);
std::string_view TrimRight(std::string_view text);

// ASCII letters only: every other byte, including those of double-byte characters and of the
// upper half of a single-byte code page, is left as it is, whatever the process's locale.
constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
std::string AsciiUpperCase(std::string_view text);
std::string AsciiLowerCase(std::string_view text);
// Equal, or the same but for the case of ASCII letters.
bool SameTextAscii(std::string_view a, std::string_view b);
// Whether `text` begins with `prefix` without regard to the case of ASCII letters.
bool StartsTextAscii(std::string_view text, std::string_view prefix);

// The upper-case hexadecimal digits: HexDigits[v] is the digit of 0 <= v <= 15.
inline constexpr char HexDigits[] = "0123456789ABCDEF";
// Appends the two upper-case hexadecimal digits of `b`.
inline void AppendHexByte(std::string& out, unsigned char b) {
  out += HexDigits[b >> 4];
  out += HexDigits[b & 15];
}

// 1-based position of the first `sub` in `text`, 0 for none or an empty `sub`. In a code page with
// lead bytes a match counts only on a character boundary, and both texts end at their first NUL.
// The mode follows the system code page, which InitSystemLocale fixes at start-up.
int FindSubstring(const std::string& sub, const std::string& text);

// Cuts the text before the first `delimiter` off `text` and answers it; with `remove`, `text`
// keeps only what follows the delimiter (or becomes empty when there is none).
std::string CutToken(std::string& text, const std::string& delimiter, bool remove = true,
                     bool caseSensitive = true);
