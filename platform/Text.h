#pragma once
// Small helpers over text held as bytes: trimming, ASCII letter case and hexadecimal digits. The
// searches that must know the code page (FindSubstring, CutToken) are in platform/CodePage.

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
