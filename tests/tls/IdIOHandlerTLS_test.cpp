// The TLS transport under a line connection, against the real aiosmtpd server speaking TLS from
// the first byte, with certificates made for the test: the certificate checks, and reading and
// writing through TLS records.
#include "tls/IdIOHandlerTLS.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "net/IdAntiFreeze.h"
#include "net/IdTCPClient.h"
#include "platform/Application.h"
#include "support/ExceptionMatchers.h"
#include "support/ScriptedPeer.h"
#include "support/SmtpServer.h"
#include "support/TestCertificates.h"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A line connection over a TLS transport that the test sets up.
struct TlsClient {
  TIdTCPClient client;
  TIdIOHandlerTLS tls;

  TlsClient(int port, const std::string& host) {
    client.SetIOHandler(&tls);
    client.SetHost(host);
    client.SetPort(port);
    client.SetReadTimeout(10000);
    tls.SetImplicitTLS(true);
    tls.SetHandshakeTimeout(10000);
  }
};

SmtpServerOptions ImplicitTLS(const TestCertificates& certs, const std::string& name) {
  SmtpServerOptions options;
  options.tlsCert = certs.Pem(name);
  options.tlsKey = certs.Key(name);
  options.implicitTLS = true;
  return options;
}

auto ReasonIs(const std::string& reason) {
  return ::testing::Property("Reason", &EIdTLSCertificateError::Reason, StartsWith(reason));
}
auto SubjectIs(const std::string& subject) {
  return ::testing::Property("Subject", &EIdTLSCertificateError::Subject, HasSubstr(subject));
}
auto IssuerIs(const std::string& issuer) {
  return ::testing::Property("Issuer", &EIdTLSCertificateError::Issuer, HasSubstr(issuer));
}

}  // namespace

TEST(TlsTransport, AcceptsATrustedCertificateForTheHostConnectedTo) {
  const TestCertificates certs;
  const struct Case {
    const char* host;
    bool systemAndFile;  // CAFile set (else: the system's authorities)
  } cases[] = {{"localhost", true}, {"127.0.0.1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    SmtpServer server(ImplicitTLS(certs, "server"));
    TlsClient t(server.Port(), c.host);
    t.tls.SetCAFile(certs.Pem("ca"));
    t.client.OpenConnection();
    EXPECT_TRUE(t.tls.Encrypted());
    EXPECT_THAT(t.tls.ProtocolVersion(), StartsWith("TLSv1."));
    EXPECT_THAT(t.client.ReadTextLine(), StartsWith("220 "));
    t.client.WriteTextLine("QUIT");
    EXPECT_THAT(t.client.ReadTextLine(), StartsWith("221"));
    t.client.CloseConnection();
  }
}

TEST(TlsTransport, RefusesACertificateThatFailsTheCheckAndSaysWhy) {
  const TestCertificates certs;
  const struct Case {
    const char* what;
    const char* serverCert;
    const char* caFile;  // empty: the system's authorities
    const char* host;
    const char* reason;
    const char* subject;
    const char* issuer;
  } cases[] = {
      {"authority not in the system store", "server", "", "localhost", "unknown issuer",
       "CN=localhost", "CN=Hongyan Test CA"},
      {"another authority", "server", "rogue-ca", "localhost", "unknown issuer", "CN=localhost",
       "CN=Hongyan Test CA"},
      {"self-signed", "selfsigned", "ca", "localhost", "unknown issuer", "CN=localhost",
       "CN=localhost"},
      {"other name", "wrongname", "ca", "localhost", "name mismatch", "CN=mail.example.org",
       "CN=Hongyan Test CA"},
      {"other address", "wrongname", "ca", "127.0.0.1", "name mismatch", "CN=mail.example.org",
       "CN=Hongyan Test CA"},
      {"expired", "expired", "ca", "localhost", "expired", "CN=localhost", "CN=Hongyan Test CA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmtpServer server(ImplicitTLS(certs, c.serverCert));
    TlsClient t(server.Port(), c.host);
    if (*c.caFile != '\0') t.tls.SetCAFile(certs.Pem(c.caFile));
    EXPECT_THAT([&] { t.client.OpenConnection(); },
                ::testing::Throws<EIdTLSCertificateError>(
                    AllOf(ReasonIs(c.reason), SubjectIs(c.subject), IssuerIs(c.issuer),
                          MessageIs(AllOf(HasSubstr(c.host), HasSubstr(c.reason),
                                          HasSubstr(c.subject), HasSubstr(c.issuer))))));
    // Nothing further goes to that server: the socket is closed.
    EXPECT_FALSE(t.tls.TransportOpen());
    EXPECT_FALSE(t.tls.Encrypted());
    EXPECT_FALSE(t.client.IsConnected());
  }
}

TEST(TlsTransport, APinnedFingerprintDecidesAlone) {
  const TestCertificates certs;
  const std::string pin = certs.Fingerprint("selfsigned");
  std::string lowerWithoutColons;
  for (char c : pin) {
    if (c != ':') lowerWithoutColons += static_cast<char>(std::tolower(c));
  }
  const struct Case {
    const char* what;
    std::string fingerprint;
    const char* host;
    bool accepted;
  } cases[] = {
      {"the certificate's own", pin, "localhost", true},
      {"written in lower case without colons", lowerWithoutColons, "localhost", true},
      {"the name is not what the pin is about", pin, "127.0.0.1", true},
      {"another certificate's", certs.Fingerprint("server"), "localhost", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmtpServer server(ImplicitTLS(certs, "selfsigned"));
    TlsClient t(server.Port(), c.host);
    t.tls.SetFingerprint(c.fingerprint);
    if (c.accepted) {
      t.client.OpenConnection();
      EXPECT_TRUE(t.tls.Encrypted());
      EXPECT_THAT(t.client.ReadTextLine(), StartsWith("220 "));
    } else {
      EXPECT_THAT([&] { t.client.OpenConnection(); },
                  ::testing::Throws<EIdTLSCertificateError>(AllOf(ReasonIs("fingerprint mismatch"),
                                                                  SubjectIs("CN=localhost"),
                                                                  MessageIs(HasSubstr(pin)))));
      EXPECT_FALSE(t.tls.TransportOpen());
    }
  }
}

TEST(TlsTransport, AFingerprintThatIsNotOneIsRefusedBeforeTheHandshake) {
  const TestCertificates certs;
  SmtpServer server(ImplicitTLS(certs, "selfsigned"));
  for (const std::string& text :
       std::vector<std::string>{"AB:CD", "zz" + std::string(62, '0'), std::string(66, 'A')}) {
    SCOPED_TRACE(text);
    TlsClient t(server.Port(), "localhost");
    t.tls.SetFingerprint(text);
    EXPECT_THAT([&] { t.client.OpenConnection(); },
                ::testing::ThrowsMessage<EIdTLSError>(HasSubstr("not a SHA-256 fingerprint")));
    EXPECT_FALSE(t.tls.TransportOpen());
  }
}

TEST(TlsTransport, NormalizesFingerprintTexts) {
  const std::string digits(64, 'A');
  const struct Case {
    std::string text;
    std::string normal;
  } cases[] = {
      {digits, digits},
      {std::string(64, 'a'), digits},
      {"AA:" + std::string(62, 'A'), digits},
      {"AA " + std::string(62, 'A'), digits},
      {std::string(63, 'A'), ""},
      {std::string(63, 'A') + "G", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeFingerprint(c.text), c.normal) << c.text;
}

namespace {

// The cipher suites a client hello offers, in its order (two bytes each, as numbers); empty when
// the bytes do not begin with a whole client hello record.
std::vector<int> OfferedSuites(const std::string& bytes) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // record header (5), handshake header (4), version (2), random (32), then the session id
  constexpr size_t kSessionId = 5 + 4 + 2 + 32;
  if (bytes.size() <= kSessionId || byte(0) != 0x16 || byte(5) != 0x01) return {};
  const size_t list = kSessionId + 1 + byte(kSessionId);
  if (bytes.size() < list + 2) return {};
  const size_t length = byte(list) << 8 | byte(list + 1);
  if (bytes.size() < list + 2 + length) return {};
  std::vector<int> suites;
  for (size_t i = list + 2; i + 1 < list + 2 + length; i += 2) {
    suites.push_back(byte(i) << 8 | byte(i + 1));
  }
  return suites;
}

}  // namespace

// The TLS 1.3 suites go first in the order of their speed with the processor's AES instructions:
// AES-128-GCM, AES-256-GCM, then ChaCha20-Poly1305; the TLS 1.2 suites follow.
TEST(TlsTransport, OffersTheFastestTls13SuiteFirst) {
  ScriptedPeer peer;
  peer.Send("220 not a TLS server\r\n").ReadUntilClosed();
  peer.Start();
  TIdTCPClient client;
  TIdIOHandlerTLS tls;
  client.SetIOHandler(&tls);
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  tls.SetImplicitTLS(true);
  tls.SetHandshakeTimeout(ScriptedPeer::kBoundMs);
  EXPECT_THROW(client.OpenConnection(), EIdTLSError);
  ASSERT_TRUE(peer.Join());
  const std::vector<int> suites = OfferedSuites(peer.Received());
  ASSERT_GT(suites.size(), 3u) << "a whole client hello with more than the TLS 1.3 suites";
  EXPECT_EQ(std::vector<int>(suites.begin(), suites.begin() + 3),
            (std::vector<int>{0x1301, 0x1302, 0x1303}));
  EXPECT_EQ(
      std::count_if(suites.begin(), suites.end(), [](int suite) { return suite >> 8 == 0x13; }), 3)
      << "no other TLS 1.3 suite";
}

// A reply in one TLS record, taken by receives smaller than the record: what the TLS layer holds
// decrypted counts as readable, or the second and later lines would wait for the read time-out.
TEST(TlsTransport, BufferedTlsDataIsReadable) {
  const TestCertificates certs;
  SmtpServer server(ImplicitTLS(certs, "server"));
  TlsClient t(server.Port(), "localhost");
  t.tls.SetCAFile(certs.Pem("ca"));
  t.client.SetRecvBufferSize(7);
  t.client.SetReadTimeout(3000);
  t.client.OpenConnection();
  t.client.AwaitReply({220});
  t.client.IssueCommand("EHLO client.test", 250);
  const TStringList& lines = t.client.LastReply().Text();
  ASSERT_GE(lines.Count(), 3);
  EXPECT_EQ(lines[0], "hongyan-test");
  EXPECT_EQ(lines[lines.Count() - 1], "HELP");
}

// A large write goes out through many records while the server reads it; the session goes on
// afterwards.
TEST(TlsTransport, WritesLargeBlocksWhole) {
  const TestCertificates certs;
  SmtpServer server(ImplicitTLS(certs, "server"));
  TlsClient t(server.Port(), "localhost");
  t.tls.SetCAFile(certs.Pem("ca"));
  t.client.OpenConnection();
  t.client.AwaitReply({220});
  t.client.IssueCommand("EHLO client.test", 250);
  t.client.IssueCommand("MAIL FROM:<a@x>", 250);
  t.client.IssueCommand("RCPT TO:<b@y>", 250);
  t.client.IssueCommand("DATA", 354);
  std::string text = "Subject: big\r\n\r\n";
  const std::string line(998, 'x');
  while (text.size() < size_t{4} * 1024 * 1024) text += line + "\r\n";
  t.client.WriteText(text + ".\r\n");
  t.client.AwaitReply({250});
  const std::vector<ReceivedMessage> received = server.Messages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].data.size(), text.size());
}

// Counts the anti-freeze's message processing and runs a test's action inside it, as a window
// handler would run.
class CountingHooks : public TApplicationHooks {
 public:
  CountingHooks() { previous_ = SetApplicationHooks(this); }
  ~CountingHooks() override { SetApplicationHooks(previous_); }
  CountingHooks(const CountingHooks&) = delete;
  CountingHooks& operator=(const CountingHooks&) = delete;
  void ProcessMessages() override {
    ++pumps;
    if (handler) handler();
  }
  bool MessageWaiting() override { return false; }
  void HandleMessage() override { ProcessMessages(); }
  void ShowException(const std::exception&) override {}

  int pumps = 0;
  std::function<void()> handler;

 private:
  TApplicationHooks* previous_ = nullptr;
};

// A server that says nothing after the client's handshake opening: under an active anti-freeze
// the handshake waits in slices with message processing, and a window handler that closes the
// connection meanwhile ends it.
TEST(TlsTransport, TheHandshakeWaitsThroughTheAntiFreeze) {
  ScriptedPeer peer;
  peer.ReadUntilClosed();
  CountingHooks hooks;
  TIdAntiFreeze antiFreeze;
  TIdTCPClient client;
  TIdIOHandlerTLS tls;
  client.SetIOHandler(&tls);
  tls.SetImplicitTLS(true);
  tls.SetHandshakeTimeout(ScriptedPeer::kBoundMs);
  int pumpsInHandshake = 0;
  hooks.handler = [&] {
    if (peer.Received().empty()) return;  // still connecting
    if (++pumpsInHandshake == 3) tls.CloseTransport();
  };
  peer.Start();
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  EXPECT_THROW(client.OpenConnection(), EIdConnClosedGracefully);
  EXPECT_EQ(pumpsInHandshake, 3);
  EXPECT_FALSE(tls.Encrypted());
  ASSERT_TRUE(peer.Join());
  EXPECT_EQ(peer.Received()[0], '\x16') << "the handshake's opening record";
}
