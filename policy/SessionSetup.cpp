/*
 * Turns the merged settings into the SMTP client's setup and refuses unknown words with
 * ESettingError, worded for the asking front end. ApplySessionSettings checks both Security and
 * Auth, then hands security, certificate checks and the HELO name to the client with no login. A
 * caller then gets the secret from SessionSecret and the scheme from SessionLoginScheme and passes
 * them to ApplyLogin, which must come after ApplySessionSettings because that resets the login to
 * none.
 */
#include "policy/SessionSetup.h"

#include "policy/Failures.h"

namespace {

bool FromWindow(const TSessionSettings& settings) {
  return settings.frontEnd == TSessionFrontEnd::sfWindow;
}

// A refusal of a setting's word, as the front end names the setting.
[[noreturn]] void RefuseWord(const TSessionSettings& settings, const std::string& option,
                             const std::string& key, const std::string& words,
                             const std::string& value) {
  // The window names the setting by its key alone; hongyan-send names the option, then the key, so
  // the empty option passed for the window is never shown.
  if (FromWindow(settings)) {
    throw ESettingError("The setting " + key + " must be " + words + ", not \"" + value + "\".");
  }
  throw ESettingError(option + " (" + key + ") must be " + words + ", not \"" + value + "\"");
}

}  // namespace

TSessionSettings SessionSettingsOf(const THongyanSettings& settings, TSessionFrontEnd frontEnd) {
  TSessionSettings session;
  session.frontEnd = frontEnd;
  session.security = settings.Security;
  session.auth = settings.Auth;
  session.caFile = settings.CAFile;
  session.tlsFingerprint = settings.TlsFingerprint;
  session.passwordCommand = settings.PasswordCommand;
  session.passwordCommandTimeout = settings.PasswordCommandTimeout;
  return session;
}

TSMTPSecurity SessionSecurity(const TSessionSettings& settings) {
  TSMTPSecurity security = secAuto;
  // An empty word means auto without parsing, e.g. "ssl" throws "--security (Security) must be
  // auto, starttls, tls or none, not "ssl"".
  if (!settings.security.empty() && !ParseSecurity(settings.security, security)) {
    RefuseWord(settings, "--security", "Security", "auto, starttls, tls or none",
               settings.security);
  }
  return security;
}

TAuthenticationType SessionLoginScheme(const TSessionSettings& settings) {
  TAuthenticationType type = atAuto;
  if (settings.auth.empty()) return type;
  const bool known = ParseAuthenticationType(settings.auth, type);
  if (FromWindow(settings) && !known) {
    RefuseWord(settings, "", "Auth", "auto, login, plain, xoauth2, oauthbearer or none",
               settings.auth);
  }
  // The window takes "none" as a known word; hongyan-send refuses it as well.
  if (!FromWindow(settings) && (!known || type == atNone)) {
    RefuseWord(settings, "--auth", "Auth", "auto, login, plain, xoauth2 or oauthbearer",
               settings.auth);
  }
  return type;
}

void ApplySessionSettings(const TSessionSettings& settings, TIdSMTP& smtp) {
  const TSMTPSecurity security = SessionSecurity(settings);
  // The result is dropped: the call only throws on a bad Auth word.
  SessionLoginScheme(settings);
  smtp.SetSecurity(security);
  smtp.SetCAFile(settings.caFile);
  smtp.SetTlsFingerprint(settings.tlsFingerprint);
  if (!settings.heloName.empty()) smtp.SetHeloName(settings.heloName);
  smtp.SetAuthenticationType(atNone);
}

std::string SessionSecret(const TSessionSettings& settings, const std::string& password) {
  if (settings.passwordCommand.empty()) return password;
  // With a command set, the given password is ignored.
  return RunPasswordCommand(settings.passwordCommand, settings.passwordCommandTimeout);
}

void ApplyLogin(TIdSMTP& smtp, TAuthenticationType type, const std::string& user,
                const std::string& secret) {
  smtp.SetUsername(user);
  if (type == atXOAuth2 || type == atOAuthBearer) {
    smtp.SetOAuthToken(secret);
  } else {
    smtp.SetPassword(secret);
  }
  smtp.SetAuthenticationType(type);
}
