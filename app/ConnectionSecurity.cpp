#include "app/ConnectionSecurity.h"

#include "platform/Secrets.h"
#include "policy/SessionSetup.h"

namespace {

TSessionSettings WindowSession(const THongyanSettings& settings) {
  return SessionSettingsOf(settings, TSessionFrontEnd::sfWindow);
}

// The password or token: what PasswordCommand prints, else LoginPassword. A failing command closes
// the session and passes on.
std::string LoginSecret(const THongyanSettings& settings, TIdSMTP& smtp) {
  try {
    return SessionSecret(WindowSession(settings), settings.LoginPassword);
  } catch (...) {
    smtp.CloseSession();
    throw;
  }
}

}  // namespace

void ApplyConnectionSecurity(const THongyanSettings& settings, TIdSMTP& smtp) {
  ApplySessionSettings(WindowSession(settings), smtp);
}

void LogInWhenEncrypted(const THongyanSettings& settings, TIdSMTP& smtp) {
  const TAuthenticationType type = SessionLoginScheme(WindowSession(settings));
  if (settings.LoginUser.empty() || type == atNone || !smtp.Encrypted()) return;
  // The copy here is wiped once the client holds its own.
  const TWipedText secret(LoginSecret(settings, smtp));
  ApplyLogin(smtp, type, settings.LoginUser, secret.Text());
}
