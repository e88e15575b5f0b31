// Messages over TLS to the real aiosmtpd server, with certificates made for the test: STARTTLS
// (the server refusing everything before it) and TLS from the first byte, each login scheme over
// TLS, and the refusals that end a session before anything of the message is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/IdEMailAddress.h"
#include "message/IdMessage.h"
#include "smtp/IdSMTP.h"
#include "support/ExceptionMatchers.h"
#include "support/SmtpServer.h"
#include "support/TestCertificates.h"
#include "tls/IdIOHandlerTLS.h"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Throws;

// The login the test servers are given; clients use the same values unless a case wants a refusal,
// and the settings test supplies the token through "echo" in PasswordCommand.
const char kUser[] = "mei";
const char kPassword[] = "s3cret";
const char kToken[] = "ya29.test-token";

// A server with the test CA's "server" certificate that refuses every command except EHLO/STARTTLS
// until TLS is started.
SmtpServerOptions StartTls(const TestCertificates& certs) {
  SmtpServerOptions options;
  options.tlsCert = certs.Pem("server");
  options.tlsKey = certs.Key("server");
  options.requireStartTLS = true;
  return options;
}

// Takes the options by value and adds the user, password, PLAIN support and bearer token, so it
// can wrap StartTls(certs).
SmtpServerOptions WithLogins(SmtpServerOptions options) {
  options.authUser = kUser;
  options.authPassword = kPassword;
  options.authPlain = true;
  options.authToken = kToken;
  return options;
}

void Fill(TIdMessage& message) {
  message.From().SetText("Mei <mei@example.com.tw>");
  message.Recipients().SetAddressListText("lin@example.com.tw");
  message.SetSubject("over TLS");
  TStringList body;
  body.Add("hello over TLS");
  // A body line with a leading dot; the test below expects it to arrive unchanged, so the
  // dot-stuffing on the wire is undone by the server.
  body.Add(".a line with a leading dot");
  message.SetBody(body);
}

void Prepare(TIdSMTP& smtp, const SmtpServer& server, const TestCertificates& certs) {
  smtp.SetHost("localhost");
  smtp.SetPort(server.Port());
  smtp.SetReadTimeout(10000);
  smtp.SetCAFile(certs.Pem("ca"));
}

}  // namespace

TEST(SendOverTls, AMessageOverStartTlsAndOverTlsFromTheFirstByte) {
  const TestCertificates certs;
  const struct {
    const char* what;
    bool implicit;
    TSMTPSecurity security;
  } cases[] = {{"STARTTLS, auto", false, secAuto},
               {"STARTTLS, required", false, secStartTLS},
               {"TLS from the first byte", true, secTLS}};
  // A fresh server per case: the two STARTTLS cases run against a server that expects STARTTLS,
  // and the secTLS case against one that speaks TLS from the first byte.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SmtpServerOptions options = StartTls(certs);
    options.implicitTLS = c.implicit;
    SmtpServer server(options);
    TIdSMTP smtp;
    Prepare(smtp, server, certs);
    smtp.SetSecurity(c.security);
    smtp.OpenSession();
    EXPECT_TRUE(smtp.Encrypted());
    // After STARTTLS the extensions are those of the second EHLO, which offers no STARTTLS.
    EXPECT_FALSE(smtp.IsExtensionOffered("STARTTLS"));
    TIdMessage message;
    Fill(message);
    smtp.SendMessage(message);
    smtp.CloseSession();
    const std::vector<ReceivedMessage> received = server.Messages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].rcptTo, std::vector<std::string>{"lin@example.com.tw"});
    EXPECT_THAT(received[0].data, HasSubstr("hello over TLS\r\n.a line with a leading dot\r\n"));
  }
}

TEST(SendOverTls, EachLoginSchemeOverTls) {
  const TestCertificates certs;
  const struct {
    TAuthenticationType type;
    bool token;
    const char* mechanism;
  } cases[] = {
      {atLogin, false, "LOGIN"},    {atPlain, false, "PLAIN"},
      {atXOAuth2, true, "XOAUTH2"}, {atOAuthBearer, true, "OAUTHBEARER"},
      {atAuto, false, "PLAIN"},     {atAuto, true, "OAUTHBEARER"},
  };
  // One server for all six cases; `before` counts its earlier messages, so each case checks only
  // the message it added.
  SmtpServer server(WithLogins(StartTls(certs)));
  for (const auto& c : cases) {
    // The two atAuto cases show the choice: with a password PLAIN is used, with a token
    // OAUTHBEARER.
    SCOPED_TRACE(std::string(c.mechanism) + (c.type == atAuto ? " (auto)" : ""));
    const size_t before = server.Messages().size();
    TIdSMTP smtp;
    Prepare(smtp, server, certs);
    smtp.SetAuthenticationType(c.type);
    smtp.SetUsername(kUser);
    if (c.token) {
      smtp.SetOAuthToken(kToken);
    } else {
      smtp.SetPassword(kPassword);
    }
    smtp.OpenSession();
    TIdMessage message;
    Fill(message);
    smtp.SendMessage(message);
    EXPECT_TRUE(smtp.LoggedIn());
    smtp.CloseSession();
    const std::vector<ReceivedMessage> received = server.Messages();
    ASSERT_EQ(received.size(), before + 1);
    EXPECT_EQ(received.back().authUser, kUser);
    EXPECT_EQ(received.back().mechanism, c.mechanism);
  }
}

TEST(SendOverTls, AWrongTokenIsRefusedWithTheServersText) {
  const TestCertificates certs;
  SmtpServer server(WithLogins(StartTls(certs)));
  TIdSMTP smtp;
  Prepare(smtp, server, certs);
  smtp.SetAuthenticationType(atXOAuth2);
  smtp.SetUsername(kUser);
  smtp.SetOAuthToken("not-the-token");
  smtp.OpenSession();
  TIdMessage message;
  Fill(message);
  // The 535 reply with the server's 5.7.8 code must reach the exception text, but the token sent
  // must not appear in it.
  EXPECT_THAT(
      [&] { smtp.SendMessage(message); },
      Throws<EIdProtocolReplyError>(AllOf(ReplyCodeIs(535), MessageIs(HasSubstr("5.7.8")),
                                          MessageIs(::testing::Not(HasSubstr("not-the-token"))))));
  smtp.CloseSession();
  // The message is never delivered after the refused login.
  EXPECT_TRUE(server.Messages().empty());
}

// A certificate that fails the check ends the session during the opening: no login, no message.
TEST(SendOverTls, AnUntrustedServerGetsNothing) {
  const TestCertificates certs;
  const struct {
    const char* what;
    const char* host;
    const char* caFile;
    const char* reason;
  } cases[] = {{"unknown authority", "localhost", "rogue-ca", "unknown issuer"},
               {"wrong host name", "127.0.0.1", "ca", "name mismatch"}};
  SmtpServerOptions options = WithLogins(StartTls(certs));
  options.tlsCert = certs.Pem("wrongname");
  options.tlsKey = certs.Key("wrongname");
  SmtpServer server(options);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TIdSMTP smtp;
    Prepare(smtp, server, certs);
    smtp.SetHost(c.host);
    smtp.SetCAFile(certs.Pem(c.caFile));
    smtp.SetAuthenticationType(atLogin);
    smtp.SetUsername(kUser);
    smtp.SetPassword(kPassword);
    EXPECT_THAT([&] { smtp.OpenSession(); },
                Throws<EIdTLSCertificateError>(MessageIs(HasSubstr(c.reason))));
    // After the certificate failure the connection is dropped and no login was tried.
    EXPECT_FALSE(smtp.IsConnected());
    EXPECT_FALSE(smtp.LoggedIn());
  }
  EXPECT_TRUE(server.Messages().empty());
}

// The settings' pinned fingerprint reaches the transport: a self-signed server is accepted by
// its fingerprint alone.
TEST(SendOverTls, APinnedSelfSignedServer) {
  const TestCertificates certs;
  SmtpServerOptions options = StartTls(certs);
  options.tlsCert = certs.Pem("selfsigned");
  options.tlsKey = certs.Key("selfsigned");
  SmtpServer server(options);
  TIdSMTP smtp;
  Prepare(smtp, server, certs);
  // No CA file at all, so only the pinned fingerprint can let the self-signed certificate through.
  smtp.SetCAFile("");
  smtp.SetTlsFingerprint(certs.Fingerprint("selfsigned"));
  smtp.SetSecurity(secStartTLS);
  smtp.OpenSession();
  EXPECT_TRUE(smtp.Encrypted());
  TIdMessage message;
  Fill(message);
  smtp.SendMessage(message);
  smtp.CloseSession();
  EXPECT_EQ(server.Messages().size(), 1u);
}

namespace {

// Result of one hongyan-send run, with status -1 until RunProcess fills it in.
struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
};

// hongyan-send to `server` on localhost with `args`, its settings from `settings` alone.
CommandRun SendCommand(const SmtpServer& server, const std::string& settings,
                       std::vector<std::string> args) {
  // The host is "localhost" so the server certificate's name check passes; the case's arguments
  // follow the fixed ones, and "hello\n" is the body on standard input.
  std::vector<std::string> argv = {std::string(HONGYAN_BINARY_DIR) + "/hongyan-send",
                                   "--settings",
                                   settings,
                                   "--host",
                                   "localhost",
                                   "--port",
                                   std::to_string(server.Port()),
                                   "--timeout",
                                   "20000",
                                   "--from",
                                   "mei@example.com.tw",
                                   "--to",
                                   "lin@example.com.tw"};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandRun run;
  run.status = RunProcess(argv, "hello\n", run.out, run.err);
  return run;
}

}  // namespace

TEST(SendCommandOverTls, OptionsForStartTlsAndALoginFromACommand) {
  const TestCertificates certs;
  SmtpServer server(WithLogins(StartTls(certs)));
  TempDir dir;
  // An empty settings file, mode 0600, so every setting comes from the command line.
  const std::string settings = dir.WriteFile("empty.ini", "", 0600);
  const CommandRun run = SendCommand(
      server, settings,
      {"--security", "starttls", "--cafile", certs.Pem("ca"), "--user", kUser, "--auth", "plain",
       "--password-command", "printf '%s\\n' s3cr$((0+0))t | sed 's/s3cr0t/s3cret/'", "--verbose"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<ReceivedMessage> received = server.Messages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].authUser, kUser);
  EXPECT_EQ(received[0].mechanism, "PLAIN");
  // With --verbose the dialogue shows the STARTTLS exchange and the AUTH PLAIN argument masked as
  // ****, and the password appears nowhere in it.
  EXPECT_THAT(run.err, HasSubstr("C: STARTTLS\nS: 220"));
  EXPECT_THAT(run.err, HasSubstr("C: AUTH PLAIN ****\nS: 235"));
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr(kPassword)));
}

TEST(SendCommandOverTls, TheSameFromTheSettingsFile) {
  const TestCertificates certs;
  SmtpServer server(WithLogins(StartTls(certs)));
  TempDir dir;
  // Only a token from a command: nothing secret in the file itself.
  const std::string settings =
      dir.WriteFile("hongyan.ini",
                    "[Connection]\nSecurity=starttls\nCAFile=" + certs.Pem("ca") +
                        "\nLoginUser=mei\nAuth=xoauth2\nPasswordCommand=echo ya29.test-token\n",
                    0644);
  // No extra arguments: security, CA file, user, scheme and token all come from the settings file.
  const CommandRun run = SendCommand(server, settings, {});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<ReceivedMessage> received = server.Messages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].mechanism, "XOAUTH2");
}

TEST(SendCommandOverTls, RefusalsSayWhatFailed) {
  const TestCertificates certs;
  SmtpServer tlsServer(StartTls(certs));
  SmtpServer plainServer;
  TempDir dir;
  const std::string settings = dir.WriteFile("empty.ini", "", 0600);
  const struct {
    const char* what;
    // The server is held by reference; both servers outlive the loop that uses the cases.
    const SmtpServer& server;
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {"no STARTTLS offered",
       plainServer,
       {"--security", "starttls"},
       1,
       "does not offer STARTTLS"},
      {"an authority not trusted", tlsServer, {}, 1, "unknown issuer"},
      {"a pin that does not match",
       tlsServer,
       {"--tls-fingerprint", certs.Fingerprint("selfsigned")},
       1,
       "fingerprint mismatch"},
      {"an unknown Security",
       tlsServer,
       {"--security", "ssl"},
       2,
       "--security (Security) must be auto, starttls, tls or none"},
      {"an unknown scheme", tlsServer, {"--auth", "cram-md5"}, 2, "--auth (Auth) must be"},
      {"a failing command",
       tlsServer,
       {"--cafile", certs.Pem("ca"), "--user", "mei", "--password-command", "exit 4"},
       1,
       "ended with status 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandRun run = SendCommand(c.server, settings, c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.says));
  }
  // No case delivers anything to either server.
  EXPECT_TRUE(tlsServer.Messages().empty());
  EXPECT_TRUE(plainServer.Messages().empty());
}
