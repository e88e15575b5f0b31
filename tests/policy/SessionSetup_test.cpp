// From the settings to the client, for both front ends: the words they take, how each names a
// setting it refuses, what reaches the client, and where the login's secret comes from.
#include "policy/SessionSetup.h"

#include <gtest/gtest.h>

#include <string>

#include "policy/Failures.h"

namespace {

using enum TSessionFrontEnd;

TSessionSettings Session(TSessionFrontEnd frontEnd, std::string security, std::string auth) {
  TSessionSettings session;
  session.frontEnd = frontEnd;
  session.security = std::move(security);
  session.auth = std::move(auth);
  return session;
}

// The refusal of a session's words; empty when both are taken.
std::string Refusal(const TSessionSettings& session) {
  TIdSMTP smtp;
  try {
    ApplySessionSettings(session, smtp);
  } catch (const ESettingError& e) {
    return e.Message();
  }
  return std::string();
}

TEST(SessionSetup, WordsEachFrontEndTakesAndHowItRefusesThem) {
  const struct {
    TSessionFrontEnd frontEnd;
    const char* security;
    const char* auth;
    std::string refusal;
  } cases[] = {
      {sfWindow, "", "", ""},
      {sfWindow, "STARTTLS", "XOAUTH2", ""},
      {sfWindow, "none", "none", ""},
      {sfSendCommand, "tls", "oauthbearer", ""},
      {sfWindow, "ssl", "",
       "The setting Security must be auto, starttls, tls or none, not \"ssl\"."},
      {sfSendCommand, "ssl", "",
       "--security (Security) must be auto, starttls, tls or none, not \"ssl\""},
      {sfWindow, "", "cram-md5",
       "The setting Auth must be auto, login, plain, xoauth2, oauthbearer or none, not "
       "\"cram-md5\"."},
      {sfSendCommand, "", "cram-md5",
       "--auth (Auth) must be auto, login, plain, xoauth2 or oauthbearer, not \"cram-md5\""},
      // hongyan-send logs in when given a user; "no login" is no scheme there.
      {sfSendCommand, "", "none",
       "--auth (Auth) must be auto, login, plain, xoauth2 or oauthbearer, not \"none\""},
      // Security is looked at first.
      {sfWindow, "ssl", "cram-md5",
       "The setting Security must be auto, starttls, tls or none, not \"ssl\"."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Refusal(Session(c.frontEnd, c.security, c.auth)), c.refusal)
        << c.security << " / " << c.auth;
  }
}

TEST(SessionSetup, TheSettingsReachTheClient) {
  TIdSMTP smtp;
  smtp.SetAuthenticationType(atPlain);  // left from an earlier session
  TSessionSettings session = Session(sfSendCommand, "starttls", "login");
  session.caFile = "/etc/hongyan/ca.pem";
  session.tlsFingerprint = "AB:CD";
  session.heloName = "client.example";
  ApplySessionSettings(session, smtp);
  EXPECT_EQ(smtp.Security(), secStartTLS);
  EXPECT_EQ(smtp.CAFile(), "/etc/hongyan/ca.pem");
  EXPECT_EQ(smtp.TlsFingerprint(), "AB:CD");
  EXPECT_EQ(smtp.HeloName(), "client.example");
  // No login until the front end asks for one.
  EXPECT_EQ(smtp.AuthenticationType(), atNone);
  EXPECT_EQ(SessionLoginScheme(session), atLogin);

  // An empty HELO name keeps the client's own; a bad word changes nothing.
  ApplySessionSettings(Session(sfWindow, "", ""), smtp);
  EXPECT_EQ(smtp.Security(), secAuto);
  EXPECT_EQ(smtp.HeloName(), "client.example");
  EXPECT_THROW(ApplySessionSettings(Session(sfWindow, "tls", "kerberos"), smtp), ESettingError);
  EXPECT_EQ(smtp.Security(), secAuto);
}

TEST(SessionSetup, TheSecretAndTheLogin) {
  TSessionSettings session = Session(sfWindow, "", "");
  EXPECT_EQ(SessionSecret(session, "hunter2"), "hunter2");
  session.passwordCommand = "printf 'from-the-command\\nsecond line\\n'";
  EXPECT_EQ(SessionSecret(session, "hunter2"), "from-the-command");
  session.passwordCommand = "exit 3";
  EXPECT_THROW(SessionSecret(session, "hunter2"), Exception);

  TIdSMTP smtp;
  ApplyLogin(smtp, atOAuthBearer, "mei", "token");
  EXPECT_EQ(smtp.Username(), "mei");
  EXPECT_EQ(smtp.OAuthToken(), "token");
  EXPECT_EQ(smtp.Password(), "");
  EXPECT_EQ(smtp.AuthenticationType(), atOAuthBearer);
  TIdSMTP other;
  ApplyLogin(other, atAuto, "bo", "pw");
  EXPECT_EQ(other.Password(), "pw");
  EXPECT_EQ(other.OAuthToken(), "");
  EXPECT_EQ(other.AuthenticationType(), atAuto);
}

TEST(SessionSetup, TheSettingsFileAsItStands) {
  THongyanSettings settings;
  settings.Security = "tls";
  settings.Auth = "plain";
  settings.CAFile = "ca.pem";
  settings.TlsFingerprint = "01";
  settings.PasswordCommand = "pass";
  const TSessionSettings session = SessionSettingsOf(settings, sfWindow);
  EXPECT_EQ(session.frontEnd, sfWindow);
  EXPECT_EQ(session.security, "tls");
  EXPECT_EQ(session.auth, "plain");
  EXPECT_EQ(session.caFile, "ca.pem");
  EXPECT_EQ(session.tlsFingerprint, "01");
  EXPECT_EQ(session.passwordCommand, "pass");
  EXPECT_EQ(session.heloName, "");
}

}  // namespace
