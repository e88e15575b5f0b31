// How an SMTP session ends when the server will not let it go on: a reply that trickles in longer
// than the read time-out, and a server that says 421 (its service is closing) at any step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "SmtpTestSupport.h"
#include "message/IdEMailAddress.h"
#include "message/IdMessage.h"
#include "net/IdTCPConnection.h"
#include "smtp/IdSMTP.h"
#include "support/ExceptionMatchers.h"
#include "support/ScriptedPeer.h"
#include "support/SmtpScripts.h"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Throws;

// A message from a@x to b@x, one body line.
void Fill(TIdMessage& message) {
  message.From().SetText("A <a@x>");
  message.Recipients().SetAddressListText("b@x");
  message.SetSubject("s");
  TStringList body;
  body.Add("hello");
  message.SetBody(body);
}

// Opens `smtp` on `peer` with `timeout` as the read time-out, and when the opening went through,
// sends one message.
void OpenAndSend(TIdSMTP& smtp, ScriptedPeer& peer, int timeout) {
  peer.Start();
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(peer.Port());
  smtp.SetHeloName("client.test");
  smtp.SetReadTimeout(timeout);
  smtp.OpenSession();
  TIdMessage message;
  Fill(message);
  smtp.SendMessage(message);
}

// A reply line long enough that, a byte every 200 ms, it would take far longer than any time-out
// here (every wait for a byte is short: only the whole reply can run out).
std::string Slow(const std::string& code) { return code + std::string(60, 'x') + "\r\n"; }

TEST(SmtpDeadlines, AReplyThatTricklesInEndsTheSessionAtTheTimeOut) {
  const int kTimeout = 1500;
  const struct {
    const char* name;
    PeerScript script;
    const char* awaiting;
    bool textWhole;  // the final "." went out
  } rows[] = {
      {"greeting", PeerScript().Trickle(Slow("220 "), 200), "send its greeting", false},
      {"EHLO reply", PeerScript().Send(kGreeting).ExpectLine().Trickle(Slow("250-"), 200),
       "answer EHLO", false},
      {"MAIL FROM reply",
       Introduced().Answer("250 reset\r\n").ExpectLine().Trickle(Slow("250 "), 200),
       "answer MAIL FROM", false},
      {"final reply", Introduced().Play(UpToTheText()).ExpectData().Trickle(Slow("250 "), 200),
       "answer the message text's final \".\"", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer peer;
    peer.Play(row.script);
    TIdSMTP smtp;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THAT(
        [&] { OpenAndSend(smtp, peer, kTimeout); },
        Throws<EIdReplyTimeout>(MessageIs(
            std::string("Read Timeout: the server took longer than 1.5 s to ") + row.awaiting)));
    const auto took = std::chrono::steady_clock::now() - start;
    // Within the time-out and what a loaded machine adds to it, far before the reply would end.
    EXPECT_LT(took, std::chrono::milliseconds(kTimeout + 5000));
    EXPECT_GE(took, std::chrono::milliseconds(kTimeout));
    EXPECT_FALSE(smtp.IsConnected());
    EXPECT_TRUE(peer.Join());
    EXPECT_EQ(peer.Received().find("\r\n.\r\n") != std::string::npos, row.textWhole);
  }
}

TEST(SmtpDeadlines, EachReplyHasTheWholeTimeOutOfItsOwn) {
  // Every reply takes most of the time-out, all of them together far more: none runs out.
  ScriptedPeer peer;
  peer.Trickle("220 peer\r\n", 150)
      .ExpectLine()
      .Trickle("250 hi\r\n", 150)
      .Answer("250 reset\r\n")
      .Play(Envelope())
      .ExpectData()
      .Trickle("250 queued\r\n", 150);
  TIdSMTP smtp;
  EXPECT_NO_THROW(OpenAndSend(smtp, peer, 3000));
  smtp.CloseSession();
  EXPECT_TRUE(peer.Join());
}

TEST(SmtpDeadlines, AServiceClosingReplyEndsTheSessionWithoutAnotherWord) {
  const char kClosing[] = "421 4.3.2 peer shutting down\r\n";
  const struct {
    const char* name;
    PeerScript script;
    std::string sent;  // everything the client said, and nothing after the 421
  } rows[] = {
      {"greeting", PeerScript().Send(kClosing), ""},
      {"EHLO: no HELO follows", PeerScript().Send(kGreeting).Answer(kClosing),
       "EHLO client.test\r\n"},
      {"RSET", Introduced().Answer(kClosing), "EHLO client.test\r\nRSET\r\n"},
      {"MAIL FROM, whose codes would be 250 alone",
       Introduced().Answer("250 reset\r\n").Answer(kClosing),
       "EHLO client.test\r\nRSET\r\nMAIL FROM:<a@x>\r\n"},
      {"pipelined RCPT TO: DATA's reply is not awaited",
       Introduced({"PIPELINING"}).ExpectLines(4).Send("250 reset\r\n250 ok\r\n").Send(kClosing),
       "EHLO client.test\r\nRSET\r\nMAIL FROM:<a@x>\r\nRCPT TO:<b@x>\r\nDATA\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer peer;
    peer.Play(row.script);  // then silent: a client that waited for anything would hang here
    TIdSMTP smtp;
    EXPECT_THAT([&] { OpenAndSend(smtp, peer, ScriptedPeer::kBoundMs); },
                Throws<EIdSMTPServiceClosing>(
                    AllOf(ReplyCodeIs(421), MessageIs("4.3.2 peer shutting down\r\n"))));
    EXPECT_FALSE(smtp.IsConnected());
    EXPECT_TRUE(peer.Join()) << "the client did not close";
    EXPECT_EQ(peer.Received(), row.sent);
  }
}

}  // namespace
