// The window over an encrypted connection: the connect button applies the settings' Security,
// CAFile and TlsFingerprint, and the window logs in when LoginUser is set and the connection is
// encrypted; over plaintext it does not log in. Against the real aiosmtpd server.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>
#include <vector>

#include "FormFixture.h"
#include "smtp/IdSMTP.h"
#include "support/SmtpServer.h"
#include "support/TestCertificates.h"

namespace {

SmtpServerOptions LoginServer(const TestCertificates* certs) {
  SmtpServerOptions options;
  options.authUser = "mei";
  options.authPassword = "s3cret";
  options.authPlain = true;
  if (certs != nullptr) {
    options.tlsCert = certs->Pem("server");
    options.tlsKey = certs->Key("server");
  }
  return options;
}

class SecureConnectTest : public FormTest {
 protected:
  // Connects with `settings`, fills the fields, sends, and answers the box the send showed.
  QString ConnectAndSend(const THongyanSettings& settings) {
    form->SetSettingsSource([settings] { return settings; });
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_EQ(form->Label7->text(), "連線成功") << ::testing::PrintToString(dialogs.Errors());
    for (const auto& [edit, text] :
         {std::pair{form->Edit1, "lin@example.com"}, std::pair{form->Edit2, "mei@example.com"}}) {
      QTest::mouseClick(edit, Qt::LeftButton);
      Type(edit, text);
    }
    dialogs.shown.clear();
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    return dialogs.shown.empty() ? QString() : dialogs.shown.back().text;
  }

  THongyanSettings Settings(const SmtpServer& server) const {
    THongyanSettings settings;
    settings.ServerHost = "localhost";
    settings.ServerPort = server.Port();
    settings.LoginUser = "mei";
    settings.LoginPassword = "s3cret";
    return settings;
  }
};

}  // namespace

TEST_F(SecureConnectTest, LogsInOverStartTls) {
  const TestCertificates certs;
  SmtpServer server(LoginServer(&certs));
  THongyanSettings settings = Settings(server);
  settings.Security = "starttls";
  settings.CAFile = certs.Pem("ca");
  EXPECT_EQ(ConnectAndSend(settings), "發送成功！！");
  EXPECT_TRUE(form->IdSMTP1->Encrypted());
  const std::vector<ReceivedMessage> received = server.Messages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].authUser, "mei");
  EXPECT_EQ(received[0].mechanism, "PLAIN");
  EXPECT_TRUE(form->IdSMTP1->Password().empty()) << "kept after the login";
}

TEST_F(SecureConnectTest, DoesNotLogInOverPlaintext) {
  SmtpServer server(LoginServer(nullptr));
  EXPECT_EQ(ConnectAndSend(Settings(server)), "發送成功！！");
  EXPECT_FALSE(form->IdSMTP1->Encrypted());
  const std::vector<ReceivedMessage> received = server.Messages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].authUser, "");
  EXPECT_TRUE(form->IdSMTP1->Password().empty()) << "kept though no login was due";
}

// A bearer token (here from the settings' LoginPassword) is given up once the session has logged
// in with it; a new connection takes it from the settings again and logs in again.
TEST_F(SecureConnectTest, ATokenIsGivenUpAfterTheLoginAndTakenAgainForANewConnection) {
  const TestCertificates certs;
  SmtpServerOptions options = LoginServer(&certs);
  options.authToken = "ya29.window-token";
  SmtpServer server(options);
  THongyanSettings settings = Settings(server);
  settings.Security = "starttls";
  settings.CAFile = certs.Pem("ca");
  settings.Auth = "xoauth2";
  settings.LoginPassword = "ya29.window-token";
  EXPECT_EQ(ConnectAndSend(settings), "發送成功！！");
  EXPECT_TRUE(form->IdSMTP1->OAuthToken().empty());
  EXPECT_TRUE(form->IdSMTP1->Password().empty());
  form->IdSMTP1->CloseSession();  // the next send connects again with the same settings
  dialogs.shown.clear();
  QTest::mouseClick(form->Button3, Qt::LeftButton);
  ASSERT_FALSE(dialogs.shown.empty());
  EXPECT_EQ(dialogs.shown.back().text, "發送成功！！");
  EXPECT_TRUE(form->IdSMTP1->OAuthToken().empty());
  const std::vector<ReceivedMessage> received = server.Messages();
  ASSERT_EQ(received.size(), 2u);
  for (const ReceivedMessage& message : received) {
    EXPECT_EQ(message.authUser, "mei");
    EXPECT_EQ(message.mechanism, "XOAUTH2");
  }
}

TEST_F(SecureConnectTest, AnUntrustedServerIsRefusedAtConnect) {
  const TestCertificates certs;
  SmtpServer server(LoginServer(&certs));
  THongyanSettings settings = Settings(server);
  form->SetSettingsSource([settings] { return settings; });
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  ASSERT_FALSE(dialogs.shown.empty());
  const TShownDialog& box = dialogs.shown.back();
  EXPECT_EQ(box.kind, TShownDialog::ConnectFailed);
  EXPECT_TRUE(box.detail.contains("unknown issuer")) << box.detail.toStdString();
  EXPECT_FALSE(form->IdSMTP1->IsConnected());
}
