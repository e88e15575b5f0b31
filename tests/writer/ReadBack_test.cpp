// What the writer writes, read back by a strict reader (Python's email package, policy=default,
// no charset guessed): subject, names, body text, file names and attachment bytes come back
// exactly, for every code page, with and without 8BITMIME, in MIME and in uuencoded mode; and no
// line breaks the rules that strict servers check (8-bit data where none is declared, lines over
// 998 bytes, bare line ends).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "message/IdEMailAddress.h"
#include "message/IdMessage.h"
#include "message/IdMessageText.h"
#include "platform/CodePage.h"
#include "platform/Streams.h"
#include "support/ScopedLocale.h"
#include "support/SmtpServer.h"
#include "writer/IdMessageClient.h"

namespace {

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// One language: its locale, texts (UTF-8), the charset asked for and the charset that the text
// part then declares (as Python names it).
struct Language {
  const char* locale;
  std::string subject, person, body, fileName;
  TIdTextCharset choice = tcAuto;
  const char* charset = "";
};

const Language kLanguages[] = {
    {"zh_TW", "季度報告：許功蓋的檔案與說明", "陳大文", "請見附件。\n.第二行以點開始", "報告.txt",
     tcAuto, "big5"},
    {"zh_CN", "季度报告：简体中文的说明", "王小明", "请查看附件。\n.第二行", "报告.txt", tcAuto,
     "gbk"},
    {"ko_KR", "분기 보고서와 설명", "김철수", "첨부 파일을 확인하세요.\n.둘째 줄", "보고서.txt",
     tcAuto, "euc-kr"},
    {"ja_JP", "四半期の報告書についてのお知らせ", "山田太郎",
     "添付ファイルをご確認ください。\n.二行目", "報告書.txt", tcAuto, "iso-2022-jp"},
    {"de_DE", "Café – Übersicht für €5", "Jürgen Groß", "Grüße aus Köln\n.zweite Zeile",
     "Übersicht.txt", tcAuto, "windows-1252"},
    // Text that the code page cannot hold: the whole message goes in UTF-8.
    {"zh_TW", "會議😀記錄：简体字与㗎", "陳大文", "見附件 🎉\n.第二行", "報告😀.txt", tcAuto, "utf-8"},
    {"ja_JP", "報告書 ｶﾞ 🍣 について", "山田太郎", "添付 🍣\n.二行目", "報告書.txt", tcAuto, "utf-8"},
    // UTF-8 asked for, though the code page holds the text.
    {"zh_TW", "季度報告：許功蓋的檔案", "陳大文", "請見附件。", "報告.txt", tcUtf8, "utf-8"},
    {"de_DE", "Café – Übersicht für €5", "Jürgen Groß", "Grüße aus Köln", "Übersicht.txt", tcUtf8,
     "utf-8"},
};

// The variants of one message.
struct Variant {
  const char* name;
  bool eightBit;
  TIdMessageEncoding encoding;
  bool attachment;
  bool longLine;  // a body line of 1,500 bytes
};

const Variant kVariants[] = {
    {"plain", false, meMIME, false, false},
    {"plain, 8BITMIME", true, meMIME, false, false},
    {"long line, 8BITMIME", true, meMIME, false, true},
    {"attachment", false, meMIME, true, false},
    {"attachment, 8BITMIME", true, meMIME, true, false},
    {"uuencoded", false, meUU, true, false},
    {"uuencoded, 8BITMIME", true, meUU, true, false},
};

// Lines of UTF-8 text split at "\n".
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

TEST(ReadBack, AStrictReaderShowsEveryTextAsWritten) {
  TempDir dir;
  std::string binary;
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>((i * 37 + i / 256) % 256);
  for (const Language& language : kLanguages) {
    ScopedLocale locale(language.locale);
    // A long file name, so that its parameter is continued over several lines.
    const std::string fileName =
        Repeat(language.fileName.substr(0, language.fileName.size() - 4), 6) + ".txt";
    const std::string path = dir.WriteFile(fileName, binary);
    const std::string sha = Sha256Of(path);
    const std::string subject = Repeat(language.subject + " ", 3) + "end";
    for (const Variant& variant : kVariants) {
      SCOPED_TRACE(std::string(language.locale) + ", " + variant.name);
      std::string body = language.body;
      if (variant.longLine) body += "\n" + Repeat("long " + language.person, 120);
      TIdMessage msg;
      msg.SetEncoding(variant.encoding);
      // The message is filled as the window and the command line fill it: with the UTF-8 text,
      // then made the message's own text.
      msg.SetSubject(subject);
      msg.From().SetName(language.person);
      msg.From().SetAddress("a@example.org");
      TIdEMailAddressItem* to = msg.Recipients().Add();
      // (a run of text without blanks that needs several encoded words comes back from Python's
      // address parser with a blank between the words, so the name stays short)
      to->SetName(language.person + " (" + language.person + ")");
      to->SetAddress("b@example.org");
      for (const std::string& line : LinesOf(body)) msg.Body().Add(line);
      if (variant.attachment) TIdAttachment::Create(msg.Parts(), path);
      PrepareMessageText(msg, language.choice);
      EXPECT_EQ(msg.Utf8Text(), std::string(language.charset) == "utf-8");

      TIdMessageClient writer;
      writer.SetEightBitMime(variant.eightBit);
      TMemoryStream memory;
      writer.WriteMessageData(msg, memory);
      std::string data(memory.Memory(), static_cast<size_t>(memory.Size()));
      ASSERT_EQ(data.substr(data.size() - 5), "\r\n.\r\n");
      data.resize(data.size() - 3);  // the line "." that ends the data

      std::string expect = "subject\t" + subject + "\n";
      expect += "mailbox\tFrom\t" + language.person + "\ta@example.org\n";
      expect += "mailbox\tTo\t" + language.person + " (" + language.person + ")\tb@example.org\n";
      std::string text = body;
      for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.replace(at, 1, "\\n");
      expect += "text\t" + text + "\n";
      // (uuencoded, the begin lines keep the Shift_JIS names, and so does the text around them)
      const std::string charset =
          variant.encoding == meUU && language.charset == std::string("iso-2022-jp")
              ? "shift_jis"
              : language.charset;
      expect += "charset\t" + charset + "\n";
      if (variant.attachment) {
        expect += (variant.encoding == meUU ? "uu\t" : "file\t") + fileName + "\t" +
                  std::to_string(binary.size()) + "\t" + sha + "\n";
      }
      const std::string expectPath = dir.WriteFile("expect", expect);
      std::string out, err;
      ASSERT_EQ(
          RunProcess({HONGYAN_TEST_PYTHON, std::string(HONGYAN_TEST_TOOLS) + "/strict_reader.py",
                      "--dot-stuffed", "--expect", expectPath},
                     data, out, err),
          0)
          << err;
      EXPECT_EQ(out, "") << data.substr(0, 3000);
    }
  }
}

}  // namespace
