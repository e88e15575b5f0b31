/*
 * Trims by narrowing a string_view without copying, and handles letter case byte by byte for ASCII
 * letters only.
 */
#include "platform/Text.h"

std::string_view TrimLeft(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && IsTrimmedByte(static_cast<unsigned char>(text[first]))) ++first;
  return text.substr(first);
}

std::string_view TrimRight(std::string_view text) {
  size_t last = text.size();
  while (last > 0 && IsTrimmedByte(static_cast<unsigned char>(text[last - 1]))) --last;
  return text.substr(0, last);
}

std::string_view Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

std::string AsciiUpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

std::string AsciiLowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// The size test comes first, so StartsTextAscii compares every byte: "Auth" and "AUTH" match,
// while "Auth" and "AuthX" don't.
bool SameTextAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsTextAscii(a, b);
}

bool StartsTextAscii(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiUpper(text[i]) != AsciiUpper(prefix[i])) return false;
  }
  return true;
}
