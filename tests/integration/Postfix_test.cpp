// hongyan-send through a real Postfix with its strict 8-bit, MIME and bare-newline checks on: a
// private instance (its own configuration, queue and Maildir in a fresh folder under /tmp, which
// Postfix's own user reaches wherever the checkout lies; smtpd on a free loopback port) that
// tests/tools/postfix_session.py starts, feeds, always stops and removes. Every kind of
// message is accepted, delivered, and read back by a strict reader as it was written; messages of
// the old kind (undeclared 8-bit text) are refused, which shows that the checks are on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/SmtpServer.h"

namespace {

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string JsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + JsonString(items[i]);
  return out + "]";
}

struct Language {
  const char* locale;
  std::string subject, person, body, fileName, charset;
};

const Language kLanguages[] = {
    {"zh_TW", "季度報告：許功蓋的檔案", "陳大文", "請見附件。\n.第二行", "報告.txt", "big5"},
    {"zh_CN", "季度报告：简体中文", "王小明", "请查看附件。\n.第二行", "报告.txt", "gbk"},
    {"ko_KR", "분기 보고서", "김철수", "첨부 파일을 확인하세요.\n.둘째 줄", "보고서.txt", "euc-kr"},
    {"ja_JP", "四半期の報告書について", "山田太郎", "添付ファイルをご確認ください。\n.二行目",
     "報告書.txt", "iso-2022-jp"},
    {"de_DE", "Café – Übersicht für €5", "Jürgen Groß", "Grüße aus Köln\n.zweite Zeile",
     "Übersicht.txt", "windows-1252"},
    {"zh_TW", "會議😀記錄：简体字与㗎", "陳大文", "見附件 🎉\n.第二行", "報告😀.txt", "utf-8"},
};

struct Variant {
  const char* name;
  std::vector<std::string> options;
  bool uu;
  bool longLine;
};

const Variant kVariants[] = {
    {"8BITMIME", {}, false, false},
    {"HELO", {"--no-ehlo"}, false, false},
    {"uuencoded", {"--encoding", "uue"}, true, false},
    {"uuencoded, HELO", {"--encoding", "uue", "--no-ehlo"}, true, false},
    {"long line", {}, false, true},
};

TEST(Postfix, StrictPostfixAcceptsAndDeliversEveryKindOfMessage) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a private Postfix starts only as root: run the tests as root to include it";
  }
  TempDir dir;
  const std::string settings = dir.WriteFile("hongyan.ini", "[Connection]\n");
  const std::string attached = "attached\n";
  std::string sha, err;
  ASSERT_EQ(RunProcess({HONGYAN_TEST_PYTHON, "-c",
                        "import hashlib, sys; "
                        "print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest())"},
                       attached, sha, err),
            0);
  sha = sha.substr(0, 64);

  std::string jobs;
  int n = 0;
  for (const Language& language : kLanguages) {
    for (const Variant& variant : kVariants) {
      const std::string name =
          std::string(language.locale) + " " + language.charset + ", " + variant.name;
      const std::string folder = "job" + std::to_string(n++);
      const std::string file = dir.WriteFile(folder + "-" + language.fileName, attached);
      std::string body = language.body;
      if (variant.longLine) body += "\n" + Repeat("long " + language.person, 120);
      const std::string bodyFile = dir.WriteFile(folder + "-body", body + "\n");
      std::vector<std::string> argv = {std::string(HONGYAN_BINARY_DIR) + "/hongyan-send",
                                       "--settings",
                                       settings,
                                       "--host",
                                       "127.0.0.1",
                                       "--port",
                                       "{port}",
                                       "--timeout",
                                       "20000",
                                       "--locale",
                                       language.locale,
                                       "--from",
                                       language.person + " <a@example.com>",
                                       "--to",
                                       language.person + " <b@example.org>",
                                       "--subject",
                                       language.subject,
                                       "--body-file",
                                       bodyFile,
                                       "--attach",
                                       file};
      argv.insert(argv.end(), variant.options.begin(), variant.options.end());

      std::string text = body;
      for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
        text.replace(at, 1, "\\n");
      }
      // (uuencoded, the begin lines keep the Shift_JIS names, and so does the text around them)
      const std::string charset =
          variant.uu && language.charset == "iso-2022-jp" ? "shift_jis" : language.charset;
      const std::string bareName = folder + "-" + language.fileName;
      const std::string expect = dir.WriteFile(
          folder + "-expect",
          "subject\t" + language.subject + "\nmailbox\tFrom\t" + language.person +
              "\ta@example.com\nmailbox\tTo\t" + language.person + "\tb@example.org\ntext\t" +
              text + "\ncharset\t" + charset + "\n" + (variant.uu ? "uu\t" : "file\t") + bareName +
              "\t" + std::to_string(attached.size()) + "\t" + sha + "\n");
      jobs += "{\"name\": " + JsonString(name) + ", \"argv\": " + JsonArray(argv) +
              ", \"expect\": " + JsonString(expect) + "}\n";
    }
  }
  // The old kind of message: 8-bit text without a declaration, in the body and in a header.
  jobs +=
      "{\"name\": \"undeclared 8-bit body\", \"raw\": \"Subject: "
      "x\\r\\n\\r\\n\\u00a4\\u00a4\\r\\n\", "
      "\"refused\": 550}\n";
  jobs +=
      "{\"name\": \"8-bit header\", \"raw\": \"Subject: \\u00a4\\u00a4\\r\\n\\r\\nx\\r\\n\", "
      "\"refused\": 550}\n";
  const std::string jobsFile = dir.WriteFile("jobs", jobs);

  std::string out;
  const int status = RunProcess(
      {HONGYAN_TEST_PYTHON, std::string(HONGYAN_TEST_TOOLS) + "/postfix_session.py", jobsFile}, "",
      out, err);
  ASSERT_EQ(status, 0) << err;
  EXPECT_EQ(out, "");
}

}  // namespace
