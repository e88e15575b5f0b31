#include "message/IdCoderHeader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "coder/IdCoder3to4.h"
#include "message/IdEMailAddress.h"
#include "platform/CodePage.h"
#include "platform/Text.h"

const char* const AddressSpecials = "\"(),.:;<>@[\\]";

namespace {

constexpr size_t kMaxWord = 75;  // longest encoded word, markers included
// Longest word written as it is: with a header name before it the line stays within 998 bytes.
constexpr size_t kMaxPlainWord = 900;

bool IsWordSeparator(unsigned char b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n'; }

// Bytes 0-31 and 127-255 always need an encoded word.
bool MustEncode(unsigned char b) { return b < 32 || b >= 127; }

constexpr std::string_view kCloseWord = "?=";

// The length of the character at `i`: UTF-8 text by its lead byte, other text by the code page.
size_t CharAt(const std::string& text, size_t i, bool utf8) {
  if (!utf8) return CharLength(text, i);
  const auto b = static_cast<unsigned char>(text[i]);
  const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  return std::min(length, text.size() - i);
}

// The longest first encoded word when `lead` columns precede it on its line (the header name, say),
// so that the line stays within kMaxWord + 3 columns.
size_t WordLimit(size_t lead) {
  const size_t reserve = lead > 3 ? lead - 3 : 0;  // a continuation line has one blank before it
  return reserve < kMaxWord ? kMaxWord - reserve : 0;
}

// Ends the encoded word being written and starts another on a continuation line.
void StartNextWord(std::string& out, const std::string& open) {
  out += kCloseWord;
  out += "\r\n\t";
  out += open;
}

// The Q form of the `length` bytes of `run` at `i`: a space as "_", an escaped byte as "=XX".
void AppendQPiece(std::string& piece, const std::string& run, size_t i, size_t length,
                  const bool (&escaped)[256]) {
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
}

// Q words: one character's piece at a time, a new word when the next piece would not fit. A
// word always takes at least one piece, however long the label.
void AppendQWords(std::string& out, const std::string& run, const std::string& open,
                  const bool (&escaped)[256], size_t lead, bool utf8) {
  const size_t start = open.size() + kCloseWord.size();
  size_t n = start;
  size_t limit = WordLimit(lead);
  std::string piece;
  for (size_t i = 0; i < run.size();) {
    const size_t length = CharAt(run, i, utf8);
    piece.clear();
    AppendQPiece(piece, run, i, length, escaped);
    if (n + piece.size() > limit && n > start) {
      StartNextWord(out, open);
      n = start;
      limit = kMaxWord;
    }
    out += piece;
    n += piece.size();
    i += length;
  }
}

// B words: whole groups of three bytes per word; at least one group however long the label.
void AppendBWords(std::string& out, const std::string& run, const std::string& open, size_t lead,
                  bool utf8) {
  const size_t start = open.size() + kCloseWord.size();
  const auto bytesPerWord = [start](size_t limit) {
    return (start + 4 <= limit ? (limit - start) / 4 : 1) * 3;
  };
  const auto* data = reinterpret_cast<const unsigned char*>(run.data());
  size_t i = 0;
  while (i < run.size()) {
    const size_t perWord = bytesPerWord(i == 0 ? WordLimit(lead) : kMaxWord);
    size_t end = i;
    while (end < run.size()) {
      const size_t length = CharAt(run, end, utf8);
      if (end + length - i > perWord) break;
      end += length;
    }
    if (i > 0) StartNextWord(out, open);
    AppendBase64(out, data + i, end - i);
    i = end;
  }
}

// The length of the Shift_JIS character at `i`: a double-byte character, or a half-width kana
// with the sound mark that joins it in ISO-2022-JP, takes two bytes.
size_t ShiftJisCharLength(const std::string& text, size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (i + 1 >= text.size()) return 1;
  const auto next = static_cast<unsigned char>(text[i + 1]);
  if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) return 2;
  if (b >= 0xA1 && b <= 0xDF && (next == 0xDE || next == 0xDF)) return 2;
  return 1;
}

// The encoded text of `bytes` inside one word.
std::string EncodedText(const std::string& bytes, bool q, const bool (&escaped)[256]) {
  std::string text;
  if (q) {
    AppendQPiece(text, bytes, 0, bytes.size(), escaped);
  } else {
    AppendBase64(text, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  return text;
}

// ISO-2022-JP words: each word holds the ISO-2022-JP form of whole Shift_JIS characters and ends
// back in ASCII, so that a reader can decode each word on its own. A word always takes at least
// one character, however long the label.
void AppendIso2022JpWords(std::string& out, const std::string& run, const std::string& open, bool q,
                          const bool (&escaped)[256], size_t lead) {
  const size_t start = open.size() + kCloseWord.size();
  for (size_t i = 0; i < run.size();) {
    const size_t limit = i == 0 ? WordLimit(lead) : kMaxWord;
    const size_t room = limit > start ? limit - start : 0;
    std::string word;
    size_t end = i;
    while (end < run.size()) {
      const size_t next = end + ShiftJisCharLength(run, end);
      std::string longer = EncodedText(ConvertToIso2022Jp(run.substr(i, next - i)), q, escaped);
      if (longer.size() > room && end > i) break;
      word = std::move(longer);
      end = next;
    }
    if (i > 0) StartNextWord(out, open);
    out += word;
    i = end;
  }
}

// Writes one run of bytes as encoded words of at most 75 characters, separated by CR LF and a
// tab. A cut never falls inside a double-byte character: a reader may decode each encoded word
// on its own.
void EncodeRun(std::string& out, const std::string& run, const std::string& open, bool q, bool jis,
               const bool (&escaped)[256], size_t lead, bool utf8) {
  out += open;
  if (jis)
    AppendIso2022JpWords(out, run, open, q, escaped, lead);
  else if (q)
    AppendQWords(out, run, open, escaped, lead, utf8);
  else
    AppendBWords(out, run, open, lead, utf8);
  out += kCloseWord;
}

// Which bytes make a word need encoding, and which a Q word escapes.
struct HeaderByteClasses {
  bool needEncode[256];
  bool escaped[256];  // Q style: must-encode bytes, the specials, and = ? _
};

HeaderByteClasses ClassifyHeaderBytes(const std::string& specials) {
  HeaderByteClasses classes;
  for (int b = 0; b < 256; ++b)
    classes.needEncode[b] = classes.escaped[b] = MustEncode(static_cast<unsigned char>(b));
  for (unsigned char c : specials) classes.needEncode[c] = classes.escaped[c] = true;
  classes.escaped[static_cast<unsigned char>('=')] = true;
  classes.escaped[static_cast<unsigned char>('?')] = true;
  classes.escaped[static_cast<unsigned char>('_')] = true;
  return classes;
}

// Copies `text` word by word; each stretch of consecutive words that need encoding, with the
// separators between them, is written as encoded words, and the separators before it are
// kept as they are.
void EncodeWordRuns(std::string& out, const std::string& text, const HeaderByteClasses& classes,
                    const std::string& open, bool q, bool jis, size_t lead, bool utf8) {
  const size_t length = text.size();
  size_t p = 0;
  size_t runStart = std::string::npos;
  while (p < length) {
    const size_t q0 = p;
    while (p < length && IsWordSeparator(static_cast<unsigned char>(text[p]))) ++p;
    const size_t r = p;
    bool need = false;
    while (p < length && !IsWordSeparator(static_cast<unsigned char>(text[p]))) {
      need = need || classes.needEncode[static_cast<unsigned char>(text[p])];
      ++p;
    }
    // A word too long for a header line travels in encoded words, which fold.
    need = need || p - r > kMaxPlainWord;
    if (need) {
      if (runStart == std::string::npos) {
        out.append(text, q0, r - q0);
        runStart = r;
      }
    } else {
      if (runStart != std::string::npos) {
        EncodeRun(out, text.substr(runStart, q0 - runStart), open, q, jis, classes.escaped,
                  runStart == 0 ? lead : 0, utf8);
        runStart = std::string::npos;
      }
      out.append(text, q0, p - q0);
    }
  }
  if (runStart != std::string::npos)
    EncodeRun(out, text.substr(runStart), open, q, jis, classes.escaped, runStart == 0 ? lead : 0,
              utf8);
}

}  // namespace

void HeaderCharsetOf(TIdLocaleCharset charset, TTransfer& transfer, char& letter,
                     std::string& label) {
  transfer = bit8;
  letter = 'B';
  switch (charset) {
    case lcGB2312: label = "GBK"; break;
    case lcBig5: label = "Big5"; break;
    case lcISO2022JP:
      label = "ISO-2022-JP";
      transfer = iso2022jp;
      break;
    case lcEUCKR: label = "EUC-KR"; break;
    case lcISO88591:
    default:
      label = "windows-1252";
      letter = 'Q';
      break;
  }
}

void ChooseHeaderCharset(TTransfer& transfer, char& letter, std::string& label) {
  HeaderCharsetOf(SystemLocaleCharset(), transfer, letter, label);
}

std::string EncodeHeaderWords(const std::string& value, const std::string& specials, char letter,
                              TTransfer transfer, const std::string& label, size_t lead) {
  if (letter == '8') return transfer == iso2022jp ? ConvertToIso2022Jp(value) : value;
  // ISO-2022-JP text is made word by word from the Shift_JIS text (see AppendIso2022JpWords).
  const std::string& text = value;
  const bool jis = transfer == iso2022jp;

  const HeaderByteClasses classes = ClassifyHeaderBytes(specials);
  const std::string open = std::string("=?") + label + "?" + letter + "?";
  const bool q = letter == 'Q' || letter == 'q';

  std::string out;
  out.reserve(text.size() * 2);
  // The label names the charset of the bytes: UTF-8 text is cut between its characters.
  EncodeWordRuns(out, text, classes, open, q, jis, lead, SameTextAscii(label, "UTF-8"));
  return out;
}

std::string EncodeMailbox(const TIdEMailAddressItem& item, char letter, TTransfer transfer,
                          const std::string& label, size_t lead) {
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
    out = EncodeHeaderWords(name, AddressSpecials, letter, transfer, label, lead);
  }
  out += " <";
  out += item.Address();
  out += '>';
  return out;
}

std::string EncodeMailboxList(const TIdEMailAddressList& list, char letter, TTransfer transfer,
                              const std::string& label, size_t lead) {
  std::string out;
  for (int i = 0; i < list.Count(); ++i) {
    if (i > 0) out += ", ";
    out += EncodeMailbox(*list.Items(i), letter, transfer, label, i == 0 ? lead : 0);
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

// Writes ISO-2022-JP: ASCII as it is, JIS X 0208 codes after the escape to kanji, with the
// escapes between the two sets written only where the set changes.
class Iso2022JpWriter {
 public:
  explicit Iso2022JpWriter(size_t size) { out_.reserve(size + 8); }

  void Ascii(unsigned char b) {
    if (kanji_) {
      out_ += kToAscii;
      kanji_ = false;
    }
    out_ += static_cast<char>(b);
  }

  // A half-width kana as its full-width JIS code, joined with a voiced or semi-voiced sound
  // mark in `next` when the kana has that form. Answers the bytes used: 1, or 2 with the mark.
  size_t HalfWidthKana(unsigned char kana, unsigned char next) {
    uint16_t code = kHalfWidthKana[kana - 161];
    size_t used = 1;
    if (next == kVoicedMark && VoicedForm(kana) != 0) {
      code = VoicedForm(kana);
      used = 2;
    } else if (next == kSemiVoicedMark && SemiVoicedForm(kana) != 0) {
      code = SemiVoicedForm(kana);
      used = 2;
    }
    EnterKanji();
    out_ += static_cast<char>(code >> 8);
    out_ += static_cast<char>(code & 0xFF);
    return used;
  }

  // A Shift_JIS pair as its JIS code; a pair whose second byte is out of range is dropped.
  void ShiftJisPair(unsigned char b, unsigned t) {
    if (!((t >= 64 && t <= 126) || (t >= 128 && t <= 252))) return;
    EnterKanji();
    unsigned first = b <= 159 ? 2 * (b - 129) + 33 : 2 * (b - 193) + 33;
    if (t >= 159) ++first;
    const unsigned second = t <= 126 ? t - 31 : (t <= 158 ? t - 32 : t - 126);
    out_ += static_cast<char>(first);
    out_ += static_cast<char>(second);
  }

  // The text written, back in ASCII at its end.
  std::string Finish() {
    if (kanji_) out_ += kToAscii;
    return std::move(out_);
  }

 private:
  static constexpr const char* kToKanji = "\x1b$B";
  static constexpr const char* kToAscii = "\x1b(B";

  void EnterKanji() {
    if (!kanji_) {
      out_ += kToKanji;
      kanji_ = true;
    }
  }

  std::string out_;
  bool kanji_ = false;
};

}  // namespace

std::string ConvertToIso2022Jp(const std::string& text) {
  Iso2022JpWriter writer(text.size());
  const size_t length = text.size();
  for (size_t i = 0; i < length;) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 128) {
      writer.Ascii(b);
      ++i;
    } else if (b == 128 || b == 160 || b >= 253) {
      ++i;
    } else if (b >= 240) {
      i += 2;  // user-defined area: the pair is dropped
    } else if (b >= 161 && b <= 223) {
      const unsigned char next = i + 1 < length ? static_cast<unsigned char>(text[i + 1]) : 0;
      i += writer.HalfWidthKana(b, next);
    } else {
      // Shift_JIS first byte (129-159, 224-239).
      if (i + 1 >= length) break;  // a first byte at the very end is dropped
      writer.ShiftJisPair(b, static_cast<unsigned char>(text[i + 1]));
      i += 2;
    }
  }
  return writer.Finish();
}
