/*
 * Makes text fit to show on a UTF-8 terminal: text that is not UTF-8 is first converted from the
 * system code page, then control bytes are written as escapes and trailing line breaks and blanks
 * are cut.
 */
#include "TerminalText.h"

#include "platform/CodePage.h"

namespace {

// Two lowercase hex digits, high half first: 0x1b gives "1b".
void AppendHex(std::string& out, unsigned char b) {
  static const char kDigits[] = "0123456789abcdef";
  out += kDigits[b >> 4];
  out += kDigits[b & 15];
}

// Appends `utf8` (well-formed) with its control characters spelled out; LF and TAB stay.
void AppendEscaped(const std::string& utf8, std::string& shown) {
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // Only a CR just before LF is dropped; a lone CR is escaped below.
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
