/*
 * Turns the settings into the SMTP client's protection and login in two calls. Before the session
 * opens, one call checks the Security and Auth words and sets security, CA file and fingerprint
 * with authentication off. Once the session is open, the other call sets the user and secret and
 * turns the chosen authentication on.
 */
#include "app/ConnectionSecurity.h"

#include "platform/Exceptions.h"
#include "platform/Secrets.h"

namespace {

TAuthenticationType AuthSetting(const THongyanSettings& settings) {
  TAuthenticationType type = atAuto;
  // An empty Auth keeps atAuto; only a non-empty word that the parser rejects raises.
  if (!settings.Auth.empty() && !ParseAuthenticationType(settings.Auth, type)) {
    throw Exception(
        "The setting Auth must be auto, login, plain, xoauth2, oauthbearer or none, "
        "not \"" +
        settings.Auth + "\".");
  }
  return type;
}

// The password or token: what PasswordCommand prints, else LoginPassword. A failing command closes
// the session and passes on.
std::string LoginSecret(const THongyanSettings& settings, TIdSMTP& smtp) {
  // Without a command the stored LoginPassword is used, even when it is empty.
  if (settings.PasswordCommand.empty()) return settings.LoginPassword;
  try {
    return RunPasswordCommand(settings.PasswordCommand, settings.PasswordCommandTimeout);
  } catch (...) {
    smtp.CloseSession();
    throw;
  }
}

}  // namespace

void ApplyConnectionSecurity(const THongyanSettings& settings, TIdSMTP& smtp) {
  TSMTPSecurity security = secAuto;
  if (!settings.Security.empty() && !ParseSecurity(settings.Security, security)) {
    throw Exception("The setting Security must be auto, starttls, tls or none, not \"" +
                    settings.Security + "\".");
  }
  // The result is not used here: the call only checks the word, so a bad Auth fails before the
  // session opens rather than after connecting.
  AuthSetting(settings);
  smtp.SetSecurity(security);
  smtp.SetCAFile(settings.CAFile);
  smtp.SetTlsFingerprint(settings.TlsFingerprint);
  smtp.SetAuthenticationType(atNone);
}

void LogInWhenEncrypted(const THongyanSettings& settings, TIdSMTP& smtp) {
  const TAuthenticationType type = AuthSetting(settings);
  if (settings.LoginUser.empty() || type == atNone || !smtp.Encrypted()) return;
  // The copy here is wiped once the client holds its own.
  const TWipedText secret(LoginSecret(settings, smtp));
  smtp.SetUsername(settings.LoginUser);
  if (type == atXOAuth2 || type == atOAuthBearer) {
    smtp.SetOAuthToken(secret.Text());
  } else {
    smtp.SetPassword(secret.Text());
  }
  smtp.SetAuthenticationType(type);
}
