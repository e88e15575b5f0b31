// Replies of text protocols: the record, reading multi-line replies off a connection, and the
// check against accepted codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "net/IdRFCReply.h"
#include "net/IdTCPClient.h"
#include "support/ExceptionMatchers.h"
#include "support/ScriptedPeer.h"

namespace {

using ::testing::AllOf;
using ::testing::Throws;

// Turns a reply's text into a vector so gtest can compare it with a brace list and print both
// sides when they differ.
std::vector<std::string> Lines(const TStringList& list) { return list.Lines(); }

// Setting either code updates the other, with two exceptions. A number of 0 leaves the text as it
// was, and so does an empty text for the number. Trace: 250 gives "250", then 0 keeps "250", then
// "354" gives 354, then "abc" is no number and gives 0.
TEST(RFCReply, CodeSettersKeepNumberAndTextInStep) {
  TIdRFCReply reply;
  reply.SetNumericCode(250);
  EXPECT_EQ(reply.TextCode(), "250");
  reply.SetNumericCode(0);  // 0 leaves the text alone
  EXPECT_EQ(reply.TextCode(), "250");
  reply.SetTextCode("354");
  EXPECT_EQ(reply.NumericCode(), 354);
  reply.SetTextCode("abc");
  EXPECT_EQ(reply.NumericCode(), 0);
  reply.SetNumericCode(7);
  reply.SetTextCode("");  // an empty text leaves the number alone
  EXPECT_EQ(reply.NumericCode(), 7);
}

// Assign replaces the target's text ("old" is gone) with the parsed lines and copies both codes.
// Assigning between a reply and a plain string list fails with EConvertError in either direction.
TEST(RFCReply, AssignCopiesAReplyAndRefusesOtherClasses) {
  TIdRFCReply source;
  source.ParseReplyLines(TStringList{"550-no", "550 such user"});
  TIdRFCReply copy;
  copy.Text().Add("old");
  copy.Assign(source);
  EXPECT_EQ(copy.NumericCode(), 550);
  EXPECT_EQ(copy.TextCode(), "550");
  EXPECT_EQ(Lines(copy.Text()), (std::vector<std::string>{"no", "such user"}));
  TStringList other;
  EXPECT_THROW(other.Assign(source), EConvertError);
  EXPECT_THROW(copy.Assign(other), EConvertError);
}

// One scripted reply with the numeric code, text code and text lines it should parse to.
struct ReplyCase {
  const char* name;
  std::string sent;
  int numericCode;
  std::string textCode;
  std::vector<std::string> text;
};

// Each case sends one reply and then "554 next". The second AwaitReply proves the first stopped at
// its own last line. The first four characters of a line are the code slot even when they are no
// code. So "other text" keeps "r text", and "hello" gives the text code "hell", the number 0 and
// the text "o". The end marker "25A" closes a reply opened by "25a", but "25a" is no number, so
// the numeric code is 0.
TEST(ReadReply, ParsesCodesAndLinesAsSent) {
  const std::vector<ReplyCase> cases = {
      {"single line", "220 ready\r\n", 220, "220", {"ready"}},
      {"multi-line",
       "250-first\r\n250-second\r\n250 last\r\n",
       250,
       "250",
       {"first", "second", "last"}},
      {"a line without a code inside",
       "250-first\r\nother text\r\n250 last\r\n",
       250,
       "250",
       {"first", "r text", "last"}},
      {"bare last code", "250-first\r\n250 \r\n", 250, "250", {"first", ""}},
      {"blank lines and spaces before", "\r\n\r\n   220 hi there\r\n", 220, "220", {"hi there"}},
      {"blank lines inside are skipped", "250-a\r\n\r\n250 b\r\n", 250, "250", {"a", "b"}},
      {"end marker without regard to case", "25a-x\r\n25A y\r\n", 0, "25a", {"x", "y"}},
      {"no code", "hello\r\n", 0, "hell", {"o"}},
      {"code alone", "354\r\n", 354, "354", {""}},
      {"short continuation ends the reply", "250-a\r\nok\r\n", 250, "250", {"a", ""}},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.Send(c.sent + "554 next\r\n");
    TIdTCPClient client;
    OpenOn(client, peer);
    // The returned code is cast to int16_t here so that the comparison is made in int16_t.
    EXPECT_EQ(client.AwaitReply(), static_cast<int16_t>(c.numericCode));
    EXPECT_EQ(client.LastReply().NumericCode(), c.numericCode);
    EXPECT_EQ(client.LastReply().TextCode(), c.textCode);
    EXPECT_EQ(Lines(client.LastReply().Text()), c.text);
    // The reply was read completely: the next one starts on a clean line.
    EXPECT_EQ(client.AwaitReply({554}), 554);
  }
}

// A code outside the accepted set raises EIdProtocolReplyError carrying the code, with the message
// being the text lines each ended by CRLF. A reply with no code raises with code 0 and the text
// left after the four-character slot ("o").
TEST(AwaitReply, CodeOutsideTheAcceptedSetRaisesWithTheReplyText) {
  struct Case {
    const char* name;
    std::string sent;
    TIdReplyCodes accepted;
    int replyCode;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"rejected", "550 no such user\r\n", {250, 251}, 550, "no such user\r\n"},
      {"multi-line rejection", "554-one\r\n554 two\r\n", {250}, 554, "one\r\ntwo\r\n"},
      {"no code", "hello\r\n", {220}, 0, "o\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.Send(c.sent);
    TIdTCPClient client;
    OpenOn(client, peer);
    EXPECT_THAT(
        [&] { client.AwaitReply(c.accepted); },
        Throws<EIdProtocolReplyError>(AllOf(ReplyCodeIs(c.replyCode), MessageIs(c.message))));
    // The rejected reply stays in LastReply even though AwaitReply threw.
    EXPECT_EQ(client.LastReply().NumericCode(), c.replyCode);  // the rejected reply is kept
  }
}

// The peer answers each command line in turn. With no codes, an empty TIdReplyCodes or empty
// braces, any code is accepted, so only "421" against 250 throws. peer.Lines shows every command
// was written in order, including the rejected one.
TEST(IssueCommand, WritesTheLineThenChecksTheReply) {
  ScriptedPeer peer;
  peer.ExpectLine()
      .Send("500 what\r\n")
      .ExpectLine()
      .Send("250 ok\r\n")
      .ExpectLine()
      .Send("251 fwd\r\n")
      .ExpectLine()
      .Send("252 maybe\r\n")
      .ExpectLine()
      .Send("421 closing\r\n")
      .ExpectLine()
      .Send("503 order\r\n");
  TIdTCPClient client;
  OpenOn(client, peer);
  EXPECT_EQ(client.IssueCommand("NOOP"), 500);  // any code never raises
  EXPECT_EQ(client.IssueCommand("RSET", 250), 250);
  EXPECT_EQ(client.IssueCommand("RCPT TO:<a@b>", {250, 251}), 251);
  EXPECT_EQ(client.IssueCommand("VRFY x", TIdReplyCodes{}), 252);
  // The peer answers "421 closing" here, which is not 250.
  EXPECT_THROW(client.IssueCommand("MAIL FROM:<a@b>", 250), EIdProtocolReplyError);
  EXPECT_EQ(client.IssueCommand("DATA", {}), 503);  // empty braces: any code, as an empty set
  EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"NOOP", "RSET", "RCPT TO:<a@b>", "VRFY x",
                                                    "MAIL FROM:<a@b>", "DATA"}));
}

// The peer sends one whole reply and the first line of a second, then closes. The half-read reply
// must not replace the complete one.
TEST(AwaitReply, ConnectionFailureInsideAReplyKeepsThePreviousReply) {
  ScriptedPeer peer;
  peer.Send("220 hello\r\n250-first\r\n").Close();
  TIdTCPClient client;
  OpenOn(client, peer);
  EXPECT_EQ(client.AwaitReply({220}), 220);
  EXPECT_THROW(client.AwaitReply(), EIdConnClosedGracefully);
  EXPECT_EQ(client.LastReply().NumericCode(), 220);
  EXPECT_EQ(Lines(client.LastReply().Text()), std::vector<std::string>{"hello"});
}

// The peer waits for a cue, so the 30 ms read time-out runs out first. After Cue, the read
// time-out is 0 and the maximum line length is 100, so the 300-character line raises
// EIdReadLnMaxLineLengthExceeded.
TEST(AwaitReply, SilentServerRaisesReadTimeoutAndOverLongLineRaises) {
  ScriptedPeer peer;
  peer.WaitCue().Send(std::string(300, 'x') + "\r\n");
  TIdTCPClient client;
  client.SetReadTimeout(30);
  OpenOn(client, peer);
  EXPECT_THROW(client.AwaitReply(), EIdReadTimeout);
  peer.Cue();
  client.SetReadTimeout(0);
  client.SetMaxLineLength(100);
  EXPECT_THROW(client.AwaitReply(), EIdReadLnMaxLineLengthExceeded);
}

// A last line is one whose fourth character is a space or nothing. When its code differs from the
// first line's, the reply ends there as malformed, whatever set is accepted.
TEST(AwaitReply, ALastLineWithAnotherCodeEndsTheReplyAsMalformed) {
  // No time-out anywhere: the reply must end at its last line, not wait for one with its own code.
  struct Case {
    const char* name;
    std::string sent;
    TIdReplyCodes accepted;
    std::string reason;
    std::vector<std::string> text;
  };
  const std::vector<Case> cases = {
      {"554 after 250, any code accepted",
       "250-x\r\n554 y\r\n",
       {},
       "The reply's last line has the code 554, its first 250: \"554 y\"",
       {"x", "y"}},
      {"554 after 250, 250 accepted",
       "250-x\r\n554 y\r\n",
       {250},
       "The reply's last line has the code 554, its first 250: \"554 y\"",
       {"x", "y"}},
      {"another code where a continuation was due",
       "250-first\r\n251 other\r\n",
       {250},
       "The reply's last line has the code 251, its first 250: \"251 other\"",
       {"first", "other"}},
      {"a bare code",
       "250-x\r\n421\r\n",
       {250},
       "The reply's last line has the code 421, its first 250: \"421\"",
       {"x", ""}},
  };
  // "221 next" follows each reply. With a read time-out of 0, a client that kept looking for a
  // matching code would block on the silence after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    // The server then falls silent: a client that read on past the last line would wait for ever.
    peer.Send(c.sent + "221 next\r\n");
    TIdTCPClient client;
    client.SetReadTimeout(0);
    OpenOn(client, peer);
    try {
      client.AwaitReply(c.accepted);
      ADD_FAILURE() << "a reply at odds with itself was taken";
    } catch (const EIdMalformedReply& e) {
      EXPECT_EQ(e.Reason(), c.reason);
      // A malformed reply carries code 0, not either code seen in it.
      EXPECT_EQ(e.ReplyCode(), 0);
      // The message names the code too, for those who show only the message.
      EXPECT_THAT(e.Message(), ::testing::StartsWith("Reply code " + c.reason.substr(35, 3)));
    }
    EXPECT_EQ(Lines(client.LastReply().Text()), c.text);
    // The reply was read to its last line and no further.
    EXPECT_EQ(client.AwaitReply({221}), 221);
  }
}

// The line is 4 + 36 + 2 = 42 bytes, sent one every 100 ms, about 4.2 s in all. The 600 ms limit
// must end the whole reply, and the message gives it in seconds (0.6 s). The upper bound of 3.6 s
// leaves room for a slow machine.
TEST(AwaitReply, TheReadTimeOutBoundsTheWholeReplyNotEachWaitForItsBytes) {
  // A byte every 100 ms never lets one wait of 600 ms run out; the reply would take 4 s.
  ScriptedPeer peer;
  peer.Trickle("250-" + std::string(36, 'x') + "\r\n", 100);
  TIdTCPClient client;
  client.SetReadTimeout(600);
  OpenOn(client, peer);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT([&] { client.AwaitReply({250}); },
              Throws<EIdReplyTimeout>(
                  MessageIs("Read Timeout: the server took longer than 0.6 s to reply")));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(600));
  EXPECT_LT(took, std::chrono::milliseconds(600 + 3000));
  // A reply time-out is a read time-out, and the connection stays as a read time-out leaves it.
  EXPECT_TRUE(client.IsConnected());
  // No reply finished on this fresh client, so LastReply still holds code 0.
  EXPECT_EQ(client.LastReply().NumericCode(), 0);
}

// A code must be exactly three digits, the first from 2 to 5, at the very start of the line. The
// accepted set lists 150 and 650 so that the digit-1 and digit-6 cases show a listed but malformed
// code is still refused.
TEST(AwaitReply, ACodeThatIsNotThreeDigitsFromTwoToFiveIsNeverTakenForAnAcceptedOne) {
  struct Case {
    const char* name;
    std::string sent;
    bool wellFormed;
  };
  const std::vector<Case> cases = {
      {"plain", "250 ok\r\n", true},
      {"code alone", "250\r\n", true},
      {"multi-line", "250-a\r\n250 b\r\n", true},
      {"after blank lines", "\r\n\r\n250 ok\r\n", true},
      {"plus sign", "+250 ok\r\n", false},
      {"leading zero", "0250 ok\r\n", false},
      {"leading space", " 250 ok\r\n", false},
      {"leading NUL", std::string("\0", 1) + "250 ok\r\n", false},
      {"four digits", "2500 ok\r\n", false},
      {"two digits", "25  ok\r\n", false},
      {"letter after the code", "250x ok\r\n", false},
      {"first digit 1", "150 ok\r\n", false},
      {"first digit 6", "650 ok\r\n", false},
      {"letter inside", "2a0 ok\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.Send(c.sent + "554 next\r\n");
    TIdTCPClient client;
    OpenOn(client, peer);
    if (c.wellFormed) {
      EXPECT_EQ(client.AwaitReply({250}), 250);
    } else {
      try {
        client.AwaitReply({250, 150, 650});
        ADD_FAILURE() << "a malformed code was taken";
      } catch (const EIdMalformedReply& e) {
        EXPECT_EQ(e.ReplyCode(), 0);
        // The reason quotes the first line up to its CR, with any NUL or space exactly as sent.
        EXPECT_EQ(e.Reason(), "Malformed reply: \"" + c.sent.substr(0, c.sent.find('\r')) + "\"");
        // The message is the reply's text, as for any rejected reply.
        EXPECT_EQ(e.Message(), client.LastReply().Text().Text());
        EXPECT_THAT(e.Message(), ::testing::EndsWith("ok\r\n"));
      }
    }
    // The reply was read whole either way: the next one starts on a clean line.
    EXPECT_EQ(client.AwaitReply({554}), 554);
  }
}

// The case names put IdMaxReplyLines at 1000. A reply of 999 continuations and an end line fits,
// and one more line does not. Blank lines count toward the limit, and so does a 550 reply whose
// end never comes. Each long line is 4 + 16000 + 2 = 16006 bytes: 60 lines make 960,360 bytes,
// under 1 MiB (1,048,576), and 70 make 1,120,420, over it.
TEST(AwaitReply, AReplyPastItsBoundsRaisesAndDropsTheConnection) {
  const std::string longLine(16000, 'x');
  auto repeat = [](const std::string& line, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += line;
    return text;
  };
  struct Case {
    const char* name;
    std::string sent;
    bool withinBounds;
  };
  const std::vector<Case> cases = {
      {"1000 lines", repeat("250-x\r\n", IdMaxReplyLines - 1) + "250 end\r\n", true},
      {"1001 lines", repeat("250-x\r\n", IdMaxReplyLines) + "250 end\r\n", false},
      {"blank lines count", "250-x\r\n" + repeat("\r\n", IdMaxReplyLines) + "250 end\r\n", false},
      {"end code never comes", "550-a\r\n" + repeat("no code here\r\n", IdMaxReplyLines), false},
      {"under 1 MiB", repeat("250-" + longLine + "\r\n", 60) + "250 end\r\n", true},
      {"over 1 MiB", repeat("250-" + longLine + "\r\n", 70) + "250 end\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.Send(c.sent);
    TIdTCPClient client;
    OpenOn(client, peer);
    if (c.withinBounds) {
      EXPECT_EQ(client.AwaitReply({250}), 250);
      EXPECT_TRUE(client.IsConnected());
    } else {
      try {
        client.AwaitReply({250});
        ADD_FAILURE() << "a reply past its bounds was taken";
      } catch (const EIdMalformedReply& e) {
        // Every out-of-bounds case, the size one included, expects this phrase in the reason.
        EXPECT_THAT(e.Reason(), ::testing::HasSubstr("past 1000 lines"));
      }
      EXPECT_FALSE(client.IsConnected());  // the rest of the reply is never read as the next one
    }
  }
}

}  // namespace
