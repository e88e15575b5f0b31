#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HeaderOracle.h"
#include "message/IdCoderHeader.h"
#include "message/IdEMailAddress.h"
#include "message/IdHeaderList.h"
#include "platform/CodePage.h"
#include "support/ScopedLocale.h"

namespace {

const std::string kZhong = "\xA4\xA4";  // 中
const std::string kWen = "\xA4\xE5";    // 文
const std::string kYi = "\xA4\x40";     // 一: second byte "@"
const std::string kGong = "\xA5\x5C";   // 功: second byte "\"

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string Big5(const std::string& value) {
  return EncodeHeaderWords(value, "", 'B', bit8, "Big5");
}
std::string Latin1(const std::string& value) {
  return EncodeHeaderWords(value, "", 'Q', bit8, "ISO-8859-1");
}

// Base64 decoding written for the test: the payload of one encoded word.
std::string FromBase64(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<unsigned>(alphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// The encoded words of a header value, in order.
std::vector<std::string> EncodedWords(const std::string& value) {
  std::vector<std::string> words;
  for (size_t start = value.find("=?"); start != std::string::npos;
       start = value.find("=?", start)) {
    const size_t letter = value.find('?', start + 2);
    const size_t payload = value.find('?', letter + 1);
    const size_t end = value.find("?=", payload + 1);
    words.push_back(value.substr(start, end + 2 - start));
    start = end + 2;
  }
  return words;
}

// Whether `bytes` is whole Big5 characters: no lead byte without its second byte.
bool WholeBig5Characters(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x81) {
      if (i + 1 >= bytes.size()) return false;
      ++i;
    }
  }
  return true;
}

TEST(CoderHeader, EncodeHeaderWordsExamples) {
  struct Case {
    std::string value, specials;
    char letter;
    std::string label, encoded;
  } cases[] = {
      {"Hello", "", 'B', "Big5", "Hello"},
      {kZhong + kWen, "", 'B', "Big5", "=?Big5?B?pKSk5Q==?="},
      {"Re: " + kZhong + kWen, "", 'B', "Big5", "Re: =?Big5?B?pKSk5Q==?="},
      // Two encoded words separated by one space: one run, the space inside.
      {kZhong + " " + kWen, "", 'B', "Big5", "=?Big5?B?pKQgpOU=?="},
      // The spaces around a run stay plain.
      {"a " + kZhong + " b", "", 'B', "Big5", "a =?Big5?B?pKQ=?= b"},
      {kZhong + "  \t", "", 'B', "Big5", "=?Big5?B?pKQ=?=  \t"},
      {"", "", 'B', "Big5", ""},
      // The letter is written as given.
      {kZhong, "", 'b', "Big5", "=?Big5?b?pKQ=?="},
      // Specials make a word need encoding.
      {"John.Smith", AddressSpecials, 'B', "Big5", "=?Big5?B?Sm9obi5TbWl0aA==?="},
      {"John Smith", AddressSpecials, 'B', "Big5", "John Smith"},
      {"a.b c", AddressSpecials, 'Q', "ISO-8859-1", "=?ISO-8859-1?Q?a=2Eb?= c"},
      // Quoted-printable style.
      {"caf\xE9", "", 'Q', "ISO-8859-1", "=?ISO-8859-1?Q?caf=E9?="},
      {"\xDC"
       "ber Caf\xE9",
       "", 'Q', "ISO-8859-1", "=?ISO-8859-1?Q?=DCber_Caf=E9?="},
      {"\xDC"
       "ber Caf\xE9",
       "", 'q', "ISO-8859-1", "=?ISO-8859-1?q?=DCber_Caf=E9?="},
      {"x=y? caf\xE9=?_", "", 'Q', "ISO-8859-1", "x=y? =?ISO-8859-1?Q?caf=E9=3D=3F=5F?="},
      {"tab\there", "", 'Q', "ISO-8859-1", "tab\there"},
      {"bell\x07", "", 'Q', "ISO-8859-1", "=?ISO-8859-1?Q?bell=07?="},
      // Letter "8": unchanged.
      {kZhong + " x", "", '8', "Big5", kZhong + " x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeHeaderWords(c.value, c.specials, c.letter, bit8, c.label), c.encoded)
        << c.value;
  }
}

TEST(CoderHeader, LongRunsSplitIntoWordsOf75Characters) {
  // 24 Big5 characters and "!" in one word: 48 bytes, then the last byte.
  const std::string value = Repeat(kZhong, 24) + "!";
  const std::string encoded = Big5(value);
  const std::vector<std::string> words = EncodedWords(encoded);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].size(), 75u);
  EXPECT_EQ(FromBase64(words[0].substr(9, 64)), Repeat(kZhong, 24));
  EXPECT_EQ(words[1], "=?Big5?B?IQ==?=");
  EXPECT_EQ(encoded, words[0] + "\r\n\t" + words[1]);

  // Quoted-printable style on a Latin system: no word above 75 characters either.
  std::vector<std::string> q;
  {
    ScopedLocale latin("de_DE");
    q = EncodedWords(Latin1(std::string(60, '\xE9')));
  }
  ASSERT_EQ(q.size(), 4u);
  for (const std::string& word : q) EXPECT_LE(word.size(), 75u) << word;
  EXPECT_EQ(q[0].size(), 74u);  // 15 + 19 pieces of 3 + 2: one more piece would pass 75

  // A label too long for any word: one group (or one character) or one piece per word, and no
  // empty word.
  const std::string label(70, 'L');
  const std::string open = "=?" + label + "?";
  EXPECT_EQ(EncodeHeaderWords("\xE9\xE9", "", 'Q', bit8, label),
            open + "Q?=E9=E9?=");  // one Big5 character, never split
  EXPECT_EQ(EncodeHeaderWords("\x01\x02", "", 'Q', bit8, label),
            open + "Q?=01?=\r\n\t" + open + "Q?=02?=");
  EXPECT_EQ(EncodeHeaderWords(Repeat(kZhong, 3), "", 'B', bit8, label),
            open + "B?pKQ=?=\r\n\t" + open + "B?pKQ=?=\r\n\t" + open + "B?pKQ=?=");
  EXPECT_EQ(EncodeHeaderWords("x" + Repeat(kZhong, 2), "", 'B', bit8, label),
            open + "B?eKSk?=\r\n\t" + open + "B?pKQ=?=");
}

TEST(CoderHeader, EncodedWordsHoldWholeCharacters) {
  // Single-byte spaces inside a run put the 48-byte cut on a lead byte; the cut moves before it.
  const std::vector<std::string> values = {
      Repeat(kZhong + " ", 40) + kWen,
      "x" + Repeat(kGong, 30),
      Repeat(kYi + kGong + " " + kWen, 20),
  };
  for (const std::string& value : values) {
    const std::string encoded = Big5(value);
    std::string decoded;
    for (const std::string& word : EncodedWords(encoded)) {
      EXPECT_LE(word.size(), 75u);
      const std::string bytes = FromBase64(word.substr(9, word.size() - 11));
      EXPECT_TRUE(WholeBig5Characters(bytes)) << word;
      decoded += bytes;
    }
    EXPECT_EQ(decoded, value);
  }
  // The same rule in the quoted-printable style.
  std::string value = "x" + Repeat(kZhong, 30);
  for (const std::string& word : EncodedWords(EncodeHeaderWords(value, "", 'Q', bit8, "Big5"))) {
    EXPECT_LE(word.size(), 75u);
    EXPECT_EQ((word.size() - 11 - (word.find("=?Big5?Q?x") == 0 ? 1 : 0)) % 6, 0u) << word;
  }
}

TEST(CoderHeader, EncodeMailboxAndList) {
  struct Case {
    std::string name, address, text;
  } cases[] = {
      {"John Smith", "a@b", "\"John Smith\" <a@b>"},
      {"", "a@b", "a@b"},
      {"", "", ""},
      {"X", "", "\"X\" <>"},
      {"a\"b\\c", "x@y", R"("a\"b\\c" <x@y>)"},
      {kZhong + kWen, "a@b", "=?Big5?B?pKSk5Q==?= <a@b>"},
      {"Dr. " + kZhong, "a@b", "=?Big5?B?RHIuIKSk?= <a@b>"},
  };
  for (const Case& c : cases) {
    TIdEMailAddressItem item;
    item.SetName(c.name);
    item.SetAddress(c.address);
    EXPECT_EQ(EncodeMailbox(item, 'B', bit8, "Big5"), c.text) << c.name;
  }

  TIdEMailAddressList list;
  EXPECT_EQ(EncodeMailboxList(list, 'B', bit8, "Big5"), "");
  list.SetAddressListText("John <a@b>, c@d");
  EXPECT_EQ(EncodeMailboxList(list, 'B', bit8, "Big5"), "\"John\" <a@b>, c@d");
}

TEST(CoderHeader, HeaderCharsetPerLocale) {
  struct Case {
    TIdLocaleCharset charset;
    const char* locale;
    TTransfer transfer;
    char letter;
    std::string label;
  } cases[] = {
      {lcGB2312, "zh_CN", bit8, 'B', "GBK"},
      {lcBig5, "zh_TW", bit8, 'B', "Big5"},
      {lcISO2022JP, "ja_JP", iso2022jp, 'B', "ISO-2022-JP"},
      {lcEUCKR, "ko_KR", bit8, 'B', "EUC-KR"},
      {lcISO88591, "de_DE", bit8, 'Q', "windows-1252"},
  };
  for (const Case& c : cases) {
    TTransfer transfer = bit7;
    char letter = '?';
    std::string label;
    HeaderCharsetOf(c.charset, transfer, letter, label);
    EXPECT_EQ(transfer, c.transfer);
    EXPECT_EQ(letter, c.letter);
    EXPECT_EQ(label, c.label);

    {
      ScopedLocale locale(c.locale);
      transfer = bit7;
      ChooseHeaderCharset(transfer, letter, label);
    }
    EXPECT_EQ(label, c.label) << c.locale;
    EXPECT_EQ(transfer, c.transfer) << c.locale;
  }
}

TEST(CoderHeader, ConvertToIso2022JpExamples) {
  struct Case {
    std::string sjis, jis;
  } cases[] = {
      {"\x93\xFA\x96\x7B", "\x1b$BF|K\\\x1b(B"},
      {"\xB6\xDE", "\x1b$B\x25\x2C\x1b(B"},          // ｶﾞ -> ガ
      {"\xCA\xDF", "\x1b$B\x25\x51\x1b(B"},          // ﾊﾟ -> パ
      {"\xB3\xDE", "\x1b$B\x25\x74\x1b(B"},          // ｳﾞ -> ヴ
      {"\xB1\xDE", "\x1b$B\x25\x22\x21\x2B\x1b(B"},  // ｱﾞ: the mark stays a mark
      {"\xB6\xDF", "\x1b$B\x25\x2B\x21\x2C\x1b(B"},  // ｶﾟ: no semi-voiced form
      {"plain ASCII", "plain ASCII"},
      {"a\x93\xFA"
       "b",
       "a\x1b$BF|\x1b(Bb"},
      {"\x80\xA0\xFD\xFE\xFF", ""},  // dropped bytes
      {"\xF0\x40x", "x"},            // user-defined pair dropped
      {"x\x93", "x"},                // a first byte at the end
      {"\x93\x20y", "y"},            // a pair with an invalid second byte
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(oracle::Hex(ConvertToIso2022Jp(c.sjis)), oracle::Hex(c.jis)) << oracle::Hex(c.sjis);
  }
  // With transfer iso2022jp the text is converted before it is encoded.
  EXPECT_EQ(EncodeHeaderWords("\x93\xFA\x96\x7B", "", 'B', iso2022jp, "ISO-2022-JP"),
            "=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=");
  EXPECT_EQ(EncodeHeaderWords("\x93\xFA", "", '8', iso2022jp, "ISO-2022-JP"), "\x1b$BF|\x1b(B");
}

TEST(CoderHeader, ConvertToIso2022JpAgreesWithPython) {
  std::vector<std::string> inputs;
  std::vector<std::string> requests;
  auto add = [&](const std::string& sjis, const char* kind) {
    inputs.push_back(sjis);
    requests.push_back(std::string(kind) + "\n" + oracle::Hex(sjis));
  };
  // Every half-width katakana but the two marks, and every voiced and semi-voiced pair.
  for (int b = 0xA1; b <= 0xDD; ++b) add(std::string(1, static_cast<char>(b)), "KANA");
  add("\xB3\xDE", "KANA");
  for (int b = 0xB6; b <= 0xC4; ++b) add(std::string(1, static_cast<char>(b)) + "\xDE", "KANA");
  for (int b = 0xCA; b <= 0xCE; ++b) {
    add(std::string(1, static_cast<char>(b)) + "\xDE", "KANA");
    add(std::string(1, static_cast<char>(b)) + "\xDF", "KANA");
  }
  // Every double-byte Shift_JIS code that Python's JIS X 0208 codec knows.
  for (int lead = 0x81; lead <= 0xEF; ++lead) {
    if (lead > 0x9F && lead < 0xE0) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;
      add(std::string{static_cast<char>(lead), static_cast<char>(trail)}, "SJIS");
    }
  }
  const std::vector<std::string> answers = oracle::Ask(requests);
  ASSERT_EQ(answers.size(), inputs.size());
  int compared = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string expected = answers[i].substr(2);
    if (expected == "-") continue;  // no such character, or none Python can carry
    ++compared;
    EXPECT_EQ(oracle::Hex(ConvertToIso2022Jp(inputs[i])), expected) << oracle::Hex(inputs[i]);
  }
  EXPECT_GT(compared, 6000);
}

// The header block as a mail reader receives it, parsed by Python's e-mail package.
std::vector<std::string> ParsedHeaders(const TIdHeaderList& headers) {
  std::string message = "MESSAGE\n";
  for (const std::string& line : headers) message += line + "\r\n";
  message += "\r\nbody\r\n";
  return oracle::Ask({message});
}

TEST(CoderHeader, FoldedEncodedSubjectsDecodeToTheOriginalBytes) {
  struct Case {
    std::string value;
    char letter;
    std::string label, charset;
  } cases[] = {
      {Repeat(kZhong, 24) + "!", 'B', "Big5", "big5"},          // 49 bytes
      {Repeat(kZhong + kWen, 25), 'B', "Big5", "big5"},         // 100 bytes
      {Repeat(kYi + kGong + kZhong, 50), 'B', "Big5", "big5"},  // 300 bytes
      {"Re: " + Repeat(kZhong + " " + kWen + " ", 20) + "end", 'B', "Big5", "big5"},
      {Repeat("caf\xE9 =?_ ", 12) + "fin", 'Q', "ISO-8859-1", "iso-8859-1"},
  };
  for (const Case& c : cases) {
    TIdHeaderList headers;
    // (the words start after "Subject: ", nine columns)
    headers.StoreValue("Subject", EncodeHeaderWords(c.value, "", c.letter, bit8, c.label, 9));
    headers.StoreValue("To", "a@b");
    for (int i = 0; i < headers.Count(); ++i) {
      const std::string& line = headers[i];
      ASSERT_FALSE(line.empty());
      EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos) << "blank line " << i;
      EXPECT_LE(line.size(), 78u) << line;
    }
    const std::vector<std::string> parsed = ParsedHeaders(headers);
    ASSERT_EQ(parsed.size(), 2u) << c.value;  // both headers, and no defects
    const std::string prefix = "H Subject " + oracle::Hex(c.value) + " ";
    EXPECT_EQ(parsed[0].substr(0, prefix.size()), prefix);
    std::string charsets = parsed[0].substr(std::min(prefix.size(), parsed[0].size())) + ",";
    for (size_t start = 0; start < charsets.size(); start = charsets.find(',', start) + 1) {
      EXPECT_EQ(charsets.substr(start, charsets.find(',', start) - start), c.charset);
    }
    EXPECT_EQ(parsed[1], "H To " + oracle::Hex("a@b") + " -");
  }
}

TEST(CoderHeader, EncodedMailboxesDecodeToTheOriginalName) {
  TIdEMailAddressList list;
  const std::string longName = Repeat(kZhong + kGong, 20);
  list.Add()->SetText("\"" + kYi + kGong + "\" <a@b>");
  list.Add()->SetText("\"" + longName + "\" <c@d>");
  list.Add()->SetText("Plain Name <e@f>");
  ASSERT_EQ(list.Items(1)->Name(), longName);

  TIdHeaderList headers;
  headers.StoreValue("To", EncodeMailboxList(list, 'B', bit8, "Big5"));
  headers.StoreValue("Subject", "x");
  const std::vector<std::string> parsed = ParsedHeaders(headers);
  ASSERT_EQ(parsed.size(), 2u);
  const std::string expected = kYi + kGong + " <a@b>, " + longName + " <c@d>, \"Plain Name\" <e@f>";
  EXPECT_EQ(parsed[0], "H To " + oracle::Hex(expected) + " big5,big5");
}

}  // namespace
