#include "message/IdCoderHeader.h"

#include <array>
#include <cstdint>

#include "coder/IdCoder3to4.h"
#include "message/IdEMailAddress.h"
#include "platform/CodePage.h"
#include "platform/Text.h"

const char* const AddressSpecials = "\"(),.:;<>@[\\]";

namespace {

constexpr size_t kMaxWord = 75;  // longest encoded word, markers included

bool IsWordSeparator(unsigned char b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n'; }

// Bytes 0-31 and 127-255 always need an encoded word.
bool MustEncode(unsigned char b) { return b < 32 || b >= 127; }

// Length of the character of the system code page that starts at `i` of `bytes`.
size_t CharLength(const std::string& bytes, size_t i) {
  return (IsLeadByte(static_cast<unsigned char>(bytes[i])) && i + 1 < bytes.size()) ? 2 : 1;
}

// Writes one run of bytes as encoded words of at most 75 characters, separated by CR LF and a
// tab. A cut never falls inside a double-byte character: a reader may decode each encoded word
// on its own.
void EncodeRun(std::string& out, const std::string& run, const std::string& open, bool q,
               const bool (&escaped)[256]) {
  static const std::string kClose = "?=";
  const size_t start = open.size() + kClose.size();
  out += open;
  if (q) {
    size_t n = start;
    std::string piece;
    for (size_t i = 0; i < run.size();) {
      const size_t length = CharLength(run, i);
      piece.clear();
      for (size_t k = i; k < i + length; ++k) {
        const auto b = static_cast<unsigned char>(run[k]);
        if (b == ' ') {
          piece += '_';
        } else if (escaped[b]) {
          piece += '=';
          AppendHexByte(piece, b);
        } else {
          piece += static_cast<char>(b);
        }
      }
      // A word always takes at least one piece, however long the label.
      if (n + piece.size() > kMaxWord && n > start) {
        out += kClose;
        out += "\r\n\t";
        out += open;
        n = start;
      }
      out += piece;
      n += piece.size();
      i += length;
    }
  } else {
    // Whole groups of three bytes per word; at least one group however long the label.
    const size_t groups = start + 4 <= kMaxWord ? (kMaxWord - start) / 4 : 1;
    const size_t perWord = groups * 3;
    const auto* data = reinterpret_cast<const unsigned char*>(run.data());
    size_t i = 0;
    while (i < run.size()) {
      size_t end = i;
      while (end < run.size()) {
        const size_t length = CharLength(run, end);
        if (end + length - i > perWord) break;
        end += length;
      }
      if (i > 0) {
        out += kClose;
        out += "\r\n\t";
        out += open;
      }
      AppendBase64(out, data + i, end - i);
      i = end;
    }
  }
  out += kClose;
}

}  // namespace

void HeaderCharsetOf(TIdLocaleCharset charset, TTransfer& transfer, char& letter,
                     std::string& label) {
  transfer = bit8;
  letter = 'B';
  switch (charset) {
    case lcGB2312: label = "GB2312"; break;
    case lcBig5: label = "Big5"; break;
    case lcISO2022JP:
      label = "ISO-2022-JP";
      transfer = iso2022jp;
      break;
    case lcEUCKR: label = "EUC-KR"; break;
    case lcISO88591:
    default:
      label = "ISO-8859-1";
      letter = 'Q';
      break;
  }
}

void ChooseHeaderCharset(TTransfer& transfer, char& letter, std::string& label) {
  HeaderCharsetOf(SystemLocaleCharset(), transfer, letter, label);
}

std::string EncodeHeaderWords(const std::string& value, const std::string& specials, char letter,
                              TTransfer transfer, const std::string& label) {
  std::string text = transfer == iso2022jp ? ConvertToIso2022Jp(value) : value;
  if (letter == '8') return text;

  bool needEncode[256];
  bool escaped[256];  // Q style: must-encode bytes, the specials, and = ? _
  for (int b = 0; b < 256; ++b)
    needEncode[b] = escaped[b] = MustEncode(static_cast<unsigned char>(b));
  for (unsigned char c : specials) needEncode[c] = escaped[c] = true;
  escaped[static_cast<unsigned char>('=')] = true;
  escaped[static_cast<unsigned char>('?')] = true;
  escaped[static_cast<unsigned char>('_')] = true;

  const std::string open = std::string("=?") + label + "?" + letter + "?";
  const bool q = letter == 'Q' || letter == 'q';

  std::string out;
  out.reserve(text.size() * 2);
  const size_t length = text.size();
  size_t p = 0;
  size_t runStart = std::string::npos;
  while (p < length) {
    const size_t q0 = p;
    while (p < length && IsWordSeparator(static_cast<unsigned char>(text[p]))) ++p;
    const size_t r = p;
    bool need = false;
    while (p < length && !IsWordSeparator(static_cast<unsigned char>(text[p]))) {
      need = need || needEncode[static_cast<unsigned char>(text[p])];
      ++p;
    }
    if (need) {
      if (runStart == std::string::npos) {
        out.append(text, q0, r - q0);
        runStart = r;
      }
    } else {
      if (runStart != std::string::npos) {
        EncodeRun(out, text.substr(runStart, q0 - runStart), open, q, escaped);
        runStart = std::string::npos;
      }
      out.append(text, q0, p - q0);
    }
  }
  if (runStart != std::string::npos) EncodeRun(out, text.substr(runStart), open, q, escaped);
  return out;
}

std::string EncodeMailbox(const TIdEMailAddressItem& item, char letter, TTransfer transfer,
                          const std::string& label) {
  const std::string& name = item.Name();
  if (name.empty()) return item.Address();
  bool plain = true;
  for (unsigned char b : name) {
    if (b < 32 || b > 126) {
      plain = false;
      break;
    }
  }
  std::string out;
  if (plain) {
    out.reserve(name.size() + item.Address().size() + 6);
    out += '"';
    for (char c : name) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
  } else {
    out = EncodeHeaderWords(name, AddressSpecials, letter, transfer, label);
  }
  out += " <";
  out += item.Address();
  out += '>';
  return out;
}

std::string EncodeMailboxList(const TIdEMailAddressList& list, char letter, TTransfer transfer,
                              const std::string& label) {
  std::string out;
  for (int i = 0; i < list.Count(); ++i) {
    if (i > 0) out += ", ";
    out += EncodeMailbox(*list.Items(i), letter, transfer, label);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Shift_JIS to ISO-2022-JP

namespace {

// JIS X 0208 codes of the half-width katakana 0xA1..0xDF of JIS X 0201.
constexpr std::array<uint16_t, 63> kHalfWidthKana = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523,  // A1-A8
    0x2525, 0x2527, 0x2529, 0x2563, 0x2565, 0x2567, 0x2543, 0x213C,  // A9-B0
    0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B, 0x252D, 0x252F,  // B1-B8
    0x2531, 0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F,  // B9-C0
    0x2541, 0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C, 0x254D,  // C1-C8
    0x254E, 0x254F, 0x2552, 0x2555, 0x2558, 0x255B, 0x255E, 0x255F,  // C9-D0
    0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568, 0x2569, 0x256A,  // D1-D8
    0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C,          // D9-DF
};

constexpr unsigned char kVoicedMark = 0xDE;
constexpr unsigned char kSemiVoicedMark = 0xDF;

// The voiced JIS code of a half-width kana, 0 when it has none: ウ gives ヴ; the カ, サ and タ
// rows and the ハ row give the next code.
uint16_t VoicedForm(unsigned char kana) {
  if (kana == 0xB3) return 0x2574;                                           // ｳ -> ヴ
  if (kana >= 0xB6 && kana <= 0xC4) return kHalfWidthKana[kana - 0xA1] + 1;  // ｶ..ﾄ
  if (kana >= 0xCA && kana <= 0xCE) return kHalfWidthKana[kana - 0xA1] + 1;  // ﾊ..ﾎ
  return 0;
}

uint16_t SemiVoicedForm(unsigned char kana) {
  if (kana >= 0xCA && kana <= 0xCE) return kHalfWidthKana[kana - 0xA1] + 2;  // ﾊ..ﾎ -> ﾊﾟ..
  return 0;
}

}  // namespace

std::string ConvertToIso2022Jp(const std::string& text) {
  static const char kToKanji[] = "\x1b$B";
  static const char kToAscii[] = "\x1b(B";
  std::string out;
  out.reserve(text.size() + 8);
  bool kanji = false;
  auto enterKanji = [&]() {
    if (!kanji) {
      out += kToKanji;
      kanji = true;
    }
  };
  auto appendJis = [&](uint16_t code) {
    out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xFF);
  };

  const size_t length = text.size();
  for (size_t i = 0; i < length;) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 128) {
      if (kanji) {
        out += kToAscii;
        kanji = false;
      }
      out += static_cast<char>(b);
      ++i;
    } else if (b == 128 || b == 160 || b >= 253) {
      ++i;
    } else if (b >= 240) {
      i += 2;  // user-defined area: the pair is dropped
    } else if (b >= 161 && b <= 223) {
      enterKanji();
      const unsigned char next = i + 1 < length ? static_cast<unsigned char>(text[i + 1]) : 0;
      uint16_t code = kHalfWidthKana[b - 161];
      size_t used = 1;
      if (next == kVoicedMark && VoicedForm(b) != 0) {
        code = VoicedForm(b);
        used = 2;
      } else if (next == kSemiVoicedMark && SemiVoicedForm(b) != 0) {
        code = SemiVoicedForm(b);
        used = 2;
      }
      appendJis(code);
      i += used;
    } else {
      // Shift_JIS first byte (129-159, 224-239).
      if (i + 1 >= length) break;  // a first byte at the very end is dropped
      const unsigned t = static_cast<unsigned char>(text[i + 1]);
      if ((t >= 64 && t <= 126) || (t >= 128 && t <= 252)) {
        enterKanji();
        unsigned first = b <= 159 ? 2 * (b - 129) + 33 : 2 * (b - 193) + 33;
        if (t >= 159) ++first;
        const unsigned second = t <= 126 ? t - 31 : (t <= 158 ? t - 32 : t - 126);
        out += static_cast<char>(first);
        out += static_cast<char>(second);
      }
      i += 2;
    }
  }
  if (kanji) out += kToAscii;
  return out;
}
