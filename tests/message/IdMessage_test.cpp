/*
 * Tests for TIdMessage: its initial state, how its encoding settings are linked, what ClearMessage
 * keeps, how attachments and text parts are named and counted, and the MIME boundary stack.
 * BuildHeaders turns a message into an ordered TIdHeaderList, and most tests compare that list
 * line by line. The MessageTest fixture fixes the date, the Message-ID and the time zone so that
 * those lines can be compared exactly. BuildHeaders also writes a generated multipart content type
 * back into the message, so tests that build more than once call ClearMessage between builds. The
 * last tests cover how values that would break a header line are refused, how a Message-ID is
 * made, and how TIdMessageStamp pins the Date and identifier while it lives.
 */
#include "message/IdMessage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "message/IdEMailAddress.h"
#include "message/IdHeaderList.h"
#include "platform/CodePage.h"
#include "support/ScopedTZ.h"

namespace {

using ::testing::EndsWith;
using ::testing::MatchesRegex;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

const std::string kBig5Zhongwen = "\xA4\xA4\xA4\xE5";  // 中文 in Big5
// The day plus the time of day as one TDateTime; under the fixture's zone it is written as
// kFixedDateLine.
const TDateTime kFixedDate = EncodeDate(2025, 12, 14) + EncodeTime(14, 7, 5, 0);
const std::string kFixedDateLine = "Date: Sun, 14 Dec 2025 14:07:05 +0800";
const std::string kFixedMsgId = "<fixed.1@b>";
const std::string kFixedIdLine = "Message-ID: " + kFixedMsgId;
// The line BuildHeaders writes when the parts are plain attachments only, with the boundary it
// uses for multipart/mixed.
const std::string kMixedType =
    "Content-Type: multipart/mixed; boundary=\"=_NextPart_2rfkjwxtsadvnqw3nerasdf\"";

// Copies the list into a vector so gtest can compare a whole header block and print the lines that
// differ.
std::vector<std::string> Lines(const TStringList& list) {
  return std::vector<std::string>(list.begin(), list.end());
}

// `count` lines of a header block from the first one that begins with `start`.
std::vector<std::string> LinesFrom(const std::vector<std::string>& lines, const std::string& start,
                                   std::ptrdiff_t count) {
  // rfind with position 0 only looks at the start of the line, so this is a prefix test.
  const auto first = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.rfind(start, 0) == 0;
  });
  // If no line matches, first is end and the result is empty; count is capped by the lines left,
  // so with 3 lines left and count 4 you get 3.
  return std::vector<std::string>(first, first + std::min(lines.end() - first, count));
}

// A message with a fixed date, in a fixed time zone (UTC+8) for the length of a test.
class MessageTest : public ::testing::Test {
 protected:
  // With both set, the Date and Message-ID lines are fixed; setting a date also turns
  // UseNowForDate off, which UseNowForDateFollowsDate starts from.
  void SetUp() override {
    msg.SetDate(kFixedDate);
    msg.SetMsgId(kFixedMsgId);
  }

  // Builds a new list on every call, so each call reflects the message as it is now.
  std::vector<std::string> Headers() { return Lines(*BuildHeaders(msg)); }

  TIdMessage msg;

 private:
  // As a member it is set in the fixture's constructor, before SetUp, so every date formatted in
  // the test uses this zone.
  ScopedTZ tz_{"CST-8"};  // UTC+8 for the length of a test
};

// Uses its own message, because the fixture's msg already has a date and an identifier.
TEST_F(MessageTest, NewMessageHasItsInitialValues) {
  TIdMessage fresh;
  EXPECT_EQ(fresh.AttachmentEncoding(), "MIME");
  EXPECT_EQ(fresh.Encoding(), meMIME);
  EXPECT_EQ(fresh.Priority(), mpNormal);
  EXPECT_TRUE(fresh.UseNowForDate());
  EXPECT_EQ(fresh.Date(), 0);
  EXPECT_EQ(fresh.Parts().Count(), 0);
  EXPECT_EQ(fresh.Body().Count(), 0);
  EXPECT_EQ(fresh.Recipients().Count(), 0);
  EXPECT_EQ(fresh.From().Text(), "");
  EXPECT_EQ(fresh.Subject(), "");
  EXPECT_EQ(fresh.ContentType(), "");
  EXPECT_FALSE(fresh.NoEncode());
  // An encoder entry exists from construction, before any attachment encoding is set.
  EXPECT_NE(fresh.Parts().EncoderEntry(), nullptr);
}

// The link runs one way: meUU gives "UUE" and meMIME gives "MIME", but setting "XXE" leaves
// Encoding at meMIME.
TEST_F(MessageTest, EncodingSetsAttachmentEncodingButNotTheOtherWay) {
  msg.SetEncoding(meUU);
  EXPECT_EQ(msg.AttachmentEncoding(), "UUE");
  msg.SetEncoding(meMIME);
  EXPECT_EQ(msg.AttachmentEncoding(), "MIME");
  msg.SetAttachmentEncoding("XXE");
  EXPECT_EQ(msg.Encoding(), meMIME);
  EXPECT_EQ(msg.AttachmentEncoding(), "XXE");
}

// A name with no encoder throws, and both the name and the encoder entry pointer stay as they
// were.
TEST_F(MessageTest, UnknownAttachmentEncodingFailsAndKeepsThePreviousOne) {
  TIdMessageEncoderInfo* before = msg.Parts().EncoderEntry();
  EXPECT_THAT([&] { msg.SetAttachmentEncoding("BASE64"); },
              ThrowsMessage<EIdException>(StrEq("Message encoder not found: BASE64")));
  EXPECT_EQ(msg.AttachmentEncoding(), "MIME");
  EXPECT_EQ(msg.Parts().EncoderEntry(), before);
}

// Setting true clears Date to 0; setting false with no date fills in the current time, checked
// only as not earlier than a Now() taken just before.
TEST_F(MessageTest, UseNowForDateFollowsDate) {
  EXPECT_FALSE(msg.UseNowForDate());
  msg.SetUseNowForDate(false);  // a date is set: nothing changes
  EXPECT_EQ(msg.Date(), kFixedDate);
  msg.SetUseNowForDate(true);
  EXPECT_EQ(msg.Date(), 0);
  const TDateTime before = Now();
  msg.SetUseNowForDate(false);  // no date: it becomes the current time
  EXPECT_GE(msg.Date(), before);
  EXPECT_FALSE(msg.UseNowForDate());
}

// Sets every field, then checks that ClearMessage keeps Encoding, AttachmentEncoding, NoEncode and
// the OnInitializeISO handler and resets everything else; with the date cleared, UseNowForDate
// becomes true.
TEST_F(MessageTest, ClearMessageEmptiesAllButEncodingSettings) {
  int calls = 0;
  msg.SetOnInitializeISO([&](TComponent*, TTransfer&, char&, std::string&) { ++calls; });
  msg.SetEncoding(meUU);
  msg.SetAttachmentEncoding("XXE");
  msg.SetNoEncode(true);
  msg.SetSubject("s");
  msg.From().SetText("a@b");
  msg.Sender().SetText("s@b");
  msg.ReceiptRecipient().SetText("r@b");
  msg.Recipients().SetAddressListText("c@d, e@f");
  msg.CCList().SetAddressListText("g@h");
  msg.BccList().SetAddressListText("i@j");
  msg.ReplyTo().SetAddressListText("k@l");
  msg.SetOrganization("o");
  msg.SetReferences("<r@x>");
  msg.NewsGroups().Add("comp.lang");
  msg.SetPriority(mpHighest);
  msg.SetContentType("text/html");
  msg.SetCharSet("Big5");
  msg.SetContentTransferEncoding("8bit");
  msg.SetContentDisposition("inline");
  msg.HeaderLines().Add("X-A: 1");
  msg.ExtraHeaders().Add("X-B: 2");
  msg.Body().Add("line");
  TIdAttachment::Create(msg.Parts(), "/tmp/a.pdf");
  TIdText::Create(msg.Parts(), TStringList{"t"});
  msg.BoundaryStack().PushBoundary("b");

  msg.ClearMessage();

  EXPECT_EQ(msg.Encoding(), meUU);
  EXPECT_EQ(msg.AttachmentEncoding(), "XXE");
  EXPECT_TRUE(msg.NoEncode());
  TTransfer transfer = bit8;
  char letter = 'B';
  std::string label;
  // Called only to see whether the handler survived the clear: exactly one call means it was kept.
  msg.AdjustHeaderCharset(transfer, letter, label);
  EXPECT_EQ(calls, 1);

  EXPECT_EQ(msg.Subject(), "");
  EXPECT_EQ(msg.From().Text(), "");
  EXPECT_EQ(msg.Sender().Text(), "");
  EXPECT_EQ(msg.ReceiptRecipient().Text(), "");
  EXPECT_EQ(msg.Recipients().Count() + msg.CCList().Count() + msg.BccList().Count() +
                msg.ReplyTo().Count(),
            0);
  EXPECT_EQ(msg.Organization(), "");
  EXPECT_EQ(msg.References(), "");
  EXPECT_EQ(msg.NewsGroups().Count(), 0);
  EXPECT_EQ(msg.Priority(), mpNormal);
  EXPECT_EQ(msg.ContentType(), "");
  EXPECT_EQ(msg.CharSet(), "");
  EXPECT_EQ(msg.ContentTransferEncoding(), "");
  EXPECT_EQ(msg.ContentDisposition(), "");
  EXPECT_EQ(msg.HeaderLines().Count() + msg.ExtraHeaders().Count() + msg.Body().Count(), 0);
  EXPECT_EQ(msg.Parts().Count(), 0);
  EXPECT_EQ(msg.BoundaryStack().CurrentBoundary(), "");
  EXPECT_TRUE(msg.UseNowForDate());
}

// BareFileName is the text after the last slash, converted from UTF-8 to the code page; a path
// ending in a slash gives an empty name.
TEST_F(MessageTest, AttachmentIsNamedByTheLastPathComponentInTheCodePage) {
  struct Case {
    std::string path;
    std::string bare;
  } cases[] = {
      {"/home/user/docs/a.pdf", "a.pdf"},
      {"a.pdf", "a.pdf"},
      {"rel/dir/b c.zip", "b c.zip"},
      {"/tmp/\xE5\xA0\xB1\xE5\x91\x8A.txt", "\xB3\xF8\xA7\x69.txt"},  // 報告.txt, UTF-8 -> Big5
      {"/tmp/dir/", ""},
  };
  for (const Case& c : cases) {
    TIdAttachment& a = TIdAttachment::Create(msg.Parts(), c.path);
    EXPECT_EQ(a.SourcePath(), c.path);
    EXPECT_EQ(a.BareFileName(), c.bare) << c.path;
    EXPECT_EQ(a.ContentType(), "");
    EXPECT_EQ(a.ContentTransfer(), "");
    EXPECT_EQ(a.Disposition(), "");
  }
  // Five cases, five parts: each Create adds its part to the collection.
  EXPECT_EQ(msg.Parts().Count(), 5);
}

// The setters write into PartHeaders, where lookup ignores case; setting an empty value removes
// the line, so FindHeader gives -1 and the other two lines stay in the order they were set.
TEST_F(MessageTest, PartContentSettingsLiveInItsHeaderLines) {
  TIdAttachment& a = TIdAttachment::Create(msg.Parts(), "/x/a.png");
  a.SetContentType("image/png");
  a.SetDisposition("inline");
  a.SetContentTransfer("base64");
  EXPECT_EQ(a.PartHeaders().ValueOf("content-type"), "image/png");
  EXPECT_EQ(a.Disposition(), "inline");
  a.SetContentType("");
  EXPECT_EQ(a.ContentType(), "");
  EXPECT_EQ(a.PartHeaders().FindHeader("Content-Type"), -1);
  EXPECT_EQ(Lines(a.PartHeaders()),
            (std::vector<std::string>{"Content-Disposition: inline",
                                      "Content-Transfer-Encoding: base64"}));
}

// Creating the base class throws before anything is added to Parts.
TEST_F(MessageTest, BasePartCannotBeMade) {
  EXPECT_THAT([&] { TIdMessagePart::Create(msg.Parts()); },
              ThrowsMessage<EIdMessageException>(
                  StrEq("TIdMessagePart can not be created.  Use descendant classes. ")));
  EXPECT_EQ(msg.Parts().Count(), 0);
}

// Three attachments count as attachments, but only the one with a non-empty Content-ID counts as
// related; an empty "Content-ID:" line does not.
TEST_F(MessageTest, RecountPartsCountsByKind) {
  TIdAttachment::Create(msg.Parts(), "/a");
  TIdAttachment& related = TIdAttachment::Create(msg.Parts(), "/b");
  related.ExtraHeaders().StoreValue("Content-ID", "<img1>");
  TIdAttachment& emptyId = TIdAttachment::Create(msg.Parts(), "/c");
  emptyId.ExtraHeaders().Add("Content-ID:");
  TIdText& text = TIdText::Create(msg.Parts(), TStringList{"one", "two"});
  EXPECT_EQ(Lines(text.TextLines()), (std::vector<std::string>{"one", "two"}));
  // Counts change only on recounting.
  EXPECT_EQ(msg.Parts().AttachmentTotal(), 0);
  msg.Parts().RecountParts();
  EXPECT_EQ(msg.Parts().AttachmentTotal(), 3);
  EXPECT_EQ(msg.Parts().RelatedPartTotal(), 1);
  EXPECT_EQ(msg.Parts().TextPartTotal(), 1);
}

// The parameter name is matched without case, quotes are dropped, an unclosed quote is still read,
// and the result is upper-cased, so "abc" gives "ABC"; without a boundary parameter the result is
// empty.
TEST(MIMEBoundary, BoundaryFromContentType) {
  struct Case {
    const char* value;
    const char* boundary;
  } cases[] = {
      {"multipart/mixed; boundary=\"abc\"", "ABC"},
      {"multipart/mixed; Boundary=xyz", "XYZ"},
      {"multipart/mixed; boundary=\"open", "OPEN"},
      {"text/plain", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TIdMIMEBoundary::BoundaryFromContentType(c.value), c.boundary) << c.value;
  }
}

// An empty push is ignored. Pushing the current boundary again in any case ("TWO" after "two")
// sets NewBoundary instead of pushing, so Count stays 2.
TEST(MIMEBoundary, PushAndPop) {
  TIdMIMEBoundary stack;
  stack.PushBoundary("");
  EXPECT_EQ(stack.Count(), 0);
  stack.PushBoundary("one");
  stack.PushBoundary("two");
  EXPECT_EQ(stack.CurrentBoundary(), "two");
  EXPECT_FALSE(stack.NewBoundary());
  stack.PushBoundary("TWO");  // the current one again: flagged, not pushed
  EXPECT_TRUE(stack.NewBoundary());
  EXPECT_EQ(stack.Count(), 2);
  stack.PopBoundary();
  EXPECT_EQ(stack.CurrentBoundary(), "one");
  stack.Clear();
  EXPECT_EQ(stack.CurrentBoundary(), "");
}

// ---------------------------------------------------------------------------------------------
// Header generation

TEST_F(MessageTest, PlainMessageHeadersInTheirOrder) {
  // A non-ASCII subject becomes a B-encoded word labelled Big5. Normal priority is written as
  // X-Priority 3.
  msg.From().SetText("a@b");
  msg.Recipients().SetAddressListText("c@d");
  msg.SetSubject(kBig5Zhongwen);
  EXPECT_EQ(Headers(), (std::vector<std::string>{
                           "From: a@b",
                           "Subject: =?Big5?B?pKSk5Q==?=",
                           "To: c@d",
                           kFixedDateLine,
                           kFixedIdLine,
                           "X-Priority: 3",
                           "X-Library: Hongyan 1.0",
                       }));
}

// Stored HeaderLines come first, and the set Subject replaces the stored "Subject: old" in place.
// Extra headers come last and are kept even when duplicated. An attachment brings the
// multipart/mixed type and MIME-Version.
TEST_F(MessageTest, AllHeadersInTheirOrder) {
  msg.HeaderLines().Add("Subject: old");
  msg.HeaderLines().Add("X-Custom: 1");
  msg.From().SetText("John Smith <a@b>");
  msg.SetSubject("Hello");
  msg.Recipients().SetAddressListText("c@d, e@f");
  msg.CCList().SetAddressListText("g@h");
  // The Bcc list is set but no Bcc line is expected in the block.
  msg.BccList().SetAddressListText("secret@x");
  msg.NewsGroups().Add("comp.a");
  msg.NewsGroups().Add("b c");
  msg.SetContentTransferEncoding("7bit");
  msg.Sender().SetText("s@b");
  msg.ReplyTo().SetAddressListText("r@b");
  msg.SetOrganization("Org");
  msg.ReceiptRecipient().SetText("n@b");
  msg.SetReferences("<1@x>");
  msg.SetPriority(mpLowest);
  msg.ExtraHeaders().Add("X-Mailer: test");
  msg.ExtraHeaders().Add("Subject: x");
  TIdAttachment::Create(msg.Parts(), "/tmp/a.pdf");
  EXPECT_EQ(Headers(), (std::vector<std::string>{
                           "Subject: Hello",
                           "X-Custom: 1",
                           "From: \"John Smith\" <a@b>",
                           "To: c@d, e@f",
                           "Cc: g@h",
                           "Newsgroups: comp.a,\"b c\"",
                           kMixedType,
                           "MIME-Version: 1.0",
                           "Content-Transfer-Encoding: 7bit",
                           "Sender: s@b",
                           "Reply-To: r@b",
                           "Organization: Org",
                           "Disposition-Notification-To: n@b",
                           "References: <1@x>",
                           kFixedDateLine,
                           kFixedIdLine,
                           "X-Priority: 5",
                           "X-Library: Hongyan 1.0",
                           "X-Mailer: test",
                           "Subject: x",
                       }));
  // The generated content type is stored back into the message, which is why tests that build
  // again call ClearMessage first.
  EXPECT_EQ(msg.ContentType(), "multipart/mixed; boundary=\"=_NextPart_2rfkjwxtsadvnqw3nerasdf\"");
}

// The array is indexed by the enum value itself, so mpHighest through mpLowest must give "1"
// through "5". The non-ASCII display name is encoded and the address stays plain.
TEST_F(MessageTest, DisplayNamesAndPriorities) {
  msg.From().SetName(kBig5Zhongwen);
  msg.From().SetAddress("a@b");
  const std::string priorities[] = {"1", "2", "3", "4", "5"};
  for (int p = mpHighest; p <= mpLowest; ++p) {
    msg.SetPriority(static_cast<TIdMessagePriority>(p));
    std::unique_ptr<TIdHeaderList> h = BuildHeaders(msg);
    EXPECT_EQ(h->ValueOf("X-Priority"), priorities[p]);
    EXPECT_EQ(h->ValueOf("From"), "=?Big5?B?pKSk5Q==?= <a@b>");
  }
}

// Parts override the owner's "html" type: attachments alone give mixed; an attachment with a
// Content-ID gives related, with type multipart/alternative and another boundary; text parts alone
// give alternative.
TEST_F(MessageTest, ContentTypeByParts) {
  struct Case {
    const char* name;
    int attachments;
    bool related;
    int texts;
    std::string contentType;
  } cases[] = {
      {"attachment", 1, false, 0, kMixedType},
      {"related", 1, true, 0,
       "Content-Type: multipart/related; type=\"multipart/alternative\"; "
       "boundary=\"=_NextPart_2relrfksadvnqjwxtw3nerasdf\""},
      {"text parts", 0, false, 2,
       "Content-Type: multipart/alternative; boundary=\"=_NextPart_2rfkjwxtsadvnqw3nerasdf\""},
  };
  for (const Case& c : cases) {
    // Clears the parts and the generated type left by the previous case.
    msg.ClearMessage();
    msg.SetContentType("html");
    for (int i = 0; i < c.attachments; ++i) {
      TIdAttachment& a = TIdAttachment::Create(msg.Parts(), "/f");
      if (c.related) a.ExtraHeaders().StoreValue("Content-ID", "<x>");
    }
    for (int i = 0; i < c.texts; ++i) TIdText::Create(msg.Parts());
    // Takes the Content-Type line and the line after it, which must be MIME-Version.
    EXPECT_EQ(LinesFrom(Headers(), "Content-Type", 2),
              (std::vector<std::string>{c.contentType, "MIME-Version: 1.0"}))
        << c.name;
  }
  // Without parts an owner's content type is written unchanged, without MIME-Version.
  msg.ClearMessage();
  msg.SetContentType("html");
  std::unique_ptr<TIdHeaderList> h = BuildHeaders(msg);
  EXPECT_EQ(h->ValueOf("Content-Type"), "html");
  EXPECT_EQ(h->FindHeader("MIME-Version"), -1);
}

// A charset is added as a fold: ";" then CR LF, a tab and charset="Big5". The list splits the fold
// into separate lines, and the folded value is stored back into ContentType.
TEST_F(MessageTest, CharSetExtendsTheContentType) {
  msg.SetCharSet("Big5");
  msg.SetContentType("text/plain");
  EXPECT_EQ(LinesFrom(Headers(), "Content-Type", 3),
            (std::vector<std::string>{"Content-Type: text/plain;", "\tcharset=\"Big5\"",
                                      kFixedDateLine}));
  EXPECT_EQ(msg.ContentType(), "text/plain;\r\n\tcharset=\"Big5\"");

  // With the owner's type empty, the attachment makes the type multipart again; the boundary gets
  // its own continuation line starting with a space, before the charset line.
  msg.SetContentType("");
  TIdAttachment::Create(msg.Parts(), "/f");
  EXPECT_EQ(LinesFrom(Headers(), "Content-Type", 4),
            (std::vector<std::string>{"Content-Type: multipart/mixed;",
                                      " boundary=\"=_NextPart_2rfkjwxtsadvnqw3nerasdf\";",
                                      "\tcharset=\"Big5\"", "MIME-Version: 1.0"}));
}

// In UU mode no MIME line is written, even with a content type, a transfer encoding and an
// attachment set; a text part makes BuildHeaders throw.
TEST_F(MessageTest, UUModeHasNoMimeHeadersAndRefusesTextParts) {
  msg.SetEncoding(meUU);
  msg.SetContentType("text/plain");
  msg.SetContentTransferEncoding("7bit");
  TIdAttachment::Create(msg.Parts(), "/f");
  std::unique_ptr<TIdHeaderList> h = BuildHeaders(msg);
  EXPECT_EQ(h->FindHeader("Content-Type"), -1);
  EXPECT_EQ(h->FindHeader("MIME-Version"), -1);
  EXPECT_EQ(h->FindHeader("Content-Transfer-Encoding"), -1);

  TIdText::Create(msg.Parts());
  EXPECT_THAT([&] { BuildHeaders(msg); },
              ThrowsMessage<EIdMessageException>(
                  StrEq("Invalid Encoding. UU only allows Body and Attachments")));
}

// The handler receives the message as sender with 'B' and "Big5" proposed, and may replace both.
// With 'Q' and "X-Test" only the non-ASCII word is encoded, the byte 0xE9 becomes =E9, and "ok"
// stays plain.
TEST_F(MessageTest, OnInitializeISOChoosesTheEncodedWords) {
  msg.SetOnInitializeISO([this](TComponent* sender, TTransfer&, char& letter, std::string& label) {
    EXPECT_EQ(sender, &msg);
    EXPECT_EQ(letter, 'B');
    EXPECT_EQ(label, "Big5");
    letter = 'Q';
    label = "X-Test";
  });
  msg.SetSubject("caf\xE9 ok");
  EXPECT_EQ(BuildHeaders(msg)->ValueOf("Subject"), "=?X-Test?Q?caf=E9?= ok");
}

// Groups are joined by commas; a group holding a quote or a comma is quoted with inner quotes
// doubled, and a single empty group becomes "".
TEST_F(MessageTest, NewsGroupsCommaText) {
  struct Case {
    std::vector<std::string> groups;
    std::string value;
  } cases[] = {
      {{"a.b", "c.d"}, "a.b,c.d"},
      {{"x\"y", "p,q"}, R"("x""y","p,q")"},
      {{""}, "\"\""},
  };
  for (const Case& c : cases) {
    msg.NewsGroups().Clear();
    for (const std::string& g : c.groups) msg.NewsGroups().Add(g);
    EXPECT_EQ(BuildHeaders(msg)->ValueOf("Newsgroups"), c.value);
  }
}

// With Date 0 the time of the call is written; only the zone suffix and the year are checked,
// because the seconds may change.
TEST_F(MessageTest, DateOfTheCallWhenNoneIsSet) {
  msg.SetDate(0);
  const std::string value = BuildHeaders(msg)->ValueOf("Date");
  // The day and zone of now; the clock may pass a second meanwhile.
  EXPECT_EQ(value.substr(value.size() - 5), "+0800");
  // substr(6) drops "Date: ", leaving the fixed value, which the current time must not match.
  EXPECT_NE(value, kFixedDateLine.substr(6));
  int year = 0, month = 0, day = 0;
  DecodeDate(Now(), year, month, day);
  EXPECT_NE(value.find(" " + std::to_string(year) + " "), std::string::npos) << value;
}

// A value that could end its header line and start another is refused, naming the header; the
// message is left as it was and no list is made.
TEST_F(MessageTest, LineBreaksThatWouldAddAHeaderAreRefused) {
  // Each case injects a CR or LF in one place; header is the name that the error message must
  // give.
  const std::string evil = "Hi\r\nBcc: x@y";
  struct Case {
    const char* header;
    std::function<void(TIdMessage&)> set;
  } cases[] = {
      {"Subject", [&](TIdMessage& m) { m.SetSubject(evil); }},
      {"Subject", [&](TIdMessage& m) { m.SetSubject("Hi\nBcc: x@y"); }},
      {"Subject", [&](TIdMessage& m) { m.SetSubject("Hi\rBcc: x@y"); }},
      {"Organization", [&](TIdMessage& m) { m.SetOrganization(evil); }},
      {"References", [&](TIdMessage& m) { m.SetReferences(evil); }},
      {"Newsgroups", [&](TIdMessage& m) { m.NewsGroups().Add(evil); }},
      {"From", [&](TIdMessage& m) { m.From().SetName(evil); }},
      {"To", [&](TIdMessage& m) { m.Recipients().Add()->SetAddress("a@b\r\nBcc: x@y"); }},
      {"Cc", [&](TIdMessage& m) { m.CCList().Add()->SetName(evil); }},
      {"Reply-To", [&](TIdMessage& m) { m.ReplyTo().Add()->SetName(evil); }},
      {"Sender", [&](TIdMessage& m) { m.Sender().SetAddress(evil); }},
      {"Content-Type", [&](TIdMessage& m) { m.SetContentType("text/plain\r\nBcc: x@y"); }},
      {"Content-Type", [&](TIdMessage& m) { m.SetCharSet("Big5\"\r\nBcc: x@y"); }},
      {"Content-Transfer-Encoding", [&](TIdMessage& m) { m.SetContentTransferEncoding(evil); }},
      {"X-Extra", [&](TIdMessage& m) { m.ExtraHeaders().Add("X-Extra: a\r\nBcc: x@y"); }},

      {"X-Fold", [&](TIdMessage& m) { m.ExtraHeaders().Add("X-Fold: a\r\n \r\nBcc: x@y"); }},
      // A fold whose continuation is blank would be an empty line on the wire.
      {"X-Fold", [&](TIdMessage& m) { m.ExtraHeaders().Add("X-Fold: a\r\n\t\r\n b"); }},
      {"X-Stored", [&](TIdMessage& m) { m.HeaderLines().Add("X-Stored: a\r\n "); }},
      // The header lines of a part are written into the body as they stand.
      {"X-Part", [&](TIdMessage& m) { m.Parts().Items(0)->ExtraHeaders().Add("X-Part: a\nb"); }},
      {"Content-Disposition",
       [&](TIdMessage& m) { m.Parts().Items(0)->PartHeaders().Add("Content-Disposition: a\rb"); }},
  };
  // Each case starts clean with one attachment, so Parts().Items(0) exists for the part cases.
  for (const Case& c : cases) {
    msg.ClearMessage();
    msg.SetDate(kFixedDate);
    TIdAttachment::Create(msg.Parts(), "/f");
    c.set(msg);
    EXPECT_THAT([&] { BuildHeaders(msg); },
                ThrowsMessage<EIdMessageException>(
                    StrEq(std::string("Line break in the value of header \"") + c.header + "\"")))
        << c.header;
    // No multipart type was stored, so the check throws before the generated type is written back.
    EXPECT_EQ(msg.ContentType().find("multipart"), std::string::npos) << c.header;
  }
  // A blank line would end the header block early.
  for (const char* blank : {"", " ", "\t"}) {
    // An empty or whitespace-only extra line gets its own error, not the line-break error.
    msg.ClearMessage();
    msg.ExtraHeaders().Add(blank);
    EXPECT_THAT([&] { BuildHeaders(msg); },
                ThrowsMessage<EIdMessageException>(StrEq("Blank line among the header lines")))
        << "blank line \"" << blank << "\"";
  }
}

// ValueOf unfolds the folded subject to "Hello world", while the extra line stays as written in
// the last slot of the list.
TEST_F(MessageTest, FoldsPassAndControlBytesInFileNamesAreRefused) {
  // A fold made by the caller (CR LF and a space or tab) is a legitimate continuation.
  msg.SetSubject("Hello\r\n world");
  msg.ExtraHeaders().Add("X-Long: a,\r\n\tb");
  std::unique_ptr<TIdHeaderList> h = BuildHeaders(msg);
  EXPECT_EQ(h->ValueOf("Subject"), "Hello world");
  EXPECT_EQ(h->Strings(h->Count() - 1), "X-Long: a,\r\n\tb");

  // An attachment file name with a control byte is refused before anything is built.
  TIdAttachment& a = TIdAttachment::Create(msg.Parts(), "/tmp/a\r\nb.txt");
  // The name keeps the CR LF; the check comes at build time and shows each control byte as '?' in
  // the message.
  EXPECT_EQ(a.BareFileName(), "a\r\nb.txt");
  EXPECT_THAT([&] { BuildHeaders(msg); },
              ThrowsMessage<EIdMessageException>(
                  StrEq("Control character in attachment file name \"a??b.txt\"")));
  // Nothing was written back, so the content type is still empty.
  EXPECT_EQ(msg.ContentType(), "");
}

}  // namespace

namespace {

// The Message-ID line: the message's own when set; else a new one, unique, in the sender's domain
// (the host name the caller hands in when the sender has none that fits, "localhost" when that
// does not fit either); none made when the stored or extra header lines carry one.
TEST(MessageId, MadeUniqueInTheSendersDomainUnlessTheMessageCarriesOne) {
  // Where domain is empty, both builds must give expected; otherwise each build must make a new
  // identifier in that domain. An address literal falls back to the host name, a host name with a
  // line break or a blank falls back to "localhost", and a sender's domain is used before the host
  // name.
  static const std::string host = "writer-7.example.net";
  struct Case {
    const char* name;
    std::string from, msgId, headerLine, extraLine;
    std::string domain;    // of a made identifier; empty: none is made
    std::string expected;  // the one value when none is made
    std::string hostName = host;
  } cases[] = {
      {"sender's domain", "a@example.org", "", "", "", "example.org", ""},
      {"no sender", "", "", "", "", host, ""},
      {"an address literal", "a@[127.0.0.1]", "", "", "", host, ""},
      {"set on the message", "a@example.org", "<mine@x>", "", "", "", "<mine@x>"},
      {"a stored line", "a@example.org", "", "Message-ID: <stored@x>", "", "", "<stored@x>"},
      {"an extra line", "a@example.org", "", "", "Message-Id: <extra@x>", "", "<extra@x>"},
      {"no host name given", "", "", "", "", "localhost", "", ""},
      {"a host name that would break the line", "", "", "", "", "localhost", "",
       "h.example\r\nBcc: x@y"},
      {"a host name with a blank", "a@[::1]", "", "", "", "localhost", "", "my host"},
      {"the sender's domain before the host name", "a@example.org", "", "", "", "example.org", "",
       "other.example"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> values;
    // Two new messages per case: made identifiers must differ between them, while carried ones
    // must be equal.
    for (int i = 0; i < 2; ++i) {
      TIdMessage msg;
      msg.From().SetText(c.from);
      msg.SetMsgId(c.msgId);
      if (!c.headerLine.empty()) msg.HeaderLines().Add(c.headerLine);
      if (!c.extraLine.empty()) msg.ExtraHeaders().Add(c.extraLine);
      const std::unique_ptr<TIdHeaderList> h = BuildHeaders(msg, false, c.hostName);
      int count = 0;
      // Names are compared upper-cased, so an extra "Message-Id" line counts too; exactly one
      // means no identifier was made next to a carried one.
      for (int k = 0; k < h->Count(); ++k) count += h->HeaderNameAt(k) == "MESSAGE-ID" ? 1 : 0;
      EXPECT_EQ(count, 1) << c.name;
      values.push_back(h->ValueOf("Message-ID"));
    }
    if (c.domain.empty()) {
      EXPECT_EQ(values[0], c.expected) << c.name;
      EXPECT_EQ(values[1], c.expected) << c.name;
      continue;
    }
    for (const std::string& value : values) {
      // Longer than the domain plus 3 leaves room for '<', '@', '>' and at least one character
      // before '@'.
      ASSERT_GT(value.size(), c.domain.size() + 3) << c.name;
      EXPECT_EQ(value.front(), '<') << value;
      EXPECT_EQ(value.substr(value.size() - c.domain.size() - 2), "@" + c.domain + ">") << value;
      EXPECT_EQ(value.find_first_of(" \t\r\n\"()"), std::string::npos) << value;
      // Time, process and random number in fixed widths: every made identifier is as long as
      // the next, so a message counted before it is sent keeps its size.
      EXPECT_THAT(value.substr(1, value.find('@') - 1),
                  MatchesRegex("[0-9a-f]{16}\\.[0-9a-f]{8}\\.[0-9a-f]{16}"));
    }
    // Two builds within moments still differ.
    EXPECT_NE(values[0], values[1]) << c.name;
  }
}

// While a stamp lives, every writing of the message carries the same Date and Message-ID; after
// it, the message is as before and its next writing gets a new identifier. What the message sets
// itself is left alone.
TEST(MessageStamp, HoldsDateAndIdentifierForOneSendOnly) {
  // Inside the scope the stamp turns UseNowForDate off and keeps one identifier. After it, MsgId
  // is empty again and the next build makes a new identifier.
  TIdMessage msg;
  msg.From().SetText("a@example.org");
  const auto header = [&msg](const char* name) { return BuildHeaders(msg)->ValueOf(name); };
  std::string stampedId;
  {
    const TIdMessageStamp stamp(msg, "stamp.example");
    EXPECT_FALSE(msg.UseNowForDate());
    stampedId = header("Message-ID");
    const std::string date = header("Date");
    // More than a second, so an unpinned Date would change its seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(header("Date"), date);
    EXPECT_EQ(header("Message-ID"), stampedId);
  }
  EXPECT_TRUE(msg.UseNowForDate());
  EXPECT_EQ(msg.MsgId(), "");
  EXPECT_NE(header("Message-ID"), stampedId);

  // The zone is set only here, because the first scope compares dates only with each other.
  const ScopedTZ tz("CST-8");
  msg.SetDate(kFixedDate);
  msg.HeaderLines().Add("Message-ID: <stored@x>");
  {
    const TIdMessageStamp stamp(msg, "stamp.example");
    // A stored Message-ID line keeps the stamp from setting MsgId, and the stored value is
    // written.
    EXPECT_EQ(msg.MsgId(), "");
    EXPECT_EQ(header("Message-ID"), "<stored@x>");
  }
  EXPECT_FALSE(msg.UseNowForDate());
  // The message's own date survives the stamp, and UseNowForDate stays off.
  EXPECT_EQ("Date: " + header("Date"), kFixedDateLine);
}

// The stamp names the machine it is given (the sender has no domain here), and that identifier is
// the one every writing carries while the stamp lives, whatever host name the writing is given.
TEST(MessageStamp, MakesItsIdentifierWithTheHostNameItIsGiven) {
  TIdMessage msg;
  // The sender is empty, so the stamp makes the identifier from the host name it is given, at
  // construction.
  const TIdMessageStamp stamp(msg, "stamp.example");
  EXPECT_THAT(msg.MsgId(), EndsWith("@stamp.example>"));
  // A build given another host name still writes the stamp's identifier.
  EXPECT_EQ(BuildHeaders(msg, false, "other.example")->ValueOf("Message-ID"), msg.MsgId());
}

}  // namespace
