// How the text of a message travels: the plan (label and transfer encoding) for its lines, the
// choice between the code page and UTF-8, and encoded words that a reader can decode one by one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/IdCoderHeader.h"
#include "message/IdEMailAddress.h"
#include "message/IdHeaderList.h"
#include "message/IdMessage.h"
#include "message/IdMessageText.h"
#include "platform/CodePage.h"
#include "support/ScopedLocale.h"
#include "support/SmtpServer.h"

namespace {

const std::string kBig5 = "\xA4\xA4\xA4\xE5";  // 中文

// Builds text of known length: Repeat(kBig5, 10) is 40 bytes.
std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Adds 6 bits per alphabet character and writes a byte whenever 8 are ready: "QQ" gives 12 bits,
// one byte 0x41 ('A') and 4 bits left over.
std::string Base64Decode(const std::string& text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const size_t v = alphabet.find(c);
    if (v == std::string::npos) continue;  // padding
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// The decoded bytes of every "=?label?B?...?=" word of `header`.
std::vector<std::string> DecodedWords(const std::string& header) {
  std::vector<std::string> words;
  // Each "?B?" marker starts a payload that runs to the next "?="; the search resumes after the
  // marker.
  for (size_t at = header.find("?B?"); at != std::string::npos; at = header.find("?B?", at + 3)) {
    const size_t end = header.find("?=", at + 3);
    words.push_back(Base64Decode(header.substr(at + 3, end - at - 3)));
  }
  return words;
}

// Whether `bytes` is whole UTF-8 characters.
bool WholeUtf8(const std::string& bytes) {
  // The lead byte sets the length: below 0x80 one, 0xC0 two, 0xE0 three, 0xF0 and up four. A
  // continuation byte in lead position or a character cut off at the end gives false.
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

TEST(MessageText, PlanFollowsTheBytesTheLinesAndTheServer) {
  // The locale's code page gives the label that non-ASCII text gets.
  ScopedLocale locale("zh_TW");
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool eightBit;
    TIdTextTransfer transfer;
    std::string charset;
  } cases[] = {
      {"ASCII", {"hello", ".dot"}, false, ttUnchanged, ""},
      {"ASCII, 8BITMIME", {"hello"}, true, ttUnchanged, ""},
      {"998 bytes", {std::string(998, 'a')}, false, ttUnchanged, ""},
      {"999 bytes", {std::string(999, 'a')}, true, ttQuotedPrintable, "us-ascii"},
      {"Big5", {Repeat(kBig5, 10)}, false, ttBase64, "Big5"},
      {"Big5, 8BITMIME", {Repeat(kBig5, 10)}, true, tt8Bit, "Big5"},
      {"mostly ASCII",
       {"hello there, this is mostly ASCII " + kBig5},
       false,
       ttQuotedPrintable,
       "Big5"},
      // 4 8-bit bytes of 24 (line ends counted): exactly a sixth stays quoted-printable
      {"a sixth", {std::string(18, 'a') + kBig5}, false, ttQuotedPrintable, "Big5"},
      {"more than a sixth", {std::string(17, 'a') + kBig5}, false, ttBase64, "Big5"},
      {"a long Big5 line, 8BITMIME", {Repeat(kBig5, 250)}, true, ttBase64, "Big5"},
  };
  // The case after "a sixth" has one byte less: 4 of 23 is more than a sixth, so it goes as
  // base64. A 998-byte line passes unchanged, but 999 bytes needs quoted-printable even with
  // 8BITMIME; the 250-word Big5 line is 1000 bytes, so it goes as base64 too.
  for (const Case& c : cases) {
    TStringList lines;
    for (const std::string& line : c.lines) lines.Add(line);
    // The second argument says whether the server takes 8-bit data (the 8BITMIME cases).
    const TIdTextPlan plan = PlanText(lines, c.eightBit);
    EXPECT_EQ(plan.transfer, c.transfer) << c.name;
    EXPECT_EQ(plan.charset, c.charset) << c.name;
    EXPECT_FALSE(plan.iso2022jp) << c.name;
  }
}

TEST(MessageText, JapaneseTextTravelsAsIso2022Jp) {
  ScopedLocale locale("ja_JP");
  const TIdTextPlan plan = PlanText(TStringList{"\x93\xFA\x96\x7B"}, true);  // 日本
  // Under ja_JP, even with 8-bit allowed, the plan is 7bit ISO-2022-JP, and PlannedLines converts
  // the lines to it.
  EXPECT_EQ(plan.transfer, tt7Bit);
  EXPECT_EQ(plan.charset, "ISO-2022-JP");
  EXPECT_TRUE(plan.iso2022jp);
  EXPECT_EQ(PlannedLines(TStringList{"\x93\xFA\x96\x7B"}, plan)[0], "\x1B$BF|K\\\x1B(B");
}

TEST(MessageText, TheCodePageOrUtf8ForTheWholeMessage) {
  struct Case {
    const char* name;
    const char* locale;
    std::string subject, fileName;
    TIdTextCharset choice;
    bool utf8;
    std::string subjectBytes, fileNameBytes;
  } cases[] = {
      {"Big5 holds it", "zh_TW", "中文", "報告.txt", tcAuto, false, kBig5, "\xB3\xF8\xA7i.txt"},
      {"an emoji", "zh_TW", "中文😀", "a.txt", tcAuto, true, "中文😀", "a.txt"},
      {"simplified on zh_TW", "zh_TW", "简体", "a.txt", tcAuto, true, "简体", "a.txt"},
      {"only the file name", "zh_TW", "中文", "😀.txt", tcAuto, true, "中文", "😀.txt"},
      {"UTF-8 asked", "zh_TW", "abc", "a.txt", tcUtf8, true, "abc", "a.txt"},
      {"windows-1252", "de_DE", "Café €", "Übersicht.txt", tcAuto, false, "Caf\xE9 \x80",
       "\xDC"
       "bersicht.txt"},
      {"Chinese on a German system", "de_DE", "Café 中文", "a.txt", tcAuto, true, "Café 中文",
       "a.txt"},
  };
  // PrepareMessageText makes one choice for the whole message: if the code page holds the subject
  // and every file name, all are converted; if any one does not, all stay UTF-8 and Utf8Text is
  // set; tcUtf8 forces UTF-8.
  for (const Case& c : cases) {
    ScopedLocale locale(c.locale);
    TIdMessage msg;
    msg.SetSubject(c.subject);
    msg.From().SetText("a@b");
    TIdAttachment::Create(msg.Parts(), "/some/folder/" + c.fileName);
    PrepareMessageText(msg, c.choice);
    EXPECT_EQ(msg.Utf8Text(), c.utf8) << c.name;
    EXPECT_EQ(msg.Subject(), c.subjectBytes) << c.name;
    // The static cast holds because the only part is the attachment created above.
    EXPECT_EQ(static_cast<TIdAttachment*>(msg.Parts().Items(0))->BareFileName(), c.fileNameBytes)
        << c.name;
    // The header words name the charset the bytes are in.
    const std::string subject = BuildHeaders(msg)->ValueOf("Subject");
    bool ascii = true;
    for (unsigned char b : c.subject) ascii = ascii && b < 0x80;
    // A non-ASCII subject must go out as an encoded word, labelled UTF-8 when the message is
    // UTF-8.
    if (!ascii) {
      EXPECT_NE(subject.find(c.utf8 ? "=?UTF-8?B?" : "=?"), std::string::npos) << subject;
    }
    if (!c.utf8) {
      EXPECT_EQ(subject.find("UTF-8"), std::string::npos) << subject;
    }
  }
}

TEST(MessageText, CharsetNames) {
  // Names are matched without case and "utf8" also works; any other name, even an empty one,
  // throws.
  EXPECT_EQ(TextCharsetFromName("auto"), tcAuto);
  EXPECT_EQ(TextCharsetFromName("AUTO"), tcAuto);
  EXPECT_EQ(TextCharsetFromName("UTF-8"), tcUtf8);
  EXPECT_EQ(TextCharsetFromName("utf8"), tcUtf8);
  for (const char* bad : {"", "big5", "utf-16"}) {
    EXPECT_THROW(TextCharsetFromName(bad), EIdMessageException) << bad;
  }
}

// A reader decodes each encoded word on its own: every word holds whole characters, and an
// ISO-2022-JP word ends back in ASCII.
TEST(MessageText, EveryEncodedWordHoldsWholeCharacters) {
  {
    const std::string text = Repeat("許功😀é", 30);  // 1-, 2-, 3- and 4-byte characters
    const std::vector<std::string> words =
        DecodedWords(EncodeHeaderWords(text, "", 'B', bit8, "UTF-8", 9));
    ASSERT_GT(words.size(), 2u);
    std::string joined;
    for (const std::string& word : words) {
      EXPECT_TRUE(WholeUtf8(word)) << word;
      joined += word;
    }
    EXPECT_EQ(joined, text);
  }
  {
    ScopedLocale locale("ja_JP");
    // The text mixes kanji, kana, ASCII and half-width kana, converted to the ja_JP code page.
    const std::string sjis = Utf8ToCodePage(Repeat("四半期のabc報告書ｶﾞ", 8));
    const std::vector<std::string> words =
        DecodedWords(EncodeHeaderWords(sjis, "", 'B', iso2022jp, "ISO-2022-JP", 9));
    ASSERT_GT(words.size(), 2u);
    std::string utf8;
    for (const std::string& word : words) {
      // Its last escape goes back to ASCII.
      const size_t escape = word.rfind('\x1B');
      if (escape != std::string::npos) {
        EXPECT_EQ(word.substr(escape, 3), "\x1B(B") << word;
      }
      // Each word is converted alone, as a reader would; the sum must equal converting the whole
      // text at once.
      utf8 += ConvertCharset(word, "ISO-2022-JP", "UTF-8");
    }
    // The words one by one give the text that the whole conversion gives.
    EXPECT_EQ(utf8, ConvertCharset(ConvertToIso2022Jp(sjis), "ISO-2022-JP", "UTF-8"));
  }
}

}  // namespace
