// Header words in each of the five code pages: the header text is 7-bit without control bytes
// (but tabs, and the CR LF before a tab between encoded words), no encoded word is longer than 75
// characters, and decoding the encoded words (by this harness's own decoder) gives the text back.
#include "FuzzSupport.h"
#include "message/IdCoderHeader.h"
#include "platform/CodePage.h"

namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string DecodeBase64(const std::string& text) {
  std::string out;
  int bits = 0, value = 0;
  for (char c : text) {
    const int v = Base64Value(c);
    if (v < 0) continue;
    value = (value << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string DecodeQ(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out += ' ';
    } else if (text[i] == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The header text with every encoded word decoded (to the bytes it carries) and the CR LF and tab
// between two encoded words removed.
std::string DecodeWords(const std::string& header) {
  std::string out;
  size_t i = 0;
  bool lastWasEncoded = false;
  while (i < header.size()) {
    const size_t start = header.find("=?", i);
    std::string plain =
        header.substr(i, start == std::string::npos ? std::string::npos : start - i);
    size_t q1 = std::string::npos, q2 = std::string::npos, end = std::string::npos;
    if (start != std::string::npos) {
      q1 = header.find('?', start + 2);
      q2 = q1 == std::string::npos ? q1 : header.find('?', q1 + 1);
      end = q2 == std::string::npos ? q2 : header.find("?=", q2 + 1);
    }
    if (end == std::string::npos) {
      out += header.substr(i);
      break;
    }
    if (!(lastWasEncoded && (plain == "\r\n\t" || plain == " "))) out += plain;
    Require(end + 2 - start <= 75, "an encoded word longer than 75 characters");
    const char letter = header[q1 + 1];
    const std::string payload = header.substr(q2 + 1, end - q2 - 1);
    out += (letter == 'Q' || letter == 'q') ? DecodeQ(payload) : DecodeBase64(payload);
    lastWasEncoded = true;
    i = end + 2;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const char* locale = kFuzzLocales[data[0] % 5];
  const char letter = (data[0] / 5) % 2 == 0 ? 'B' : 'Q';
  InitSystemLocale(locale);
  const std::string value = FuzzBytes(data + 1, size - 1);
  // Text as the window hands it over: no line breaks, no NUL, and no "=?" of its own.
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return 0;
  }
  if (value.find("=?") != std::string::npos || value.find("?=") != std::string::npos) return 0;
  const std::string header = EncodeHeaderWords(value, "", letter, bit8, "X");
  for (size_t i = 0; i < header.size(); ++i) {
    const auto c = static_cast<unsigned char>(header[i]);
    const bool fold = header.compare(i, 3, "\r\n\t") == 0;
    if (fold) {
      i += 2;
      continue;
    }
    Require((c >= 32 && c < 127) || c == '\t', "an 8-bit or control byte in the header text");
  }
  Require(DecodeWords(header) == value, "the encoded words do not decode to the text");
  return 0;
}
