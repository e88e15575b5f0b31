// The extensions the mail transaction uses when the server offers them: SIZE (the size on MAIL
// FROM, a message over the server's limit refused before any of it is sent) and PIPELINING (the
// envelope in one write, the replies read in order), against a scripted peer on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SmtpTestSupport.h"
#include "message/IdEMailAddress.h"
#include "message/IdMessage.h"
#include "smtp/IdSMTP.h"
#include "support/ExceptionMatchers.h"
#include "support/ScriptedPeer.h"
#include "support/SmtpScripts.h"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Throws;
using ::testing::ThrowsMessage;

// A message to `to` whose body is `lines` lines of 70 characters, some with a leading dot.
void Fill(TIdMessage& message, const std::string& to, int lines) {
  message.From().SetText("a@x");
  message.Recipients().SetAddressListText(to);
  message.SetSubject("size");
  TStringList body;
  for (int i = 0; i < lines; ++i) body.Add((i % 3 == 0 ? "." : "x") + std::string(69, 'y'));
  message.SetBody(body);
}

std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t start = text.find(from);
  if (start == std::string::npos) return std::string();
  const size_t end = text.find(to, start + from.size());
  return text.substr(start + from.size(), end - start - from.size());
}

}  // namespace

// MAIL FROM carries the size of the text that DATA then carries, dots doubled and the final line
// counted: never less than what the server receives.
TEST(SmtpSize, MailFromCarriesTheSizeOfTheText) {
  ScriptedPeer peer;
  peer.Play(Introduced({"SIZE 10000000", "HELP"})).Play(Accepting());
  TIdSMTP smtp;
  Connect(smtp, peer);
  EXPECT_EQ(smtp.MaxMessageSize(), 10000000);
  TIdMessage message;
  Fill(message, "b@y", 40);
  smtp.SendMessage(message);
  smtp.CloseSession();
  ASSERT_TRUE(peer.Join());
  const std::string sent = peer.Received();
  const std::string size = Between(sent, "MAIL FROM:<a@x> SIZE=", "\r\n");
  const std::string text = Between(sent, "DATA\r\n", "QUIT\r\n");
  ASSERT_FALSE(size.empty()) << sent;
  EXPECT_EQ(std::stoll(size), static_cast<long long>(text.size()));
}

TEST(SmtpSize, AMessageOverTheLimitIsRefusedBeforeAnyOfItIsSent) {
  ScriptedPeer peer;
  peer.Play(Introduced({"SIZE 2000"})).Answer("250 reset\r\n");
  TIdSMTP smtp;
  Connect(smtp, peer);
  TIdMessage message;
  Fill(message, "b@y", 40);
  EXPECT_THAT([&] { smtp.SendMessage(message); },
              ThrowsMessage<EIdSMTPMessageTooLarge>(
                  AllOf(HasSubstr("more than the 2000 bytes"), HasSubstr("The message is 3"))));
  EXPECT_TRUE(smtp.IsConnected());
  smtp.CloseSession();
  ASSERT_TRUE(peer.Join());
  EXPECT_EQ(peer.Received(), "EHLO client.test\r\nRSET\r\nQUIT\r\n");
}

TEST(SmtpSize, WithoutSizeOfferedMailFromIsAsBefore) {
  ScriptedPeer peer;
  peer.Play(Introduced({"HELP"})).Play(Accepting());
  TIdSMTP smtp;
  Connect(smtp, peer);
  TIdMessage message;
  Fill(message, "b@y", 2);
  smtp.SendMessage(message);
  smtp.CloseSession();
  ASSERT_TRUE(peer.Join());
  EXPECT_THAT(peer.Received(), HasSubstr("\r\nMAIL FROM:<a@x>\r\n"));
}

// The peer reads the whole envelope before it answers anything: a client that waited for a reply
// between the commands would never get one (and the peer's bounded wait would fail the script).
TEST(SmtpPipelining, TheEnvelopeGoesOutInOneWriteAndTheRepliesAreReadInOrder) {
  ScriptedPeer peer;
  peer.Play(Introduced({"PIPELINING", "HELP"}))
      .ExpectLines(6)
      .Send("250 reset\r\n250 sender ok\r\n250 ok\r\n251 forwarded\r\n250 ok\r\n354 go\r\n")
      .ExpectData()
      .Send("250 queued\r\n");
  // The client as a dialogue display sees it: the commands that went out together.
  struct Watching : TIdSMTP {
    std::vector<std::vector<std::string>> batches;
    void WritePipelined(const std::vector<std::string>& commands) override {
      batches.push_back(commands);
      TIdSMTP::WritePipelined(commands);
    }
  } smtp;
  Connect(smtp, peer);
  TIdMessage message;
  Fill(message, "b@y, c@y, d@y", 2);
  smtp.SendMessage(message);
  smtp.CloseSession();
  ASSERT_TRUE(peer.Join()) << peer.Error();
  EXPECT_EQ(Between(peer.Received(), "EHLO client.test\r\n", "\r\nDATA\r\n"),
            "RSET\r\nMAIL FROM:<a@x>\r\nRCPT TO:<b@y>\r\nRCPT TO:<c@y>\r\nRCPT TO:<d@y>");
  EXPECT_EQ(smtp.batches,
            (std::vector<std::vector<std::string>>{{"RSET", "MAIL FROM:<a@x>", "RCPT TO:<b@y>",
                                                    "RCPT TO:<c@y>", "RCPT TO:<d@y>", "DATA"}}));
}

// A refused recipient in the middle ends the transaction as without pipelining, with the
// recipient's error (its enhanced status code in the text). A server that took DATA anyway waits
// for a text that must not come: the connection is dropped without "."; a server that refused
// DATA keeps the session.
TEST(SmtpPipelining, ARefusedRecipientInTheMiddle) {
  const struct {
    const char* what;
    const char* dataReply;
    bool staysOpen;
  } cases[] = {{"DATA taken for the others", "354 go\r\n", false},
               {"DATA refused", "554 5.5.1 no valid recipients\r\n", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer;
    peer.Play(Introduced({"PIPELINING", "ENHANCEDSTATUSCODES"}))
        .ExpectLines(5)
        .Send(std::string("250 reset\r\n250 sender ok\r\n250 ok\r\n") +
              "550 5.1.1 <c@y>: Recipient address rejected\r\n" + c.dataReply);
    TIdSMTP smtp;
    Connect(smtp, peer);
    TIdMessage message;
    Fill(message, "b@y, c@y", 2);
    EXPECT_THAT([&] { smtp.SendMessage(message); },
                Throws<EIdProtocolReplyError>(
                    AllOf(ReplyCodeIs(550), MessageIs(HasSubstr("5.1.1 <c@y>: Recipient")))));
    EXPECT_EQ(smtp.IsConnected(), c.staysOpen);
    smtp.CloseSession();
    ASSERT_TRUE(peer.Join());
    const std::string after = peer.Received().substr(peer.Received().find("DATA\r\n") + 6);
    EXPECT_EQ(after, c.staysOpen ? "QUIT\r\n" : "");
  }
}

// A login goes between RSET and the envelope, so RSET is not pipelined then.
TEST(SmtpPipelining, ALoginComesBetweenResetAndTheEnvelope) {
  ScriptedPeer peer;
  peer.Play(Introduced({"PIPELINING", "AUTH PLAIN"}))
      .Answer("250 reset\r\n")
      .Answer("235 ok\r\n")
      .ExpectLines(3)
      .Send("250 ok\r\n250 ok\r\n354 go\r\n")
      .ExpectData()
      .Send("250 queued\r\n");
  TIdSMTP smtp;
  smtp.SetAuthenticationType(atPlain);
  smtp.SetUsername("mei");
  smtp.SetPassword("pw");
  Connect(smtp, peer);
  TIdMessage message;
  Fill(message, "b@y", 2);
  smtp.SendMessage(message);
  smtp.CloseSession();
  ASSERT_TRUE(peer.Join()) << peer.Error();
  EXPECT_THAT(peer.Received(), HasSubstr("RSET\r\nAUTH PLAIN AG1laQBwdw==\r\nMAIL FROM:<a@x>\r\n"
                                         "RCPT TO:<b@y>\r\nDATA\r\n"));
}
