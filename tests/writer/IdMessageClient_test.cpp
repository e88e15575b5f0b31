#include "writer/IdMessageClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "coder/IdMessageCoder.h"
#include "message/IdEMailAddress.h"
#include "message/IdHeaderList.h"
#include "message/IdMessage.h"
#include "net/IdStack.h"
#include "platform/CodePage.h"
#include "support/ScopedLocale.h"
#include "support/ScopedTZ.h"
#include "support/ScriptedPeer.h"
#include "support/SmtpServer.h"
#include "writer/IdMessageWriter.h"

namespace {

const std::string CRLF = "\r\n";
const std::string kMixed = "=_NextPart_2rfkjwxtsadvnqw3nerasdf";
const std::string kAlternative = "=_NextPart_2altrfkjwxtsadvnqw3nerasdf";
const std::string kRelated = "=_NextPart_2relrfksadvnqjwxtw3nerasdf";
const TDateTime kFixedDate = EncodeDate(2025, 12, 14) + EncodeTime(14, 7, 5, 0);
const std::string kFixedMsgId = "<fixed.1@b>";

// The two files of the wire tables: 100 bytes 0..99 (two base64 lines, three uuencoded lines),
// and 14 bytes, whose one uuencoded line begins with "." (length character of 14 bytes).
std::string FileA() {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i);
  return bytes;
}
const std::string kFileB = std::string("PK\x03\x04zip-data!!", 14);

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + CRLF;
  return text;
}

// The canonical dump of Python's email package for bytes sent as SMTP DATA.
std::string Inspect(const std::string& wire) {
  std::string out, err;
  const int status =
      RunProcess({HONGYAN_TEST_PYTHON, std::string(HONGYAN_TEST_TOOLS) + "/message_oracle.py",
                  "--dot-stuffed"},
                 wire, out, err);
  EXPECT_EQ(status, 0) << err;
  return out;
}

// A fixed time zone (UTC+8), a message with a fixed date, files in a fresh folder, and a client
// whose every byte is recorded by a loopback peer.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    msg.SetDate(kFixedDate);
    msg.SetMsgId(kFixedMsgId);
    msg.From().SetText("a@b");
    msg.Recipients().SetAddressListText("c@d");
    msg.SetSubject("Test");
  }
  // Opens a client on a recording peer, runs `write` (WriteMessage of msg by default), closes the
  // connection and answers every byte the peer received. An exception of `write` is kept in
  // `failure` (its message) instead of passing on.
  std::string Wire(const std::function<void(TIdMessageClient&)>& write = nullptr,
                   int sendBufferSize = 0) {
    ScriptedPeer peer;
    peer.ReadUntilClosed();
    peer.Start();
    TIdMessageClient client;
    if (sendBufferSize > 0) client.SetSendBufferSize(sendBufferSize);
    client.SetOnStatus([this](TComponent*, TIdStatus status, const std::string& text) {
      if (status == hsStatusText) statuses.push_back(text);
    });
    client.SetHost("127.0.0.1");
    client.SetPort(peer.Port());
    client.OpenConnection();
    failure.clear();
    try {
      if (write)
        write(client);
      else
        client.WriteMessage(msg);
    } catch (const Exception& e) {
      failure = e.Message();
    }
    workLevelAfter = client.WorkLevel(wmWrite);
    client.CloseConnection();
    EXPECT_TRUE(peer.Join());
    EXPECT_EQ(peer.Error(), "");
    return peer.Received();
  }

  // The message's header block as the writer writes it, with the empty line after it.
  std::string HeaderBlock(const std::vector<std::string>& mimeLines) {
    std::vector<std::string> lines = {"From: a@b", "Subject: Test", "To: c@d"};
    lines.insert(lines.end(), mimeLines.begin(), mimeLines.end());
    lines.insert(lines.end(),
                 {"Date: Sun, 14 Dec 2025 14:07:05 +0800", "Message-ID: " + kFixedMsgId,
                  "X-Priority: 3", "X-Library: Hongyan 1.0", ""});
    return Join(lines);
  }

  std::string MixedHeaderBlock() {
    return HeaderBlock(
        {"Content-Type: multipart/mixed; boundary=\"" + kMixed + "\"", "MIME-Version: 1.0"});
  }

  TIdMessage msg;
  TempDir dir;
  std::vector<std::string> statuses;
  std::string failure;
  int workLevelAfter = -1;

 private:
  ScopedTZ tz_{"CST-8"};  // UTC+8 for the length of a test
};

TEST_F(WriterTest, MimeMessageWithTwoAttachmentsMatchesTheWireTable) {
  msg.Body().Add("Hello");
  msg.Body().Add(".hidden");
  TIdAttachment::Create(msg.Parts(), dir.WriteFile("a.pdf", FileA()));
  TIdAttachment::Create(msg.Parts(), dir.WriteFile("b.zip", kFileB));

  const std::string expected =
      MixedHeaderBlock() +
      Join({
          "This is a multi-part message in MIME format",
          "",
          "--" + kMixed,
          "Content-Type: text/plain",
          "Content-Transfer-Encoding: 7bit",
          "",
          "Hello",
          "..hidden",
          "",
          "--" + kMixed,
          "Content-Type: application/octet-stream;",
          "        name=\"a.pdf\"",
          "Content-Transfer-Encoding: base64",
          "Content-Disposition: attachment;",
          "        filename=\"a.pdf\"",
          "",
          "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4",
          "OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiYw==",
          "",
          "",
          "--" + kMixed,
          "Content-Type: application/octet-stream;",
          "        name=\"b.zip\"",
          "Content-Transfer-Encoding: base64",
          "Content-Disposition: attachment;",
          "        filename=\"b.zip\"",
          "",
          "UEsDBHppcC1kYXRhISE=",
          "",
          "--" + kMixed + "--",
      });
  EXPECT_EQ(Wire(), expected);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(statuses, (std::vector<std::string>{"Encoding attachment", "Encoding attachment"}));
  EXPECT_EQ(workLevelAfter, 0);
  // The defaults stay in the parts.
  auto* a = static_cast<TIdAttachment*>(msg.Parts().Items(0));
  EXPECT_EQ(a->ContentType(), "application/octet-stream");
  EXPECT_EQ(a->ContentTransfer(), "base64");
  EXPECT_EQ(a->Disposition(), "attachment");
}

TEST_F(WriterTest, UUMessageMatchesTheWireTable) {
  msg.SetEncoding(meUU);
  msg.Body().Add("Hello");
  msg.Body().Add(".hidden");
  TIdAttachment::Create(msg.Parts(), dir.WriteFile("a.pdf", FileA()));
  TIdAttachment::Create(msg.Parts(), dir.WriteFile("b.zip", kFileB));

  const std::string expected =
      HeaderBlock({}) + Join({
                            "Hello",
                            "..hidden",
                            "",
                            "begin 660 a.pdf",
                            "M``$\"`P0%!@<(\"0H+#`T.#Q`1$A,4%187&!D:&QP='A\\@(2(C)\"4F)R@I*BLL",
                            "M+2XO,#$R,S0U-C<X.3H[/#T^/T!!0D-$149'2$E*2TQ-3D]045)35%565UA9",
                            "*6EM<75Y?8&%B8P``",
                            "`",
                            "end",
                            "",
                            "begin 660 b.zip",
                            "..4$L#!'II<\"UD871A(2$`",  // the 14-byte line begins with "."
                            "`",
                            "end",
                            "",
                        });
  EXPECT_EQ(Wire(), expected);
  EXPECT_EQ(failure, "");
}

TEST_F(WriterTest, LeadingDotRuleOnBodyLines) {
  struct Case {
    std::string line;
    std::string wire;
  } cases[] = {
      {".", ".."},
      {"..", "..."},
      {" .", " ."},
      {"", ""},
      {".x.", "..x."},
      {"a.", "a."},
      // A line break inside a stored line is a line break on the wire, and the line it starts
      // follows the rule, so that nothing inside a line can pass for the end of the data.
      {"a\n.", "a\r\n.."},
      {"a\r\n.\r\nb", "a\r\n..\r\nb"},
      {"a\r.b", "a\r\n..b"},
      {"x\r", "x"},
  };
  for (const Case& c : cases) {
    msg.Body().Add(c.line);
  }
  std::string expected = HeaderBlock({});
  for (const Case& c : cases) expected += c.wire + CRLF;
  EXPECT_EQ(Wire(), expected);
  EXPECT_EQ(statuses, std::vector<std::string>{"Encoding text"});
}

TEST_F(WriterTest, HeaderOnlyAndEmptyMessages) {
  EXPECT_EQ(Wire(), HeaderBlock({}));  // empty Body, no parts
  msg.Body().Add("x");
  EXPECT_EQ(Wire([&](TIdMessageClient& c) { c.WriteMessage(msg, true); }), HeaderBlock({}));
}

TEST_F(WriterTest, NoEncodeWritesTheStoredLines) {
  msg.SetNoEncode(true);
  msg.HeaderLines().Add("Subject: stored");
  msg.HeaderLines().Add("X-Any: .kept");
  msg.HeaderLines().Add(".");  // stuffed like every line of the data: it cannot end it
  msg.Body().Add(".one");
  msg.Body().Add("two");
  TIdAttachment::Create(msg.Parts(), "/nonexistent/file");  // not written
  EXPECT_EQ(Wire(), Join({"Subject: stored", "X-Any: .kept", "..", "", "..one", "two"}));
  EXPECT_EQ(failure, "");
  EXPECT_EQ(Wire([&](TIdMessageClient& c) { c.WriteMessage(msg, true); }),
            Join({"Subject: stored", "X-Any: .kept", "..", ""}));
}

// Extra header lines are appended as they stand; one that begins with "." is stuffed on the wire
// like a body line, so that it arrives as it was and a line "." cannot end the data early.
TEST_F(WriterTest, ExtraHeaderLinesFollowTheLeadingDotRule) {
  msg.ExtraHeaders().Add(".");
  msg.ExtraHeaders().Add(".X-Dot: 1");
  msg.Body().Add("body");
  EXPECT_EQ(Wire(),
            Join({"From: a@b", "Subject: Test", "To: c@d", "Date: Sun, 14 Dec 2025 14:07:05 +0800",
                  "Message-ID: " + kFixedMsgId, "X-Priority: 3", "X-Library: Hongyan 1.0", "..",
                  "..X-Dot: 1", "", "body"}));
  EXPECT_EQ(failure, "");
}

TEST_F(WriterTest, RelatedAttachmentUsesTheRelatedBoundaryEverywhere) {
  TIdAttachment& a = TIdAttachment::Create(msg.Parts(), dir.WriteFile("logo.png", "PNG"));
  a.ExtraHeaders().StoreValue("Content-ID", "<logo>");
  a.SetContentType("image/png");
  a.SetDisposition("inline");
  const std::string wire = Wire();
  const std::string body = wire.substr(wire.find("\r\n\r\n") + 4);
  EXPECT_EQ(body, Join({
                      "This is a multi-part message in MIME format",
                      "",
                      "--" + kRelated,
                      "Content-Type: text/plain",
                      "Content-Transfer-Encoding: 7bit",
                      "",
                      "",
                      "--" + kRelated,
                      "Content-Type: image/png;",
                      "        name=\"logo.png\"",
                      "Content-Transfer-Encoding: base64",
                      "Content-Disposition: inline;",
                      "        filename=\"logo.png\"",
                      "Content-ID: <logo>",
                      "",
                      "UE5H",
                      "",
                      "--" + kRelated + "--",
                  }));
}

TEST_F(WriterTest, AttachmentHeaderDefaults) {
  struct Case {
    const char* name;
    std::string type, transfer, disposition;
    std::vector<std::string> lines;
  } cases[] = {
      {"set",
       "image/png",
       "",
       "inline",
       {"Content-Type: image/png;", "        name=\"f.bin\"", "Content-Transfer-Encoding: base64",
        "Content-Disposition: inline;", "        filename=\"f.bin\""}},
      {"not base64",
       "",
       "7bit",
       "",
       {"Content-Type: ;", "        name=\"f.bin\"", "Content-Transfer-Encoding: 7bit",
        "Content-Disposition: attachment;", "        filename=\"f.bin\""}},
  };
  const std::string path = dir.WriteFile("f.bin", "x");
  for (const Case& c : cases) {
    msg.ClearBodyContent();
    TIdAttachment& a = TIdAttachment::Create(msg.Parts(), path);
    a.SetContentType(c.type);
    a.SetContentTransfer(c.transfer);
    a.SetDisposition(c.disposition);
    const std::string wire = Wire();
    const std::string part = "--" + kMixed + CRLF + Join(c.lines) + CRLF;
    EXPECT_NE(wire.find(part), std::string::npos) << c.name << "\n" << wire;
  }
}

// A file name of printable ASCII is written as it is; any other gets encoded words in "name" and
// the RFC 2231 form in the disposition, continued over several lines when long.
TEST_F(WriterTest, NonAsciiFileNamesAreWrittenInEncodedForms) {
  const std::string report = "\xB3\xF8\xA7i";  // 報告 in Big5 (the second "byte" is "i")
  struct Case {
    const char* name;
    std::string bareName;
    std::vector<std::string> lines;
  } cases[] = {
      {"ASCII with a quote",
       "a \"b\".txt",
       {"Content-Type: application/octet-stream;", R"(        name="a \"b\".txt")",
        "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;",
        R"(        filename="a \"b\".txt")"}},
      {"Big5",
       report + ".txt",
       {"Content-Type: application/octet-stream;", "        name=\"=?Big5?B?s/inaS50eHQ=?=\"",
        "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;",
        "        filename*=Big5''%B3%F8%A7i.txt"}},
      {"long Big5",
       report + report + report + report + report + report + " (1).txt",
       {"Content-Type: application/octet-stream;",
        "        name=\"=?Big5?B?s/inabP4p2mz+Kdps/inabP4p2mz+Kdp?= (1).txt\"",
        "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;",
        "        filename*0*=Big5''%B3%F8%A7i%B3%F8%A7i%B3%F8%A7i%B3%F8%A7i%B3%F8%A7i%B3%F8%A7i;",
        "        filename*1*=%20%281%29.txt"}},
  };
  const std::string path = dir.WriteFile("f.bin", "x");
  for (const Case& c : cases) {
    msg.ClearBodyContent();
    TIdAttachment::Create(msg.Parts(), path).SetBareFileName(c.bareName);
    const std::string wire = Wire();
    const std::string part = "--" + kMixed + CRLF + Join(c.lines) + CRLF;
    EXPECT_NE(wire.find(part), std::string::npos) << c.name << "\n" << wire;
  }
}

TEST_F(WriterTest, TextPartsWithoutAttachments) {
  msg.Body().Add("not written");
  TIdText& plain = TIdText::Create(msg.Parts(), TStringList{"first", ".dot"});
  plain.SetContentTransfer("7bit");
  TIdText& qp =
      TIdText::Create(msg.Parts(), TStringList{std::string(72, 'x') + ".tail", "caf\xE9"});
  const std::string wire = Wire();
  EXPECT_EQ(wire, HeaderBlock({"Content-Type: multipart/alternative; boundary=\"" + kMixed + "\"",
                               "MIME-Version: 1.0"}) +
                      Join({
                          "This is a multi-part message in MIME format",
                          "",
                          "--" + kMixed,
                          "Content-Type: text/plain",
                          "Content-Transfer-Encoding: 7bit",
                          "",
                          "first",
                          "..dot",
                          "",
                          "--" + kMixed,
                          // 8-bit text is labelled with the code page's charset
                          "Content-Type: text/plain; charset=Big5",
                          "Content-Transfer-Encoding: quoted-printable",
                          "",
                          std::string(72, 'x') + "=",
                          "..tail",  // a soft break put the "." at the start of a line
                          "caf=E9",
                          "",
                          "--" + kMixed + "--",
                      }));
  EXPECT_EQ(statuses, (std::vector<std::string>{"Encoding text", "Encoding text"}));
  // The defaults stay in the parts; the stored lines are unchanged.
  EXPECT_EQ(qp.ContentType(), "text/plain; charset=Big5");
  EXPECT_EQ(qp.ContentTransfer(), "quoted-printable");
  EXPECT_EQ(plain.ContentType(), "text/plain");
  EXPECT_EQ(plain.TextLines()[1], ".dot");
}

TEST_F(WriterTest, QuotedPrintableLeadingDotIsDoubledBeforeEncoding) {
  // 100 characters beginning with ".": the doubled dot counts toward the 72 columns.
  TIdText::Create(msg.Parts(), TStringList{"." + std::string(99, 'y')});
  const std::string wire = Wire();
  const std::string expected =
      ".." + std::string(70, 'y') + "=" + CRLF + std::string(29, 'y') + CRLF;
  EXPECT_NE(wire.find("\r\n\r\n" + expected + CRLF + "--" + kMixed + "--"), std::string::npos)
      << wire;
}

// One text part and no attachment is written as the multipart body its header announces; one
// text part beside attachments is written in the alternative block, not dropped.
TEST_F(WriterTest, SingleTextPartIsWrittenAsAnnounced) {
  msg.Body().Add("body");
  TIdText& text = TIdText::Create(msg.Parts(), TStringList{"only"});
  text.SetContentTransfer("7bit");
  std::string wire = Wire();
  EXPECT_EQ(wire.substr(wire.find("\r\n\r\n") + 4),
            Join({"This is a multi-part message in MIME format", "", "--" + kMixed,
                  "Content-Type: text/plain", "Content-Transfer-Encoding: 7bit", "", "only", "",
                  "--" + kMixed + "--"}));
  const std::string oracle = Inspect(wire);
  EXPECT_NE(oracle.find("text\t0\tonly\\n"), std::string::npos) << oracle;

  TIdAttachment::Create(msg.Parts(), dir.WriteFile("f.txt", "abc"));
  wire = Wire();
  EXPECT_NE(wire.find(Join({"--" + kMixed, "Content-Type: multipart/alternative; ",
                            "        boundary=\"" + kAlternative + "\"", "", "--" + kAlternative,
                            "Content-Type: text/plain", "Content-Transfer-Encoding: 7bit", "",
                            "only", "", "", "--" + kAlternative + "--", "", "--" + kMixed})),
            std::string::npos)
      << wire;
  EXPECT_EQ(wire.find("body"), std::string::npos);
}

TEST_F(WriterTest, BatchedLinesAreTheSameBytesAsOneWritePerLine) {
  std::string big;
  for (int i = 0; i < 5000; ++i) big += static_cast<char>((i * 7919) % 256);
  msg.Body().Add(".start");
  for (int i = 0; i < 200; ++i) msg.Body().Add(std::string(i % 90, '.') + "line");
  TIdAttachment::Create(msg.Parts(), dir.WriteFile("big.bin", big));
  TIdText::Create(msg.Parts(), TStringList{std::string(300, '.')});
  TIdAttachment::Create(msg.Parts(), dir.WriteFile("small.txt", kFileB));
  const std::string reference = Wire(nullptr, 1);  // every line alone
  EXPECT_EQ(Wire(nullptr, 100), reference);
  EXPECT_EQ(Wire(nullptr, 4096), reference);
  EXPECT_EQ(Wire(), reference);
  msg.SetEncoding(meUU);
  msg.Parts().Delete(1);
  const std::string uu = Wire(nullptr, 1);
  EXPECT_EQ(Wire(nullptr, 333), uu);
  EXPECT_EQ(Wire(), uu);
}

// Python's email package reads back what the writer wrote: the attachments decode to the files'
// bytes, the Big5 subject, names and file names to the original text.
TEST_F(WriterTest, PythonEmailReadsBackEveryKindOfMessage) {
  const std::string zhongwen = "\xA4\xA4\xA4\xE5";  // 中文
  const std::string xugong = "\xB3\x5C\xA5\x5C";    // 許功 (second bytes are "\\")
  std::string longSubject;  // 60 Big5 characters and an ASCII word: several encoded words
  for (int i = 0; i < 30; ++i) longSubject += zhongwen;
  longSubject += " and more";
  std::string binary;
  for (int i = 0; i < 20000; ++i) binary += static_cast<char>((i * 31 + i / 256) % 256);
  const std::string pathA = dir.WriteFile("\xE5\xA0\xB1\xE5\x91\x8A.bin", binary);  // 報告.bin
  const std::string pathB = dir.WriteFile("\xE8\xA8\xB1\xE5\x8A\x9F.txt", ".a\r\n.b\r\n");
  const std::string pathC = dir.WriteFile("q\"uote\\d.txt", "quoted");
  const std::string bodyPath = dir.WriteFile("body", ".leading\r\nplain\r\n");
  const std::string a = "報告.bin\t20000\t" + Sha256Of(pathA);
  const std::string b = "許功.txt\t8\t" + Sha256Of(pathB);

  struct Case {
    const char* name;
    std::function<void()> build;
    std::vector<std::string> records;  // lines the dump must hold
  } cases[] = {
      {"plain",
       [&] {
         msg.SetSubject(zhongwen + " report");
         msg.From().SetName(zhongwen);
         msg.From().SetAddress("a@b");
         msg.CCList().SetAddressListText("\"Smith, John\" <j@s>");
         msg.Body().Add(".leading");
         msg.Body().Add("plain");
       },
       {"subject\t中文 report", "from\t中文\ta@b", "to\t\tc@d", "cc\tSmith, John\tj@s", "type\t",
        "part\t0\ttext/plain\t\t17\t" + Sha256Of(bodyPath), "text\t0\t.leading\\nplain\\n"}},
      {"attachments",
       [&] {
         msg.SetSubject(longSubject);
         TIdEMailAddressItem* to = msg.Recipients().Add();
         to->SetName(xugong);
         to->SetAddress("x@y");
         msg.Body().Add("see files");
         TIdAttachment::Create(msg.Parts(), pathA);
         TIdAttachment::Create(msg.Parts(), pathB);
         TIdAttachment::Create(msg.Parts(), pathC);
       },
       {"subject\t" + CodePageToUtf8(longSubject), "to\t\tc@d", "to\t許功\tx@y",
        "type\tmultipart/mixed", "text\t0\tsee files\\n", "part\t1\tapplication/octet-stream\t" + a,
        "part\t2\tapplication/octet-stream\t" + b,
        "part\t3\tapplication/octet-stream\tq\"uote\\\\d.txt\t6\t" + Sha256Of(pathC)}},
      {"related and text parts",
       [&] {
         TIdText::Create(msg.Parts(), TStringList{zhongwen + " .x", "." + std::string(100, 'z')});
         TIdText& html = TIdText::Create(msg.Parts(), TStringList{"<p>hi</p>"});
         html.SetContentType("text/html");
         TIdAttachment& img = TIdAttachment::Create(msg.Parts(), pathA);
         img.ExtraHeaders().StoreValue("Content-ID", "<img>");
       },
       // (each text part ends with the empty line the writer puts after it)
       {"type\tmultipart/related", "text\t0\t中文 .x\\n." + std::string(100, 'z') + "\\n\\n",
        "text\t1\t<p>hi</p>\\n\\n", "part\t2\tapplication/octet-stream\t" + a}},
      {"uu",
       [&] {
         msg.SetEncoding(meUU);
         msg.Body().Add("uu body");
         TIdAttachment::Create(msg.Parts(), pathA);
         TIdAttachment::Create(msg.Parts(), pathB);
       },
       // (the begin lines hold Big5 names: the text is labelled, and quoted-printable)
       {"type\ttext/plain", "text\t0\tuu body\\n", "part\t1\tapplication/octet-stream\t" + a,
        "part\t2\tapplication/octet-stream\t" + b}},
  };

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    msg.ClearMessage();
    msg.SetDate(kFixedDate);
    msg.From().SetText("a@b");
    msg.Recipients().SetAddressListText("c@d");
    msg.SetEncoding(meMIME);
    c.build();
    const std::string wire = Wire();
    ASSERT_EQ(failure, "");
    const std::string dump = "\n" + Inspect(wire);
    EXPECT_EQ(dump.find("\nproblem\t"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("\ndefect\t"), std::string::npos) << dump;
    for (const std::string& record : c.records) {
      EXPECT_NE(dump.find("\n" + record + "\n"), std::string::npos) << record << "\n" << dump;
    }
  }
}

TEST_F(WriterTest, FailuresPassThroughAndLeaveNoStateBehind) {
  // A refused message: nothing of it is written.
  msg.SetSubject("Hi\r\nBcc: x@y");
  EXPECT_EQ(Wire(), "");
  EXPECT_EQ(failure, "Line break in the value of header \"Subject\"");
  msg.SetSubject("Test");
  msg.SetEncoding(meUU);
  TIdText::Create(msg.Parts());
  EXPECT_EQ(Wire(), "");
  EXPECT_EQ(failure, "Invalid Encoding. UU only allows Body and Attachments");

  // An attachment that cannot be opened: what came before it is on the wire, the failure names
  // the path, and the work phase has ended.
  msg.ClearBodyContent();
  msg.SetEncoding(meMIME);
  msg.Body().Add("before");
  TIdAttachment::Create(msg.Parts(), dir.Path() + "/missing.pdf");
  const std::string wire = Wire();
  EXPECT_NE(failure.find(dir.Path() + "/missing.pdf"), std::string::npos) << failure;
  EXPECT_EQ(workLevelAfter, 0);
  EXPECT_EQ(wire,
            MixedHeaderBlock() +
                Join({"This is a multi-part message in MIME format", "", "--" + kMixed,
                      "Content-Type: text/plain", "Content-Transfer-Encoding: 7bit", "", "before",
                      "", "--" + kMixed, "Content-Type: application/octet-stream;",
                      "        name=\"missing.pdf\"", "Content-Transfer-Encoding: base64",
                      "Content-Disposition: attachment;", "        filename=\"missing.pdf\"", ""}));

  // The next message starts clean (the content type that the last one settled stays in the message
  // until it is cleared).
  msg.ClearBodyContent();
  msg.SetContentType("");
  msg.Body().Add("after");
  EXPECT_EQ(Wire(), HeaderBlock({}) + "after\r\n");
}

TEST_F(WriterTest, WritingOnAClosedConnectionFails) {
  TIdMessageClient client;
  msg.Body().Add("x");
  EXPECT_THROW(client.WriteMessage(msg), EIdNotConnected);
  EXPECT_EQ(client.WorkLevel(wmWrite), 0);
}

// The chain an attachment writes into: the data filter over the connection's stream.
TEST_F(WriterTest, TCPStreamUnderTheFilterAppliesTheDotRuleAcrossWrites) {
  const std::string wire = Wire([](TIdMessageClient& c) {
    TIdTCPStream stream(c);
    EXPECT_EQ(stream.Seek(0, soBeginning), -1);
    EXPECT_EQ(stream.Seek(10, soEnd), -1);
    TIdDataStream data(stream);
    for (const char* piece : {".a", "b\r", "\n", ".", "\r\n", "c.\r\n.", ".\r", "\n.x\r\n"}) {
      EXPECT_EQ(data.Write(piece, static_cast<int64_t>(std::strlen(piece))),
                static_cast<int64_t>(std::strlen(piece)));
    }
    stream.Flush();
  });
  EXPECT_EQ(wire, "..ab\r\n..\r\nc.\r\n...\r\n..x\r\n");
}

// Records the size of every write the connection makes.
class TWriteSizes : public TIdConnectionIntercept {
 public:
  void Send(TStream& buffer) override { sizes.push_back(buffer.Size()); }
  std::vector<int64_t> sizes;
};

TEST_F(WriterTest, TCPStreamCollectsWritesUpToTheSendBufferSizeAndOnlyFlushWritesTheRest) {
  struct Case {
    int sendBufferSize;
    std::vector<int> writes;
    std::vector<int64_t> onTheWire;  // sizes of the connection's writes, the last by Flush
  } cases[] = {
      {10, {4, 4, 4, 12, 3}, {8, 4, 12, 3}},
      {10, {10, 5, 5}, {10, 10}},
      {1, {3, 1, 2}, {3, 1, 2}},
      {100, {30, 30, 30}, {90}},
  };
  for (const Case& c : cases) {
    TWriteSizes sizes;
    std::string sent;
    const std::string wire = Wire(
        [&](TIdMessageClient& client) {
          client.SetIntercept(&sizes);
          TIdTCPStream stream(client);
          char fill = 'a';
          for (int n : c.writes) {
            const std::string piece(static_cast<size_t>(n), fill++);
            sent += piece;
            EXPECT_EQ(stream.Write(piece.data(), n), n);
          }
          stream.Flush();
          stream.Flush();  // nothing left: no write
          client.SetIntercept(nullptr);
        },
        c.sendBufferSize);
    EXPECT_EQ(wire, sent);
    EXPECT_EQ(sizes.sizes, c.onTheWire) << "SendBufferSize " << c.sendBufferSize;
  }
  // Without Flush the collected bytes never reach the connection: the stream's end writes nothing.
  EXPECT_EQ(Wire([](TIdMessageClient& client) {
              TIdTCPStream stream(client);
              stream.Write("abc", 3);
            }),
            "");
}

// The message written into a memory stream through the filter is byte for byte what the socket
// path sends as mail data, whatever the size of the connection's writes.
TEST_F(WriterTest, MemoryStreamGetsTheBytesTheConnectionGets) {
  msg.Body().Add(".start");
  msg.Body().Add("a\rb");
  msg.ExtraHeaders().Add(".X-Dot: 1");
  TIdText::Create(msg.Parts(), TStringList{"." + std::string(99, 'q'), "plain"});
  TIdText& seven = TIdText::Create(msg.Parts(), TStringList{".", "x"});
  seven.SetContentTransfer("7bit");
  std::string big;
  for (int i = 0; i < 3000; ++i) big += static_cast<char>((i * 131) % 256);
  TIdAttachment::Create(msg.Parts(), dir.WriteFile("big.bin", big));
  TIdAttachment::Create(msg.Parts(), dir.WriteFile("b.zip", kFileB));

  for (TIdMessageEncoding encoding : {meMIME, meUU}) {
    msg.SetEncoding(encoding);
    if (encoding == meUU) {
      msg.Parts().Delete(1);  // UU mode takes no text parts
      msg.Parts().Delete(0);
    }
    TMemoryStream memory;
    TIdMessageClient unconnected;
    unconnected.WriteMessageData(msg, memory);
    const std::string inMemory(memory.Memory(), static_cast<size_t>(memory.Size()));
    ASSERT_GT(inMemory.size(), big.size()) << inMemory;
    EXPECT_EQ(inMemory.substr(inMemory.size() - 5), "\r\n.\r\n");
    for (int sendBufferSize : {0, 1, 77, 4096}) {
      SCOPED_TRACE(sendBufferSize);
      EXPECT_EQ(Wire([&](TIdMessageClient& c) { c.WriteMessageData(msg); }, sendBufferSize),
                inMemory);
      EXPECT_EQ(failure, "");
    }
    EXPECT_EQ(Wire() + ".\r\n", inMemory);
  }
}

// A failure inside the text: what came before it is in the destination, the line "." is not.
TEST_F(WriterTest, MessageDataCutOffByAFailureHasNoFinalLine) {
  msg.Body().Add("before");
  TIdAttachment::Create(msg.Parts(), dir.Path() + "/missing.pdf");
  TMemoryStream memory;
  TIdMessageClient unconnected;
  EXPECT_THROW(unconnected.WriteMessageData(msg, memory), EIdFileOpenError);
  const std::string written(memory.Memory(), static_cast<size_t>(memory.Size()));
  EXPECT_NE(written.find("\r\nbefore\r\n"), std::string::npos) << written;
  EXPECT_EQ(written.substr(written.size() - 4), "\r\n\r\n") << written;  // the part's empty line
  EXPECT_EQ(unconnected.WorkLevel(wmWrite), 0);
  // The client is left without a message under way: the next one is written whole.
  msg.Parts().Delete(0);
  msg.SetContentType("");
  TMemoryStream again;
  unconnected.WriteMessageData(msg, again);
  EXPECT_EQ(std::string(again.Memory(), static_cast<size_t>(again.Size())),
            HeaderBlock({}) + "before\r\n.\r\n");
}

TEST_F(WriterTest, JapaneseSystemsWriteTheBodyInISO2022JP) {
  std::string wire;
  {
    ScopedLocale japanese("ja_JP");
    msg.Body().Add("\x93\xFA\x96\x7B");  // 日本 in Shift_JIS
    wire = Wire();
  }
  EXPECT_NE(wire.find("\r\n\r\n\x1B$BF|K\\\x1B(B\r\n"), std::string::npos) << wire;
}

// --- the message writer on its own ---

// The mail data of `wire` with the doubled dots taken out again: what a server stores.
std::string Unstuffed(const std::string& wire) {
  std::string plain;
  for (size_t at = 0; at < wire.size();) {
    const size_t end = wire.find("\r\n", at);
    const size_t next = end == std::string::npos ? wire.size() : end + 2;
    plain += wire.compare(at, 1, ".") == 0 ? wire.substr(at + 1, next - at - 1)
                                           : wire.substr(at, next - at);
    at = next;
  }
  return plain;
}

// The problems a strict reader finds in `text`, read as a stored message (not as SMTP data).
std::string StrictProblems(const std::string& text, const TempDir& dir) {
  std::string out, err;
  const std::string expect = dir.WriteFile("nothing-expected", "");
  const int status =
      RunProcess({HONGYAN_TEST_PYTHON, std::string(HONGYAN_TEST_TOOLS) + "/strict_reader.py",
                  "--expect", expect},
                 text, out, err);
  EXPECT_EQ(status, 0) << err;
  return out;
}

// Every kind of message: the writer writes it into memory with no network component alive, and
// the bytes are the text the connection carries once the doubled dots are taken out; every line
// break in them is CR LF, and a strict reader finds nothing wrong with them as a stored message.
TEST_F(WriterTest, ThePlainMessageIsTheWireTextWithoutTheTransparency) {
  const std::string pathA = dir.WriteFile("a.pdf", FileA());
  const std::string pathB = dir.WriteFile("b.zip", kFileB);  // its uuencoded line begins with "."
  struct Case {
    const char* name;
    std::function<void()> build;
    bool stored;  // a message a strict reader takes as it is (stored header lines may not be)
  } cases[] = {
      {"MIME: attachments, dotted text parts, line breaks inside lines",
       [&] {
         msg.Body().Add(".hidden");
         msg.Body().Add("a\rb\n.c");
         TIdText::Create(msg.Parts(), TStringList{".", "." + std::string(99, 'y'),
                                                  "." + std::string(71, 'q'), "caf\xE9"});
         TIdText::Create(msg.Parts(), TStringList{".dot", "x\r"}).SetContentTransfer("7bit");
         TIdAttachment::Create(msg.Parts(), pathA);
         TIdAttachment::Create(msg.Parts(), pathB);
       },
       true},
      {"text parts only",
       [&] {
         TIdText::Create(msg.Parts(), TStringList{".a", ".."});
       },
       true},
      {"UU: a dotted uuencoded line",
       [&] {
         msg.SetEncoding(meUU);
         msg.Body().Add(".hidden");
         TIdAttachment::Create(msg.Parts(), pathA);
         TIdAttachment::Create(msg.Parts(), pathB);
       },
       true},
      {"UU in quoted-printable text",
       [&] {
         msg.SetEncoding(meUU);
         msg.Body().Add("caf\xE9");
         msg.Body().Add("." + std::string(80, 'z'));
         TIdAttachment::Create(msg.Parts(), pathB);
       },
       true},
      {"quoted-printable body",
       [&] {
         msg.Body().Add("caf\xE9");
         msg.Body().Add("." + std::string(80, 'w'));
       },
       true},
      {"stored lines",
       [&] {
         msg.SetNoEncode(true);
         msg.HeaderLines().Add("Subject: stored");
         msg.HeaderLines().Add(".");
         msg.Body().Add(".one");
       },
       false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    msg.ClearMessage();
    msg.SetDate(kFixedDate);
    msg.SetMsgId(kFixedMsgId);
    msg.From().SetText("a@b");
    msg.SetEncoding(meMIME);
    msg.SetNoEncode(false);
    c.build();
    ASSERT_EQ(TIdComponent::StackUserCount(), 0);
    TMemoryStream memory;
    TIdMessageWriter writer(memory);
    writer.WriteMessage(msg);
    EXPECT_EQ(TIdComponent::StackUserCount(), 0);
    EXPECT_EQ(TIdStack::Shared(), nullptr);
    const std::string plain(memory.Memory(), static_cast<size_t>(memory.Size()));
    EXPECT_NE(plain.find("\r\n."), std::string::npos) << "no dotted line to make transparent";
    for (size_t i = 0; i < plain.size(); ++i) {
      const bool bare = (plain[i] == '\r' && plain.compare(i, 2, "\r\n") != 0) ||
                        (plain[i] == '\n' && (i == 0 || plain[i - 1] != '\r'));
      EXPECT_FALSE(bare) << "a bare line end at " << i << "\n" << plain;
    }
    const std::string wire = Wire();
    ASSERT_EQ(failure, "");
    EXPECT_EQ(Unstuffed(wire), plain);
    if (c.stored) {
      EXPECT_EQ(StrictProblems(plain, dir), "");
    }
  }
}

// What the writer tells its events: each text and attachment as it begins, and the body as one
// phase that ends also when an attachment fails.
TEST_F(WriterTest, TheWriterTellsItsStepsAndEndsTheBodyAlsoOnFailure) {
  struct Recorder : TIdMessageWriterEvents {
    void WriterStatus(const std::string& text) override { steps.push_back(text); }
    void BodyBegins() override { steps.emplace_back("body begins"); }
    void BodyEnds() override { steps.emplace_back("body ends"); }
    std::vector<std::string> steps;
  } recorder;
  TIdText::Create(msg.Parts(), TStringList{"t"});
  TIdText::Create(msg.Parts(), TStringList{"u"});
  TIdAttachment::Create(msg.Parts(), dir.WriteFile("f.txt", "abc"));
  TIdAttachment::Create(msg.Parts(), dir.Path() + "/missing.txt");
  TMemoryStream memory;
  TIdMessageWriter writer(memory);
  writer.SetEvents(&recorder);
  EXPECT_THROW(writer.WriteMessage(msg), EIdFileOpenError);
  EXPECT_EQ(recorder.steps,
            (std::vector<std::string>{"body begins", "Encoding text", "Encoding text",
                                      "Encoding attachment", "Encoding attachment", "body ends"}));
  const std::string written(memory.Memory(), static_cast<size_t>(memory.Size()));
  EXPECT_NE(written.find("\r\n\r\nYWJj\r\n"), std::string::npos) << written;  // the first file
}

// A Message-ID the writer makes up names the host it is given ("localhost" without one); the
// connection's writer gives this machine's host name, as it always has.
TEST_F(WriterTest, AMadeUpMessageIdNamesTheHostTheWriterIsGiven) {
  msg.SetMsgId("");
  msg.From().SetText("a@[127.0.0.1]");  // a literal cannot stand in an identifier
  const auto messageId = [](const std::string& text) {
    const size_t at = text.find("\r\nMessage-ID: ") + 14;
    return text.substr(at, text.find("\r\n", at) - at);
  };
  for (const std::string& host : {std::string("relay-2.example"), std::string()}) {
    TMemoryStream memory;
    TIdMessageWriter writer(memory);
    writer.SetHostName(host);
    writer.WriteMessage(msg, true);
    const std::string id =
        messageId(std::string(memory.Memory(), static_cast<size_t>(memory.Size())));
    EXPECT_THAT(id, ::testing::EndsWith("@" + (host.empty() ? "localhost" : host) + ">"));
  }
  EXPECT_THAT(messageId(Wire()), ::testing::EndsWith("@" + TIdStack::LocalHostName() + ">"));
}

}  // namespace
