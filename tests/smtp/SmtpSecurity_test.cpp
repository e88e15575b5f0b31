// The SMTP client's security rules and login schemes: the settings' words, the choice of a scheme,
// the rule that keeps a secret off an unencrypted connection, the bytes each scheme sends, and the
// STARTTLS refusals, over real loopback connections against a scripted peer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SmtpTestSupport.h"
#include "coder/IdCoder3to4.h"
#include "message/IdEMailAddress.h"
#include "message/IdMessage.h"
#include "net/IdIOHandlerSocket.h"
#include "platform/Text.h"
#include "smtp/IdSMTP.h"
#include "smtp/IdSMTPLogin.h"
#include "support/ExceptionMatchers.h"
#include "support/ScriptedPeer.h"
#include "support/SmtpScripts.h"
#include "tls/IdIOHandlerTLS.h"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Throws;
using ::testing::ThrowsMessage;

// Builds the server's offered AUTH list in the order given, as ChooseScheme receives it from the
// EHLO reply.
TStringList Schemes(std::initializer_list<const char*> names) {
  TStringList list;
  for (const char* name : names) list.Add(name);
  return list;
}

// Encodes the whole string in one pass with the MIME encoder, giving the AUTH arguments the peer
// should see. Taking a std::string keeps embedded NUL bytes, as in the PLAIN response.
std::string Base64(const std::string& bytes) {
  return TIdEncoder::EncodeTextOnce<TIdEncoderMIME>(bytes);
}

// A minimal message: one sender, one recipient and a one-line body. These addresses are what the
// envelope lines and the expected "MAIL FROM:<a@x>" below rely on.
void Fill(TIdMessage& message) {
  message.From().SetText("a@x");
  message.Recipients().SetAddressListText("b@y");
  TStringList body;
  body.Add("hello");
  message.SetBody(body);
}

}  // namespace

// Parsing ignores case: "STARTTLS", "Tls" and "none" are all accepted. An unknown word, including
// the empty one, returns false, and the value is still secAuto afterwards, the value it started
// with.
TEST(SmtpSettingsWords, ReadAndNamed) {
  const struct {
    const char* text;
    bool known;
    TSMTPSecurity security;
  } securities[] = {{"auto", true, secAuto}, {"STARTTLS", true, secStartTLS}, {"Tls", true, secTLS},
                    {"none", true, secNone}, {"ssl", false, secAuto},         {"", false, secAuto}};
  for (const auto& c : securities) {
    TSMTPSecurity value = secAuto;
    EXPECT_EQ(ParseSecurity(c.text, value), c.known) << c.text;
    EXPECT_EQ(value, c.security) << c.text;
    if (c.known) {
      // The name is compared without case because the rows spell the words in mixed case.
      EXPECT_TRUE(SameTextAscii(SecurityName(value), c.text)) << c.text;
    }
  }
  const struct {
    const char* text;
    bool known;
    TAuthenticationType type;
    const char* scheme;
  } types[] = {{"none", true, atNone, ""},
               {"LOGIN", true, atLogin, "LOGIN"},
               {"plain", true, atPlain, "PLAIN"},
               {"xoauth2", true, atXOAuth2, "XOAUTH2"},
               {"OAuthBearer", true, atOAuthBearer, "OAUTHBEARER"},
               {"auto", true, atAuto, ""},
               {"cram-md5", false, atNone, ""}};
  // An unknown scheme word such as "cram-md5" returns false and leaves atNone. SchemeName gives
  // the upper-case wire name, and the empty string for atNone and atAuto, which name no single
  // scheme.
  for (const auto& c : types) {
    TAuthenticationType value = atNone;
    EXPECT_EQ(ParseAuthenticationType(c.text, value), c.known) << c.text;
    EXPECT_EQ(value, c.type) << c.text;
    EXPECT_EQ(SchemeName(value), c.scheme) << c.text;
  }
}

// Each row is the requested type, the offered schemes, whether the secret is a token, and the
// scheme chosen. With atAuto a password prefers PLAIN over LOGIN and a token prefers OAUTHBEARER
// over XOAUTH2. A secret with no matching offered scheme gives atNone. An explicit request not
// offered gives atNone, while an offered one is taken as asked, even atXOAuth2 without a token.
TEST(SmtpLoginScheme, ChosenFromTheOfferedOnesByTheSecret) {
  const struct {
    TAuthenticationType requested;
    TStringList offered;
    bool token;
    TAuthenticationType chosen;
  } cases[] = {
      {atAuto, Schemes({"LOGIN", "PLAIN", "XOAUTH2", "OAUTHBEARER"}), false, atPlain},
      {atAuto, Schemes({"LOGIN", "PLAIN", "XOAUTH2", "OAUTHBEARER"}), true, atOAuthBearer},
      {atAuto, Schemes({"LOGIN", "XOAUTH2"}), true, atXOAuth2},
      {atAuto, Schemes({"LOGIN", "XOAUTH2"}), false, atLogin},
      {atAuto, Schemes({"PLAIN", "LOGIN"}), true, atNone},
      {atAuto, Schemes({"XOAUTH2"}), false, atNone},
      {atAuto, Schemes({"CRAM-MD5"}), false, atNone},
      {atLogin, Schemes({"PLAIN", "LOGIN"}), false, atLogin},
      {atPlain, Schemes({"LOGIN"}), false, atNone},
      {atXOAuth2, Schemes({"XOAUTH2"}), false, atXOAuth2},
      {atNone, Schemes({"LOGIN", "PLAIN"}), false, atNone},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // The index names the failing row, since the rows carry no label.
    EXPECT_EQ(ChooseScheme(c.requested, c.offered, c.token), c.chosen) << "case " << i;
  }
}

TEST(SmtpSecurityRule, TlsFromTheFirstByteOnPort465OrWhenAsked) {
  const struct {
    TSMTPSecurity security;
    int port;
    bool implicit;
  } cases[] = {{secAuto, 465, true}, {secAuto, 587, false}, {secAuto, 25, false},
               {secTLS, 587, true},  {secTLS, 465, true},   {secStartTLS, 465, false},
               {secNone, 465, false}};
  // secAuto turns on TLS from the first byte only on port 465. secTLS does so on any port, and
  // secStartTLS and secNone never do, even on 465.
  for (const auto& c : cases) {
    EXPECT_EQ(UsesImplicitTLS(c.security, c.port), c.implicit)
        << SecurityName(c.security) << " " << c.port;
  }
}

// Where it is decided whether a secret may go: only loopback addresses are exempt from
// encryption, and only an explicit Security=none lifts the rule elsewhere.
TEST(SmtpLoginRule, ASecretGoesInPlaintextOnlyToLoopbackOrWithSecurityNone) {
  const struct {
    TSMTPSecurity security;
    bool encrypted;
    const char* ip;
    bool allowed;
  } cases[] = {
      {secAuto, false, "127.0.0.1", true},     {secAuto, false, "127.45.6.7", true},
      {secAuto, false, "192.168.1.10", false}, {secAuto, false, "203.0.113.5", false},
      {secAuto, false, "128.0.0.1", false},    {secAuto, false, "", false},
      {secStartTLS, false, "10.0.0.1", false}, {secAuto, true, "203.0.113.5", true},
      {secTLS, true, "203.0.113.5", true},     {secNone, false, "203.0.113.5", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaySendSecret(c.security, c.encrypted, c.ip), c.allowed)
        << SecurityName(c.security) << " " << c.encrypted << " " << c.ip;
  }
}

TEST(SmtpLoginScheme, InitialResponses) {
  // PLAIN is NUL, user, NUL, password. The length 7 is given because a plain literal would end at
  // its first NUL.
  EXPECT_EQ(PlainResponse("mei", "pw"), std::string("\0mei\0pw", 7));
  // Each literal is split after "\x01" so the next character is not read into the hex escape: the
  // "a" of "auth" is a hex digit.
  EXPECT_EQ(XOAuth2Response("mei@x", "tok"),
            "user=mei@x\x01"
            "auth=Bearer tok\x01\x01");
  // The user name in the "n,a=" header has its comma escaped as =2C and its "=" as =3D. Host and
  // port follow as their own fields.
  EXPECT_EQ(OAuthBearerResponse("a,b=c", "tok", "mail.example.org", 587),
            "n,a=a=2Cb=3Dc,\x01"
            "host=mail.example.org\x01"
            "port=587\x01"
            "auth=Bearer tok\x01\x01");
}

// Each scheme's lines between RSET and MAIL, with the server accepting at the first chance.
TEST(SmtpLoginScheme, SendsEachSchemesLines) {
  // The same NUL-separated PLAIN bytes as above, as they appear base64-encoded after "AUTH PLAIN".
  const std::string plain = Base64(std::string("\0mei\0pw", 7));
  const std::string xoauth = Base64(
      "user=mei\x01"
      "auth=Bearer pw\x01\x01");
  // LOGIN takes two 334 prompts, then the user and password each on their own base64 line. PLAIN
  // and XOAUTH2 put the initial response on the AUTH line and need only the one 235. atAuto with
  // LOGIN and PLAIN offered and a password sends PLAIN.
  const struct {
    TAuthenticationType type;
    const char* offered;
    PeerScript login;
    std::string lines;
  } cases[] = {
      {atLogin, "LOGIN", PeerScript().Answer("334 x\r\n").Answer("334 y\r\n").Answer("235 ok\r\n"),
       "AUTH LOGIN\r\n" + Base64("mei") + "\r\n" + Base64("pw") + "\r\n"},
      {atPlain, "PLAIN", PeerScript().Answer("235 ok\r\n"), "AUTH PLAIN " + plain + "\r\n"},
      {atAuto, "LOGIN PLAIN", PeerScript().Answer("235 ok\r\n"), "AUTH PLAIN " + plain + "\r\n"},
      {atXOAuth2, "XOAUTH2", PeerScript().Answer("235 ok\r\n"), "AUTH XOAUTH2 " + xoauth + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(SchemeName(c.type) + " of " + c.offered);
    ScriptedPeer peer;
    // The peer answers RSET before the login exchange, so the client resets and then logs in
    // inside SendMessage, ahead of MAIL FROM.
    peer.Play(Introduced({std::string("AUTH ") + c.offered}))
        .Answer("250 reset\r\n")
        .Play(c.login)
        .Play(Envelope())
        .ExpectData()
        .Send("250 queued\r\n");
    TIdSMTP smtp;
    smtp.SetAuthenticationType(c.type);
    smtp.SetUsername("mei");
    smtp.SetPassword("pw");
    Connect(smtp, peer);
    TIdMessage message;
    Fill(message);
    smtp.SendMessage(message);
    // Login happens inside SendMessage, so LoggedIn is only checked after it.
    EXPECT_TRUE(smtp.LoggedIn());
    smtp.CloseSession();
    // Joining first makes sure the peer has recorded every byte before Received is read.
    ASSERT_TRUE(peer.Join());
    const std::string sent = peer.Received();
    // The 6 is the length of "RSET\r\n", so the slice runs from just after it up to MAIL FROM and
    // holds exactly the login lines.
    const size_t from = sent.find("RSET\r\n") + 6;
    EXPECT_EQ(sent.substr(from, sent.find("MAIL FROM") - from), c.lines);
  }
}

namespace {

// Whether the bytes of `text`'s buffer past its end are all zero: the buffer is the string's own,
// up to its capacity.
bool NothingPastTheEnd(const std::string& text) {
  // Reads through data() from the string's size up to its capacity, so the bytes left over from an
  // earlier, longer value are the ones checked.
  for (size_t i = text.size(); i < text.capacity(); ++i) {
    if (text.data()[i] != '\0') return false;
  }
  return true;
}

}  // namespace

// A secret set over a longer one leaves nothing of the longer one in the client's buffer.
TEST(SmtpLoginSecrets, ASecretSetOverALongerOneLeavesNothingOfIt) {
  // The lambdas capture nothing, so they convert to the plain function pointers the rows hold. The
  // same steps then run for the token and the password.
  const struct {
    const char* what;
    void (*set)(TIdSMTP&, const std::string&);
    const std::string& (*get)(const TIdSMTP&);
  } cases[] = {
      {"token", [](TIdSMTP& s, const std::string& v) { s.SetOAuthToken(v); },
       [](const TIdSMTP& s) -> const std::string& { return s.OAuthToken(); }},
      {"password", [](TIdSMTP& s, const std::string& v) { s.SetPassword(v); },
       [](const TIdSMTP& s) -> const std::string& { return s.Password(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TIdSMTP smtp;
    // 100 bytes is larger than a small-string buffer, so the string holds a heap buffer of at
    // least that capacity. The following shorter value is written into it, leaving old bytes past
    // its end unless they are cleared.
    c.set(smtp, std::string(100, 'o'));
    c.set(smtp, "short");
    EXPECT_EQ(c.get(smtp), "short");
    EXPECT_TRUE(NothingPastTheEnd(c.get(smtp)));
    // The getter's reference to the stored string itself is passed back in, so a setter that
    // cleared its buffer before copying would read back its own cleared bytes. The value must stay
    // "short".
    c.set(smtp, c.get(smtp));  // itself: kept
    EXPECT_EQ(c.get(smtp), "short");
  }
}

// A token goes out byte for byte in its scheme's initial response, and the client gives it up
// when asked once no login is due any more.
TEST(SmtpLoginSecrets, ATokenGoesOutByteForByteAndIsWipedWhenAsked) {
  for (const TAuthenticationType type : {atXOAuth2, atOAuthBearer}) {
    SCOPED_TRACE(SchemeName(type));
    ScriptedPeer peer;
    // Both token schemes are offered and a single 235 follows RSET. The token travels in the AUTH
    // line's initial response, with no challenge in between.
    peer.Play(Introduced({"AUTH XOAUTH2 OAUTHBEARER"}))
        .Answer("250 reset\r\n")
        .Answer("235 ok\r\n")
        .Play(Envelope())
        .ExpectData()
        .Send("250 queued\r\n");
    TIdSMTP smtp;
    smtp.SetAuthenticationType(type);
    smtp.SetUsername("mei");
    smtp.SetOAuthToken("ya29.a0AfH6SMBx-token");
    Connect(smtp, peer);
    TIdMessage message;
    Fill(message);
    smtp.SendMessage(message);
    smtp.CloseSession();
    ASSERT_TRUE(peer.Join());
    const std::string response =
        type == atXOAuth2
            ? std::string("user=mei\x01") + "auth=Bearer ya29.a0AfH6SMBx-token\x01\x01"
            : "n,a=mei,\x01" + std::string("host=127.0.0.1\x01") +
                  "port=" + std::to_string(peer.Port()) + "\x01" +
                  "auth=Bearer ya29.a0AfH6SMBx-token\x01\x01";
    // The AUTH line must sit directly between RSET and MAIL FROM, with the token base64-encoded
    // inside it byte for byte.
    EXPECT_THAT(peer.Received(), HasSubstr("RSET\r\nAUTH " + SchemeName(type) + " " +
                                           Base64(response) + "\r\nMAIL FROM:<a@x>"));
    // The buffer address is kept so the check below inspects the bytes that held the token, not a
    // new allocation.
    const char* held = smtp.OAuthToken().data();
    smtp.WipeOAuthToken();
    EXPECT_TRUE(smtp.OAuthToken().empty());
    // ASSERT, because if the buffer had moved the check after it would prove nothing.
    ASSERT_EQ(smtp.OAuthToken().data(), held);
    EXPECT_TRUE(NothingPastTheEnd(smtp.OAuthToken()));
  }
}

// A refused bearer token comes back as a 334 challenge carrying the error; the client answers as
// its scheme says and the 535 that follows is the failure, with the server's text.
TEST(SmtpLoginScheme, ARefusedTokenAnswersTheChallengeAndFails) {
  // Each row gives the line the client answers the 334 challenge with: an empty line for XOAUTH2,
  // and the given string for OAUTHBEARER.
  const struct {
    TAuthenticationType type;
    const char* answer;
  } cases[] = {{atXOAuth2, ""}, {atOAuthBearer, "AQ=="}};
  for (const auto& c : cases) {
    SCOPED_TRACE(SchemeName(c.type));
    ScriptedPeer peer;
    // ENHANCEDSTATUSCODES is offered, so the 535 reply's "5.7.8" is part of the text that should
    // reach the error message.
    peer.Play(Introduced({"ENHANCEDSTATUSCODES", "AUTH XOAUTH2 OAUTHBEARER"}))
        .Answer("250 reset\r\n")
        .Answer("334 eyJzdGF0dXMiOiI0MDEifQ==\r\n")
        .Answer("535 5.7.8 Username and Password not accepted\r\n");
    TIdSMTP smtp;
    smtp.SetAuthenticationType(c.type);
    smtp.SetUsername("mei");
    smtp.SetOAuthToken("expired-token");
    Connect(smtp, peer);
    TIdMessage message;
    Fill(message);
    // The error carries the 535 code and the server's text, and never the token itself.
    EXPECT_THAT(
        [&] { smtp.SendMessage(message); },
        Throws<EIdProtocolReplyError>(AllOf(ReplyCodeIs(535),
                                            MessageIs(HasSubstr("5.7.8 Username and Password not "
                                                                "accepted")),
                                            MessageIs(Not(HasSubstr("expired-token"))))));
    EXPECT_FALSE(smtp.LoggedIn());
    smtp.CloseSession();
    ASSERT_TRUE(peer.Join());
    const std::string sent = peer.Received();
    // The challenge answer is followed directly by QUIT from CloseSession. Nothing else goes out
    // after the failed login, and no MAIL is ever sent.
    EXPECT_THAT(sent, HasSubstr(std::string("\r\n") + c.answer + "\r\nQUIT\r\n"));
    EXPECT_THAT(sent, Not(HasSubstr("MAIL FROM")));
  }
}

// STARTTLS answered with anything but 220: not another byte to that server, not even QUIT.
TEST(SmtpStartTls, ARefusedStartTlsEndsTheConnectionSilently) {
  for (const TSMTPSecurity security : {secAuto, secStartTLS}) {
    SCOPED_TRACE(SecurityName(security));
    ScriptedPeer peer;
    peer.Play(Introduced({"STARTTLS", "AUTH LOGIN"}))
        .Answer("454 4.7.0 TLS not available due to temporary reason\r\n");
    TIdSMTP smtp;
    smtp.SetSecurity(security);
    // Both the client's own wording and the server's reason text must appear, along with the 454
    // code.
    EXPECT_THAT([&] { Connect(smtp, peer); },
                Throws<EIdStartTLSRefused>(
                    AllOf(ReplyCodeIs(454), MessageIs(HasSubstr("refused STARTTLS")),
                          MessageIs(HasSubstr("TLS not available due to temporary reason")))));
    EXPECT_FALSE(smtp.IsConnected());
    ASSERT_TRUE(peer.Join());
    // Only EHLO and STARTTLS reached the peer: no QUIT and nothing else after the refusal.
    EXPECT_EQ(peer.Received(), "EHLO client.test\r\nSTARTTLS\r\n");
  }
}

// STARTTLS accepted, then something that is not TLS: the handshake fails and the client says no
// more in plaintext (its handshake opening is all that follows STARTTLS).
TEST(SmtpStartTls, AFailedHandshakeSendsNothingFurther) {
  ScriptedPeer peer;
  // After its 220 the peer sends plain SMTP text where a TLS reply is expected. It then reads
  // until the client closes, so everything the client sent is recorded.
  peer.Play(Introduced({"STARTTLS"}))
      .Answer("220 go ahead\r\n")
      .Send("250 this is not TLS\r\n")
      .ReadUntilClosed();
  TIdSMTP smtp;
  EXPECT_THAT([&] { Connect(smtp, peer); }, Throws<EIdTLSError>());
  EXPECT_FALSE(smtp.IsConnected());
  ASSERT_TRUE(peer.Join());
  const std::string sent = peer.Received();
  const std::string before = "EHLO client.test\r\nSTARTTLS\r\n";
  ASSERT_EQ(sent.substr(0, before.size()), before);
  const std::string after = sent.substr(before.size());
  // ASSERT, because after[0] below needs at least one byte.
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0], '\x16') << "a TLS handshake record";
  EXPECT_THAT(after, Not(HasSubstr("QUIT")));
}

TEST(SmtpStartTls, SecurityStartTlsRefusesAServerWithoutIt) {
  // A server without STARTTLS is refused both when EHLO works and when the client falls back to
  // HELO. Unlike a refused STARTTLS, the client still ends with QUIT here.
  const struct {
    const char* what;
    std::string ehloReply;
    const char* expected;
  } cases[] = {
      {"not offered", EhloReply({"AUTH LOGIN"}), "EHLO client.test\r\nQUIT\r\n"},
      {"EHLO not understood", "502 what\r\n", "EHLO client.test\r\nHELO client.test\r\nQUIT\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer;
    peer.Send(kGreeting).Answer(c.ehloReply);
    // rfind with position 0 tests whether the reply starts with "502". The HELO fallback then
    // needs one more 250 answer scripted.
    if (c.ehloReply.rfind("502", 0) == 0) peer.Answer("250 hello\r\n");
    TIdSMTP smtp;
    smtp.SetSecurity(secStartTLS);
    EXPECT_THAT([&] { Connect(smtp, peer); },
                ThrowsMessage<EIdSMTPSecurityError>(HasSubstr("does not offer STARTTLS")));
    ASSERT_TRUE(peer.Join());
    EXPECT_EQ(peer.Received(), c.expected);
  }
}

// With Security=auto a server without STARTTLS is used as before, byte for byte.
TEST(SmtpStartTls, AutoWithoutStartTlsStaysPlain) {
  ScriptedPeer peer;
  peer.Play(Introduced({"AUTH LOGIN"}));
  TIdSMTP smtp;
  Connect(smtp, peer);
  EXPECT_FALSE(smtp.Encrypted());
  // "auth" in lower case still matches the offered "AUTH LOGIN", so extensions are looked up by
  // keyword without regard to case.
  EXPECT_FALSE(smtp.IsExtensionOffered("STARTTLS"));
  EXPECT_TRUE(smtp.IsExtensionOffered("auth"));
  smtp.CloseSession();
  ASSERT_TRUE(peer.Join());
  // Only EHLO and QUIT: no STARTTLS attempt when the server does not offer it.
  EXPECT_EQ(peer.Received(), "EHLO client.test\r\nQUIT\r\n");
}

// A transport set from outside that cannot speak TLS: TLS settings fail before anything is sent.
TEST(SmtpStartTls, APlainTransportCannotServeTlsSettings) {
  for (const TSMTPSecurity security : {secTLS, secStartTLS}) {
    SCOPED_TRACE(SecurityName(security));
    ScriptedPeer peer;
    // Declared before smtp, so the handler outlives the client that holds a pointer to it.
    TIdIOHandlerSocket plain;
    TIdSMTP smtp;
    smtp.SetIOHandler(&plain);
    smtp.SetSecurity(security);
    EXPECT_THAT([&] { Connect(smtp, peer); },
                ThrowsMessage<EIdSMTPSecurityError>(HasSubstr("cannot speak TLS")));
    // The transport was never opened, so the error came before any connection attempt.
    EXPECT_FALSE(plain.TransportOpen());
  }
}
