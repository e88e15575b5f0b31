// Every transfer encoder, checked by an independent decoder written here: base64, quoted-printable,
// uuencode and xxencode lines all decode to the bytes that went in; quoted-printable lines stay
// within 76 characters and never end in a blank.
#include <algorithm>

#include "FuzzSupport.h"
#include "coder/IdCoder3to4.h"
#include "coder/IdCoderQuotedPrintable.h"

namespace {

// Decodes groups of the alphabet; base64's "=" padding (not a letter of the uuencode-family
// alphabets, where "=" is one) ends the data.
std::string DecodeWithAlphabet(const std::string& text, const std::string& alphabet) {
  std::string out;
  int bits = 0, value = 0;
  for (char c : text) {
    const size_t v = alphabet.find(c);
    if (v == std::string::npos) break;
    value = ((value << 6) | static_cast<int>(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

const std::string kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const std::string kUU = [] {
  std::string a;
  for (int i = 0; i < 64; ++i) a += static_cast<char>(i == 0 ? '`' : 32 + i);
  return a;
}();
const std::string kXX = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string DecodeQuotedPrintable(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
    } else if (text.compare(i, 3, "=\r\n") == 0) {
      i += 2;
    } else if (i + 1 == text.size()) {
      break;  // a soft break that ends the text: no line break after the last line
    } else {
      Require(i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0,
              "a \"=\" without two upper-case hex digits");
      out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
      i += 2;
    }
  }
  return out;
}

// Whether every CR and LF of `text` is part of a CR LF pair.
bool OnlyPairedLineBreaks(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  }
  return true;
}

void CheckQuotedPrintable(const std::string& input) {
  // A lone CR or LF is the writer's to repair before the encoder sees it.
  if (!OnlyPairedLineBreaks(input)) return;
  const std::string encoded = TIdEncoder::EncodeTextOnce<TIdEncoderQuotedPrintable>(input);
  Require(DecodeQuotedPrintable(encoded) == input, "quoted-printable does not decode back");
  // The line layout is the encoder's own only where the input has no line breaks of its own.
  if (input.find_first_of("\r\n") != std::string::npos) return;
  size_t start = 0;
  while (start < encoded.size()) {
    size_t end = encoded.find("\r\n", start);
    if (end == std::string::npos) end = encoded.size();
    Require(end - start <= 76, "a quoted-printable line over 76 characters");
    if (end > start) {
      const char last = encoded[end - 1];
      Require(last != ' ' && last != '\t', "a quoted-printable line ends in a blank");
    }
    start = end + 2;
  }
}

// One uuencode or xxencode line: its length character, then the groups.
void CheckLineEncoder(TIdEncoderUUEBase& encoder, const std::string& alphabet,
                      const std::string& input) {
  std::string decoded;
  TIdReadMemoryStream source(input.data(), static_cast<int64_t>(input.size()));
  while (source.Position() < source.Size()) {
    const std::string line = encoder.EncodeFromStream(source, 45);
    Require(!line.empty(), "an empty encoded line");
    std::string text = line;
    if (&alphabet == &kUU) std::replace(text.begin(), text.end(), ' ', '`');  // both stand for 0
    const size_t count = alphabet.find(text[0]);
    Require(count != std::string::npos && count <= 45, "a bad length character");
    decoded += DecodeWithAlphabet(text.substr(1), alphabet).substr(0, count);
  }
  Require(decoded == input, "a uuencode-family line does not decode back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = FuzzBytes(data, size);
  Require(DecodeWithAlphabet(TIdEncoder::EncodeTextOnce<TIdEncoderMIME>(input), kBase64) == input,
          "base64 does not decode back");
  CheckQuotedPrintable(input);
  TIdEncoderUUE uue;
  CheckLineEncoder(uue, kUU, input);
  TIdEncoderXXE xxe;
  CheckLineEncoder(xxe, kXX, input);
  return 0;
}
