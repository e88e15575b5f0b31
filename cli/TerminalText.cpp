#include "TerminalText.h"

#include "platform/CodePage.h"

bool IsUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t more = 0;                   // the bytes that follow the lead byte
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
    if (i + more >= text.size()) return false;
    for (size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
    }
    i += more + 1;
  }
  return true;
}

namespace {

void AppendHex(std::string& out, unsigned char b) {
  static const char kDigits[] = "0123456789abcdef";
  out += kDigits[b >> 4];
  out += kDigits[b & 15];
}

// Appends `utf8` (well-formed) with its control characters spelled out; LF and TAB stay.
void AppendEscaped(const std::string& utf8, std::string& shown) {
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    if ((c < 32 && c != '\n' && c != '\t') || c == 127) {
      shown += "\\x";
      AppendHex(shown, c);
    } else if (c == 0xC2 && i + 1 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      shown += "\\u00";
      AppendHex(shown, static_cast<unsigned char>(utf8[++i]));
    } else {
      shown += static_cast<char>(c);
    }
  }
}

}  // namespace

std::string ForTerminal(const std::string& text) {
  std::string shown;
  AppendEscaped(IsUtf8(text) ? text : CodePageToUtf8(text), shown);
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == ' ')) shown.pop_back();
  return shown;
}
