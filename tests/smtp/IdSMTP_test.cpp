// The SMTP client over real loopback connections against a scripted peer; every check is on the
// exact bytes the client sent.
#include "smtp/IdSMTP.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "SmtpTestSupport.h"
#include "message/IdEMailAddress.h"
#include "message/IdHeaderList.h"
#include "message/IdMessage.h"
#include "net/IdComponent.h"
#include "net/IdStack.h"
#include "net/IdTCPConnection.h"
#include "smtp/IdSMTPAddress.h"
#include "support/ExceptionMatchers.h"
#include "support/LoopbackListener.h"
#include "support/ScopedLocale.h"
#include "support/ScriptedPeer.h"
#include "support/SmtpScripts.h"
#include "support/SmtpServer.h"
#include "writer/IdMessageWriter.h"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StrEq;
using ::testing::Throws;
using ::testing::ThrowsMessage;

const char kEhloLogin[] = "250-peer\r\n250-AUTH LOGIN PLAIN\r\n250 HELP\r\n";
const char kEhloPlain[] = "250-peer\r\n250 HELP\r\n";

// Opens `smtp` on `peer` set to log in as mei with AUTH LOGIN.
void ConnectLoggingIn(TIdSMTP& smtp, ScriptedPeer& peer) {
  smtp.SetAuthenticationType(atLogin);
  smtp.SetUsername("mei");
  smtp.SetPassword("s3cret");
  Connect(smtp, peer);
}

// A message from a@x to the given recipient lists, one body line.
void Fill(TIdMessage& message, const std::string& to, const std::string& cc = "",
          const std::string& bcc = "") {
  message.From().SetText("A <a@x>");
  message.Recipients().SetAddressListText(to);
  message.CCList().SetAddressListText(cc);
  message.BccList().SetAddressListText(bcc);
  message.SetSubject("s");
  TStringList body;
  body.Add("hello");
  message.SetBody(body);
}

// Waits (bounded) until the peer's script has run and its client has closed; answers what the
// client sent on connection `index`.
std::string Sent(ScriptedPeer& peer, size_t index = 0) {
  EXPECT_TRUE(peer.Join()) << "the peer's script did not end";
  return peer.Received(index);
}

// The script of one transaction that logs in first (one recipient), the server accepting all.
PeerScript LoggingIn() {
  return PeerScript()
      .Answer("250 reset\r\n")
      .Answer("334 VXNlcm5hbWU6\r\n")
      .Answer("334 UGFzc3dvcmQ6\r\n")
      .Answer("235 ok\r\n")
      .Play(Envelope())
      .ExpectData()
      .Send("250 queued\r\n");
}

// The command lines of `sent` outside the message text, in order.
std::string Commands(const std::string& sent) {
  std::string commands;
  size_t at = 0;
  while (at < sent.size()) {
    const size_t end = sent.find("\r\n", at);
    const std::string line =
        sent.substr(at, end == std::string::npos ? std::string::npos : end - at);
    commands += line + "\r\n";
    if (end == std::string::npos) break;
    at = end + 2;
    if (line == "DATA") {
      const size_t stop = sent.find("\r\n.\r\n", at - 2);
      if (stop == std::string::npos) break;
      commands += "<text>\r\n";
      at = stop + 2;
    }
  }
  return commands;
}

}  // namespace

// --- session ---

TEST(SmtpSession, OpeningDialogues) {
  struct Case {
    const char* name;
    bool useEhlo;
    PeerScript script;
    std::string sent;
    std::vector<std::string> schemes;
  } cases[] = {
      {"EHLO with AUTH",
       true,
       PeerScript().Send(kGreeting).Answer(kEhloLogin),
       "EHLO client.test\r\n",
       {"LOGIN", "PLAIN"}},
      {"both AUTH forms, several lines, any case",
       true,
       PeerScript().Send(kGreeting).Answer(
           "250-peer\r\n250-AUTH LOGIN\r\n250-AUTH=LOGIN\r\n250-auth cram-md5 login\r\n"
           "250-AUTHENTICATE X\r\n250 AUTH=DIGEST-MD5 XOAUTH2\r\n"),
       "EHLO client.test\r\n",
       {"LOGIN", "CRAM-MD5", "DIGEST-MD5", "XOAUTH2"}},
      {"EHLO refused, HELO follows with the same name",
       true,
       PeerScript().Send(kGreeting).Answer("502 no\r\n").Answer("250 hi\r\n"),
       "EHLO client.test\r\nHELO client.test\r\n",
       {}},
      {"UseEhlo off",
       false,
       PeerScript().Send(kGreeting).Answer("250 hi\r\n"),
       "HELO client.test\r\n",
       {}},
  };
  for (Case& c : cases) {
    ScriptedPeer peer;
    peer.Play(c.script);
    TIdSMTP smtp;
    smtp.SetUseEhlo(c.useEhlo);
    Connect(smtp, peer);
    EXPECT_TRUE(smtp.IsConnected()) << c.name;
    EXPECT_EQ(smtp.OfferedSchemes().Lines(), c.schemes) << c.name;
    EXPECT_EQ(smtp.IsSchemeOffered(atLogin), !c.schemes.empty() && c.schemes[0] == "LOGIN");
    smtp.CloseSession();
    EXPECT_EQ(Sent(peer), c.sent + "QUIT\r\n") << c.name;
  }
}

TEST(SmtpSession, EhloCarriesThisMachinesNameWhenNoneIsSet) {
  ScriptedPeer peer;
  peer.Send(kGreeting).Answer(kEhloPlain).Start();
  TIdSMTP smtp;
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(peer.Port());
  smtp.SetReadTimeout(ScriptedPeer::kBoundMs);
  smtp.OpenSession();
  smtp.CloseSession();
  // A fully qualified host name, else the address literal of this end of the connection.
  const std::string host = TIdStack::LocalHostName();
  const std::string name = host.find('.') != std::string::npos ? host : "[127.0.0.1]";
  EXPECT_EQ(Sent(peer), "EHLO " + name + "\r\nQUIT\r\n");
}

// A HeloName that would end its command line is refused before the connection is even opened:
// nothing listens on the port, so a check made after connecting would fail differently.
TEST(SmtpSession, HeloNameWithAControlCharacterIsRefusedBeforeConnecting) {
  const int port = LoopbackListener().Port();  // closed again: nothing listens there
  for (const char* name : {"client.test\r\nMAIL FROM:<x@y>", "a\nb", "tab\there", "nul\x01"}) {
    TIdSMTP smtp;
    smtp.SetHost("127.0.0.1");
    smtp.SetPort(port);
    smtp.SetHeloName(name);
    EXPECT_THAT([&] { smtp.OpenSession(); },
                ThrowsMessage<EIdException>(
                    AllOf(HasSubstr("HeloName holds a control character"), Not(HasSubstr("\n")))))
        << name;
    EXPECT_FALSE(smtp.IsConnected());
  }
}

// BODY=8BITMIME goes with MAIL FROM exactly when the server offered 8BITMIME and the text travels
// as 8bit; without the offer the same text is quoted-printable or base64.
TEST(SmtpTransaction, EightBitTextTravelsAs8BitOnlyWhenTheServerOffersIt) {
  const std::string big5 = "\xA4\xA4\xA4\xE5";  // two Big5 characters
  struct Case {
    const char* name;
    std::string ehlo;
    bool useEhlo;
    std::string body;
    std::string mailFrom, transfer;  // transfer: the Content-Transfer-Encoding line, or none
  } cases[] = {
      {"offered, Big5", EhloReply({"8BITMIME", "HELP"}), true, big5,
       "MAIL FROM:<a@x> BODY=8BITMIME", "8bit"},
      {"offered with a lower-case keyword", EhloReply({"8bitmime"}), true, big5,
       "MAIL FROM:<a@x> BODY=8BITMIME", "8bit"},
      {"offered, ASCII", EhloReply({"8BITMIME"}), true, "plain", "MAIL FROM:<a@x>", ""},
      {"not offered, Big5", kEhloPlain, true, big5, "MAIL FROM:<a@x>", "base64"},
      {"not offered, mostly ASCII", kEhloPlain, true, "hello " + big5 + " and a longer tail",
       "MAIL FROM:<a@x>", "quoted-printable"},
      {"a keyword that only begins alike", EhloReply({"8BITMIMEX"}), true, big5, "MAIL FROM:<a@x>",
       "base64"},
      {"HELO", EhloReply({}), false, big5, "MAIL FROM:<a@x>", "base64"},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer;
    peer.Send(kGreeting).Answer(c.ehlo).Play(Accepting(1));
    TIdSMTP smtp;
    smtp.SetUseEhlo(c.useEhlo);
    Connect(smtp, peer);
    TIdMessage message;
    Fill(message, "b@x");
    message.Body().Clear();
    message.Body().Add(c.body);
    smtp.SendMessage(message);
    smtp.CloseSession();
    const std::string sent = Sent(peer);
    EXPECT_NE(sent.find("\r\n" + c.mailFrom + "\r\n"), std::string::npos) << c.name << sent;
    const size_t cte = sent.find("Content-Transfer-Encoding: ");
    if (c.transfer.empty()) {
      EXPECT_EQ(cte, std::string::npos) << c.name << sent;
      EXPECT_EQ(sent.find("MIME-Version"), std::string::npos) << c.name << sent;
    } else {
      EXPECT_EQ(sent.substr(cte, sent.find("\r\n", cte) - cte),
                "Content-Transfer-Encoding: " + c.transfer)
          << c.name;
      EXPECT_NE(sent.find("\r\nContent-Type: text/plain; charset=Big5\r\nMIME-Version: 1.0\r\n"),
                std::string::npos)
          << c.name << sent;
    }
  }
}

TEST(SmtpSession, RefusedOpeningSaysQuitClosesAndRaises) {
  struct Case {
    const char* name;
    PeerScript script;
    int code;
    std::string sent;
  } cases[] = {
      {"greeting 554", PeerScript().Send("554 go away\r\n"), 554, "QUIT\r\n"},
      {"HELO refused",
       PeerScript().Send(kGreeting).Answer("500 what\r\n").Answer("501 bad name\r\n"), 501,
       "EHLO client.test\r\nHELO client.test\r\nQUIT\r\n"},
  };
  for (Case& c : cases) {
    ScriptedPeer peer;
    peer.Play(c.script);
    TIdSMTP smtp;
    EXPECT_THAT([&] { Connect(smtp, peer); }, Throws<EIdProtocolReplyError>(ReplyCodeIs(c.code)))
        << c.name;
    EXPECT_FALSE(smtp.IsConnected()) << c.name;
    EXPECT_EQ(Sent(peer), c.sent) << c.name;
  }
}

TEST(SmtpSession, ServerThatClosesDuringTheOpening) {
  ScriptedPeer peer;
  peer.Send(kGreeting).ExpectLine().Close();
  TIdSMTP smtp;
  EXPECT_THROW(Connect(smtp, peer), EIdConnClosedGracefully);
  EXPECT_FALSE(smtp.IsConnected());
  EXPECT_EQ(Sent(peer), "EHLO client.test\r\n");
}

// Gives every reply after the greeting `limit` milliseconds, however long the greeting took: a
// silent server is then told from a peer that is slow to start.
class LimitAfterGreeting : public TIdSMTP {
 public:
  explicit LimitAfterGreeting(int limit) : limit_(limit) {}
  int16_t AwaitReply(const TIdReplyCodes& accepted = {}) override {
    const int16_t code = TIdSMTP::AwaitReply(accepted);
    SetReadTimeout(limit_);
    return code;
  }

 private:
  int limit_;
};

TEST(SmtpSession, ServerThatFallsSilentDuringTheOpening) {
  ScriptedPeer peer;
  peer.Send(kGreeting).ExpectLine().Start();  // then silent
  LimitAfterGreeting smtp(200);
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(peer.Port());
  smtp.SetHeloName("client.test");
  smtp.SetReadTimeout(ScriptedPeer::kBoundMs);
  EXPECT_THROW(smtp.OpenSession(), EIdReadTimeout);
  EXPECT_FALSE(smtp.IsConnected());
  // The connection was still open: it is closed with QUIT.
  EXPECT_EQ(Sent(peer), "EHLO client.test\r\nQUIT\r\n");
}

TEST(SmtpSession, CloseDoesNotWaitForTheGoodbye) {
  // The peer never answers QUIT and keeps its end open; the client closes anyway.
  ScriptedPeer peer;
  peer.Send(kGreeting).Answer(kEhloPlain);  // then silent
  TIdSMTP smtp;
  int disconnected = 0;
  smtp.SetOnDisconnected([&](TComponent* sender) {
    EXPECT_EQ(sender, &smtp);
    ++disconnected;
  });
  Connect(smtp, peer);
  smtp.CloseSession();
  EXPECT_FALSE(smtp.IsConnected());
  EXPECT_EQ(disconnected, 1);
  EXPECT_EQ(Sent(peer), "EHLO client.test\r\nQUIT\r\n");
  // Closing again writes nothing, does not fail, and still reports the close.
  EXPECT_NO_THROW(smtp.CloseSession());
  EXPECT_EQ(disconnected, 2);
}

TEST(SmtpSession, VerifyAndExpand) {
  ScriptedPeer peer;
  peer.Send(kGreeting)
      .Answer(kEhloPlain)
      .Answer("250 Full Name\r\n")
      .Answer("251 Forwarded <f@y>\r\n")
      .Answer("550 no such user\r\n")
      .Answer("250-first <a@x>\r\n250 second <b@x>\r\n")
      .Answer("502 not here\r\n");
  TIdSMTP smtp;
  Connect(smtp, peer);
  EXPECT_EQ(smtp.VerifyMailbox("Full"), "Full Name");
  EXPECT_EQ(smtp.VerifyMailbox("f"), "Forwarded <f@y>");
  EXPECT_THAT(
      [&] { smtp.VerifyMailbox("nobody"); },
      Throws<EIdProtocolReplyError>(AllOf(ReplyCodeIs(550), MessageIs("no such user\r\n"))));
  smtp.ExpandList("staff");
  EXPECT_EQ(smtp.LastReply().Text().Lines(),
            (std::vector<std::string>{"first <a@x>", "second <b@x>"}));
  EXPECT_THROW(smtp.ExpandList("all"), EIdProtocolReplyError);
  // A name that would end the command line is refused before anything is sent.
  EXPECT_THROW(smtp.VerifyMailbox("x\r\nRSET"), EIdException);
  smtp.CloseSession();
  EXPECT_EQ(Sent(peer),
            "EHLO client.test\r\nVRFY Full\r\nVRFY f\r\nVRFY nobody\r\nEXPN staff\r\nEXPN all\r\n"
            "QUIT\r\n");
}

TEST(SmtpSession, SettingsThatGoTogether) {
  TIdSMTP smtp;
  EXPECT_EQ(smtp.Port(), 25);
  EXPECT_TRUE(smtp.UseEhlo());
  EXPECT_EQ(smtp.AuthenticationType(), atNone);
  smtp.SetAuthenticationType(atLogin);
  smtp.SetUseEhlo(false);
  EXPECT_EQ(smtp.AuthenticationType(), atNone);
  smtp.SetAuthenticationType(atLogin);
  EXPECT_TRUE(smtp.UseEhlo());

  smtp.SetHost("mail.example");
  smtp.SetPort(587);
  smtp.SetUsername("u");
  smtp.SetPassword("p");
  smtp.SetMailAgent("agent");
  smtp.SetHeloName("not copied");
  TIdSMTP copy;
  copy.SetUseEhlo(false);
  copy.Assign(smtp);
  EXPECT_EQ(copy.AuthenticationType(), atLogin);
  EXPECT_TRUE(copy.UseEhlo());  // through the setter
  EXPECT_EQ(copy.Host(), "mail.example");
  EXPECT_EQ(copy.Port(), 587);
  EXPECT_EQ(copy.Username(), "u");
  EXPECT_EQ(copy.Password(), "p");
  EXPECT_EQ(copy.MailAgent(), "agent");
  EXPECT_EQ(copy.HeloName(), "");
  TStringList other;
  EXPECT_THROW(copy.Assign(other), EConvertError);
}

// --- mail transaction ---

TEST(SmtpTransaction, NamesEveryRecipientInOrderAndEndsWithAFullStop) {
  ScriptedPeer peer;
  peer.Send(kGreeting).Answer(kEhloLogin).Play(Accepting(4));
  TIdSMTP smtp;
  Connect(smtp, peer);
  TIdMessage message;
  Fill(message, "Bo <b1@x>, b2@x", "c@x", "d@x");
  message.SetMsgId("<t.1@x>");  // (a made one could end in "d@x>" as well)
  TStringList body;
  body.Add(".");
  body.Add(".hidden");
  body.Add("last");
  message.SetBody(body);
  smtp.SendMessage(message);
  EXPECT_TRUE(smtp.IsConnected());
  smtp.CloseSession();
  const std::string sent = Sent(peer);
  EXPECT_EQ(Commands(sent),
            "EHLO client.test\r\nRSET\r\nMAIL FROM:<a@x>\r\nRCPT TO:<b1@x>\r\nRCPT TO:<b2@x>\r\n"
            "RCPT TO:<c@x>\r\nRCPT TO:<d@x>\r\nDATA\r\n<text>\r\n.\r\nQUIT\r\n");
  // The body's dot lines are doubled, the blind copy is not in the header block, and the text
  // ends with the writer's last line followed by the line ".".
  EXPECT_NE(sent.find("\r\n\r\n..\r\n..hidden\r\nlast\r\n.\r\nQUIT\r\n"), std::string::npos)
      << sent;
  EXPECT_EQ(sent.find("d@x>\r\n", sent.find("DATA\r\n")), std::string::npos);
}

TEST(SmtpTransaction, RepliesThatAreAccepted) {
  // RSET answered 500 by a server that does not know it, and RCPT answered 251: the call goes on.
  ScriptedPeer peer;
  peer.Send(kGreeting)
      .Answer(kEhloPlain)
      .Answer("500 unknown\r\n")
      .Answer("250 ok\r\n")
      .Answer("251 forwarded\r\n")
      .Answer("354 go\r\n")
      .ExpectData()
      .Send("250 queued\r\n");
  TIdSMTP smtp;
  Connect(smtp, peer);
  TIdMessage message;
  Fill(message, "b@x");
  EXPECT_NO_THROW(smtp.SendMessage(message));
  smtp.CloseSession();
  EXPECT_EQ(Commands(Sent(peer)),
            "EHLO client.test\r\nRSET\r\nMAIL FROM:<a@x>\r\nRCPT TO:<b@x>\r\nDATA\r\n<text>\r\n"
            ".\r\nQUIT\r\n");
}

TEST(SmtpTransaction, LogsInOnTheFirstTransactionOfEachConnection) {
  ScriptedPeer peer;
  peer.Send(kGreeting).Answer(kEhloLogin).Play(LoggingIn()).Play(Accepting(1));
  peer.NextConnection().Send(kGreeting).Answer(kEhloLogin).Play(LoggingIn());
  TIdSMTP smtp;
  ConnectLoggingIn(smtp, peer);
  TIdMessage message;
  Fill(message, "b@x");
  smtp.SendMessage(message);
  EXPECT_TRUE(smtp.LoggedIn());
  smtp.SendMessage(message);
  smtp.CloseSession();
  EXPECT_FALSE(smtp.LoggedIn());
  smtp.OpenSession();
  smtp.SendMessage(message);
  smtp.CloseSession();

  const std::string loginLines = "RSET\r\nAUTH LOGIN\r\nbWVp\r\nczNjcmV0\r\nMAIL FROM:<a@x>\r\n";
  const std::string first = Commands(Sent(peer, 0));
  EXPECT_EQ(first,
            "EHLO client.test\r\n" + loginLines +
                "RCPT TO:<b@x>\r\nDATA\r\n<text>\r\n.\r\n"
                "RSET\r\nMAIL FROM:<a@x>\r\nRCPT TO:<b@x>\r\nDATA\r\n<text>\r\n.\r\nQUIT\r\n");
  EXPECT_EQ(Commands(Sent(peer, 1)), "EHLO client.test\r\n" + loginLines +
                                         "RCPT TO:<b@x>\r\nDATA\r\n<text>\r\n.\r\nQUIT\r\n");
}

TEST(SmtpTransaction, ANewConnectionLogsInAgainAfterTheServerDroppedTheOldOne) {
  // The server closes the first connection on its own after the message; the client finds out
  // at its next command and is opened again without CloseSession.
  ScriptedPeer peer;
  peer.Send(kGreeting).Answer(kEhloLogin).Play(LoggingIn()).ExpectLine().Close();
  peer.NextConnection().Send(kGreeting).Answer(kEhloLogin).Play(LoggingIn());
  TIdSMTP smtp;
  ConnectLoggingIn(smtp, peer);
  TIdMessage message;
  Fill(message, "b@x");
  smtp.SendMessage(message);
  EXPECT_THROW(smtp.SendMessage(message), EIdConnClosedGracefully);
  EXPECT_FALSE(smtp.IsConnected());
  smtp.OpenSession();
  EXPECT_FALSE(smtp.LoggedIn());
  smtp.SendMessage(message);
  EXPECT_TRUE(smtp.LoggedIn());
  smtp.CloseSession();
  EXPECT_NE(Commands(Sent(peer, 1)).find("RSET\r\nAUTH LOGIN\r\nbWVp\r\nczNjcmV0\r\nMAIL"),
            std::string::npos)
      << Sent(peer, 1);
}

TEST(SmtpTransaction, NoLoginWhenNotAskedForOrNotOffered) {
  struct Case {
    const char* name;
    TAuthenticationType type;
    const char* ehlo;  // the EHLO reply; nullptr: EHLO refused, HELO used
  } cases[] = {
      {"atNone with LOGIN offered", atNone, kEhloLogin},
      {"atLogin, LOGIN not offered", atLogin, kEhloPlain},
      {"atLogin, introduced by HELO", atLogin, nullptr},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer;
    if (c.ehlo)
      peer.Send(kGreeting).Answer(c.ehlo);
    else
      peer.Send(kGreeting).Answer("502 no\r\n").Answer("250 hi\r\n");
    peer.Play(Accepting(1));
    TIdSMTP smtp;
    smtp.SetAuthenticationType(c.type);
    smtp.SetUsername("mei");
    smtp.SetPassword("s3cret");
    Connect(smtp, peer);
    TIdMessage message;
    Fill(message, "b@x");
    smtp.SendMessage(message);
    smtp.CloseSession();
    const std::string sent = Commands(Sent(peer));
    EXPECT_EQ(sent.find("AUTH"), std::string::npos) << c.name << sent;
    EXPECT_NE(sent.find("RSET\r\nMAIL FROM:<a@x>\r\n"), std::string::npos) << c.name << sent;
  }
}

TEST(SmtpTransaction, WrongPasswordLeavesTheSessionOpenAndTheNextCallTriesAgain) {
  ScriptedPeer peer;
  peer.Send(kGreeting)
      .Answer(kEhloLogin)
      .Answer("250 reset\r\n")
      .Answer("334 VXNlcm5hbWU6\r\n")
      .Answer("334 UGFzc3dvcmQ6\r\n")
      .Answer("535 5.7.8 Authentication credentials invalid\r\n")
      .Answer("250 reset\r\n")
      .Answer("334 VXNlcm5hbWU6\r\n")
      .Answer("334 UGFzc3dvcmQ6\r\n")
      .Answer("535 5.7.8 again\r\n");
  TIdSMTP smtp;
  smtp.SetAuthenticationType(atLogin);
  smtp.SetUsername("mei");
  smtp.SetPassword("guess");
  Connect(smtp, peer);
  TIdMessage message;
  Fill(message, "b@x");
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THAT([&] { smtp.SendMessage(message); },
                Throws<EIdProtocolReplyError>(ReplyCodeIs(535)));
    EXPECT_TRUE(smtp.IsConnected());
    EXPECT_FALSE(smtp.LoggedIn());
  }
  smtp.CloseSession();
  const std::string attempt = "RSET\r\nAUTH LOGIN\r\nbWVp\r\nZ3Vlc3M=\r\n";
  EXPECT_EQ(Sent(peer), "EHLO client.test\r\n" + attempt + attempt + "QUIT\r\n");
}

TEST(SmtpTransaction, RefusedRecipientEndsTheCall) {
  ScriptedPeer peer;
  peer.Send(kGreeting)
      .Answer(kEhloPlain)
      .Answer("250 reset\r\n")
      .Answer("250 ok\r\n")
      .Answer("250 ok\r\n")
      .Answer("550 5.1.1 <b2@x>: Recipient address rejected\r\n")
      .Play(Accepting(1));
  TIdSMTP smtp;
  Connect(smtp, peer);
  TIdMessage message;
  Fill(message, "b1@x, b2@x, b3@x");
  EXPECT_THAT([&] { smtp.SendMessage(message); },
              Throws<EIdProtocolReplyError>(AllOf(
                  ReplyCodeIs(550), MessageIs("5.1.1 <b2@x>: Recipient address rejected\r\n"))));
  EXPECT_TRUE(smtp.IsConnected());
  // The next call starts afresh with RSET.
  Fill(message, "b1@x");
  smtp.SendMessage(message);
  smtp.CloseSession();
  EXPECT_EQ(Commands(Sent(peer)),
            "EHLO client.test\r\nRSET\r\nMAIL FROM:<a@x>\r\nRCPT TO:<b1@x>\r\nRCPT TO:<b2@x>\r\n"
            "RSET\r\nMAIL FROM:<a@x>\r\nRCPT TO:<b1@x>\r\nDATA\r\n<text>\r\n.\r\nQUIT\r\n");
}

TEST(SmtpTransaction, MailAgentSetsOrRemovesXMailer) {
  ScriptedPeer peer;
  peer.Send(kGreeting).Answer(kEhloPlain).Play(Accepting(1)).Play(Accepting(1));
  TIdSMTP smtp;
  Connect(smtp, peer);
  TIdMessage message;
  Fill(message, "b@x");
  message.ExtraHeaders().Add("X-Mailer: old");
  smtp.SetMailAgent("Hongyan 1.0");
  smtp.SendMessage(message);
  EXPECT_EQ(message.ExtraHeaders().ValueOf("X-Mailer"), "Hongyan 1.0");
  smtp.SetMailAgent("");
  smtp.SendMessage(message);
  EXPECT_EQ(message.ExtraHeaders().FindHeader("X-Mailer"), -1);
  smtp.CloseSession();
  const std::string sent = Sent(peer);
  const size_t second = sent.find("RSET", sent.find("RSET") + 1);
  const std::string first = sent.substr(0, second);
  EXPECT_NE(first.find("\r\nX-Mailer: Hongyan 1.0\r\n"), std::string::npos) << first;
  EXPECT_EQ(first.find("X-Mailer: old"), std::string::npos);
  EXPECT_EQ(first.find("X-Mailer", first.find("X-Mailer") + 1), std::string::npos);
  EXPECT_EQ(sent.find("X-Mailer", second), std::string::npos);
}

// The text after DATA is, byte for byte, the mail data the writer writes into a memory stream:
// the message under the leading-dot rule and the line "." that ends it.
TEST(SmtpTransaction, MessageTextIsTheWritersMailData) {
  ScriptedPeer peer;
  peer.Send(kGreeting).Answer(kEhloPlain).Play(Accepting(1));
  TIdSMTP smtp;
  Connect(smtp, peer);
  TIdMessage message;
  Fill(message, "b@x");
  message.SetDate(EncodeDate(2025, 12, 14) + EncodeTime(14, 7, 5, 0));
  message.SetMsgId("<t.1@x>");
  message.Body().Add(".dot");
  message.Body().Add("");
  message.Body().Add("last\r");
  smtp.SetMailAgent("Hongyan 1.0");
  smtp.SendMessage(message);
  smtp.CloseSession();
  const std::string sent = Sent(peer);
  const size_t text = sent.find("DATA\r\n") + 6;
  ASSERT_LT(text, sent.size()) << sent;
  ASSERT_EQ(sent.substr(sent.size() - 6), "QUIT\r\n") << sent;

  TMemoryStream memory;
  TIdSMTP writer;  // not connected: the memory stream is the only destination
  writer.WriteMessageData(message, memory);
  const std::string data(memory.Memory(), static_cast<size_t>(memory.Size()));
  EXPECT_EQ(sent.substr(text, sent.size() - 6 - text), data);
  EXPECT_NE(data.find("\r\n\r\nhello\r\n..dot\r\n\r\nlast\r\n.\r\n"), std::string::npos) << data;
}

// The message writer needs no network: a message with attachments, quoted-printable text and
// lines that begin with "." is written into a memory stream while no network component lives (no
// socket stack is made). A real transaction then carries exactly those bytes between DATA and the
// final ".", once the doubled dots are taken out again; and SIZE announced their size on the wire.
TEST(SmtpTransaction, TheWritersPlainMessageIsWhatTheTransactionCarries) {
  TempDir dir;
  std::string binary;
  for (int i = 0; i < 700; ++i) binary += static_cast<char>((i * 37) % 256);
  TIdMessage message;
  Fill(message, "b@x");
  message.SetDate(EncodeDate(2025, 12, 14) + EncodeTime(14, 7, 5, 0));
  message.SetMsgId("<t.2@x>");
  message.ExtraHeaders().StoreValue("X-Mailer", "Hongyan 1.0");
  TIdText::Create(message.Parts(), TStringList{".dot in a 7bit part"}).SetContentTransfer("7bit");
  TIdText::Create(message.Parts(), TStringList{".", "." + std::string(71, 'q'), "caf\xE9 ok"});
  TIdAttachment::Create(message.Parts(), dir.WriteFile("a.bin", binary));
  // 14 bytes: the one uuencoded line begins with "."
  TIdAttachment::Create(message.Parts(),
                        dir.WriteFile("b.zip", std::string("PK\x03\x04zip-data!!", 14)));

  ASSERT_EQ(TIdComponent::StackUserCount(), 0);
  TMemoryStream memory;
  TIdMessageWriter writer(memory);
  writer.WriteMessage(message);
  EXPECT_EQ(TIdComponent::StackUserCount(), 0);
  EXPECT_EQ(TIdStack::Shared(), nullptr);
  const std::string plain(memory.Memory(), static_cast<size_t>(memory.Size()));
  // Plain: the leading dots as stored, no final line.
  EXPECT_NE(plain.find("\r\n.dot in a 7bit part\r\n"), std::string::npos) << plain;
  // (the dotted quoted-printable line keeps room for the "." it gets on the wire: its soft break
  // comes after 70 more characters, not 71)
  EXPECT_NE(plain.find("\r\n.\r\n." + std::string(70, 'q') + "=\r\nq\r\n"), std::string::npos)
      << plain;
  EXPECT_EQ(plain.substr(plain.size() - 4), "--\r\n");

  ScriptedPeer peer;
  peer.Send(kGreeting).Answer(EhloReply({"SIZE 1000000", "HELP"})).Play(Accepting(1));
  TIdSMTP smtp;
  Connect(smtp, peer);
  smtp.SetMailAgent("Hongyan 1.0");
  smtp.SendMessage(message);
  smtp.CloseSession();
  const std::string sent = Sent(peer);
  const size_t text = sent.find("DATA\r\n") + 6;
  const size_t end = sent.find("\r\n.\r\nQUIT\r\n", text);
  ASSERT_NE(end, std::string::npos) << sent;
  const std::string data = sent.substr(text, end + 2 - text);
  std::string unstuffed;
  for (size_t at = 0; at < data.size();) {
    const size_t next = data.find("\r\n", at) + 2;
    const std::string line = data.substr(at, next - at);
    unstuffed += line[0] == '.' ? line.substr(1) : line;
    at = next;
  }
  EXPECT_EQ(unstuffed, plain);
  EXPECT_GT(data.size(), plain.size());  // dots were doubled on the way
  const size_t size = data.size() + 3;   // and the line "." ends the data
  EXPECT_NE(sent.find("MAIL FROM:<a@x> SIZE=" + std::to_string(size) + "\r\n"), std::string::npos)
      << sent.substr(0, text);
}

TEST(SmtpTransaction, AnAddressThatWouldEndItsCommandLineIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    const char* bcc;
  } cases[] = {
      {"sender", "a@x\r\nRCPT TO:<evil@x>", "b@x", "c@x"},
      {"recipient", "a@x", "b@x\nDATA", "c@x"},
      {"blind copy", "a@x", "b@x", "c@x\tx"},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer;
    peer.Send(kGreeting).Answer(kEhloPlain);
    TIdSMTP smtp;
    Connect(smtp, peer);
    TIdMessage message;
    Fill(message, "placeholder@x");
    message.From().SetAddress(c.from);
    message.Recipients().Items(0)->SetAddress(c.to);
    message.BccList().Add()->SetAddress(c.bcc);
    EXPECT_THAT(
        [&] { smtp.SendMessage(message); },
        ThrowsMessage<EIdException>(AllOf(HasSubstr("control character"), Not(HasSubstr("\n")))))
        << c.name;
    EXPECT_TRUE(smtp.IsConnected());
    smtp.CloseSession();
    EXPECT_EQ(Sent(peer), "EHLO client.test\r\nQUIT\r\n") << c.name;
  }
}

TEST(SmtpTransaction, FailureInsideTheMessageTextClosesWithoutQuit) {
  TempDir dir;
  const std::string path = dir.WriteFile("gone.bin", "data");
  ScriptedPeer peer;
  peer.Send(kGreeting)
      .Answer(kEhloPlain)
      .Answer("250 reset\r\n")
      .Answer("250 ok\r\n")
      .Answer("250 ok\r\n")
      .Answer("354 go\r\n");
  TIdSMTP smtp;
  Connect(smtp, peer);
  TIdMessage message;
  Fill(message, "b@x");
  TIdAttachment::Create(message.Parts(), path);
  ASSERT_EQ(unlink(path.c_str()), 0);  // the file goes away after it was listed
  EXPECT_THROW(smtp.SendMessage(message), Exception);
  EXPECT_FALSE(smtp.IsConnected());
  const std::string sent = Sent(peer);
  // The text was cut off: no terminating line, no QUIT, no RSET after it.
  EXPECT_EQ(sent.find("\r\n.\r\n"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("QUIT"), std::string::npos) << sent;
  EXPECT_EQ(sent.rfind("RSET"), sent.find("RSET")) << sent;
  // The next send fails at once until the session is opened again.
  EXPECT_THAT([&] { smtp.SendMessage(message); },
              ThrowsMessage<EIdNotConnected>(StrEq("Not Connected")))
      << "sent on a closed connection";
}

TEST(SmtpTransaction, WithoutASessionTheFirstCommandFails) {
  TIdSMTP smtp;
  TIdMessage message;
  Fill(message, "b@x");
  EXPECT_THROW(smtp.SendMessage(message), EIdNotConnected);
}

TEST(SmtpTransaction, AReplyThatComesTooLateIsNeverReadAsTheNextOne) {
  // The reply to MAIL FROM comes after the time-out: the client must not take it for the answer
  // to a later command.
  ScriptedPeer peer;
  peer.Send(kGreeting)
      .Answer(kEhloPlain)
      .Answer("250 reset\r\n")
      .ExpectLine()
      .WaitCue()
      .Send("250 late\r\n");
  LimitAfterGreeting smtp(200);
  Connect(smtp, peer);
  TIdMessage message;
  Fill(message, "b@x");
  EXPECT_THROW(smtp.SendMessage(message), EIdReadTimeout);
  EXPECT_FALSE(smtp.IsConnected());
  peer.Cue();
  EXPECT_THROW(smtp.SendMessage(message), EIdNotConnected);
  EXPECT_EQ(Commands(Sent(peer)), "EHLO client.test\r\nRSET\r\nMAIL FROM:<a@x>\r\n");
}

TEST(SmtpTransaction, EnvelopeAddressesGoOutInTheFormTheServerTakes) {
  ScopedLocale locale("zh_TW.Big5");
  const char kEhloUtf8[] = "250-peer\r\n250-SMTPUTF8\r\n250 HELP\r\n";
  struct Case {
    const char* name;
    const char* ehlo;
    std::string to;        // in Big5
    std::string expected;  // the commands the client sends
  } cases[] = {
      {"IDN domain", kEhloPlain, "mei@\xa5\x78\xc6\x57",
       "EHLO client.test\r\nRSET\r\nMAIL FROM:<a@x>\r\nRCPT TO:<mei@xn--kpry57d>\r\nDATA\r\n"
       "<text>\r\n.\r\n"},
      {"UTF-8 local part with SMTPUTF8", kEhloUtf8, "\xaa\x4c@x",
       "EHLO client.test\r\nRSET\r\nMAIL FROM:<a@x> SMTPUTF8\r\nRCPT "
       "TO:<\xe6\x9e\x97@x>\r\nDATA\r\n"
       "<text>\r\n.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.Send(kGreeting).Answer(c.ehlo).Play(Accepting(1));
    TIdSMTP smtp;
    Connect(smtp, peer);
    TIdMessage message;
    Fill(message, "placeholder@x");
    message.Recipients().Items(0)->SetAddress(c.to);
    smtp.SendMessage(message);
    smtp.CloseSession();
    EXPECT_EQ(Commands(Sent(peer)), c.expected + "QUIT\r\n");
  }
}

TEST(SmtpTransaction, AnAddressThatIsNotAMailboxIsRefusedBeforeAnythingIsSent) {
  ScopedLocale locale("zh_TW.Big5");
  const std::string cases[] = {"a@b.c>NOTIFY=NEVER", "\xaa\x4c@x", "no-at-sign"};
  for (const std::string& to : cases) {
    SCOPED_TRACE(to);
    ScriptedPeer peer;
    peer.Send(kGreeting).Answer(kEhloPlain);
    TIdSMTP smtp;
    Connect(smtp, peer);
    TIdMessage message;
    Fill(message, "placeholder@x");
    message.Recipients().Items(0)->SetAddress(to);
    EXPECT_THROW(smtp.SendMessage(message), EIdInvalidEnvelopeAddress);
    smtp.CloseSession();
    EXPECT_EQ(Sent(peer), "EHLO client.test\r\nQUIT\r\n");
  }
}
