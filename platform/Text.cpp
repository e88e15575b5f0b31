#include "platform/Text.h"

#include <cstring>

#include "platform/CodePage.h"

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
    i += (IsLeadByte(static_cast<unsigned char>(t[i])) && i + 1 < textLength) ? 2 : 1;
  }
  return 0;
}

std::string CutToken(std::string& text, const std::string& delimiter, bool remove,
                     bool caseSensitive) {
  int position = 0;
  if (!delimiter.empty()) {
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
  if (remove) text.erase(0, static_cast<size_t>(position - 1) + delimiter.size());
  return token;
}
