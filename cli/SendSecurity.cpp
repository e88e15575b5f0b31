#include "SendSecurity.h"

namespace {

// The option's value, else the setting's; `option` and `key` name them in a refusal.
std::string Pick(const std::optional<std::string>& option, const std::string& setting) {
  return option ? *option : setting;
}

}  // namespace

void ApplySecurity(const SecurityOptions& options, const THongyanSettings& settings,
                   TIdSMTP& smtp) {
  const std::string word = Pick(options.security, settings.Security);
  TSMTPSecurity security = secAuto;
  if (!word.empty() && !ParseSecurity(word, security)) {
    throw SettingError("--security (Security) must be auto, starttls, tls or none, not \"" + word +
                       "\"");
  }
  smtp.SetSecurity(security);
  smtp.SetCAFile(Pick(options.caFile, settings.CAFile));
  smtp.SetTlsFingerprint(Pick(options.tlsFingerprint, settings.TlsFingerprint));
  // A mistaken Auth is reported before anything is sent, also when no login is due.
  ChooseAuth(options, settings);
}

TAuthenticationType ChooseAuth(const SecurityOptions& options, const THongyanSettings& settings) {
  const std::string word = Pick(options.auth, settings.Auth);
  TAuthenticationType type = atAuto;
  if (!word.empty() && (!ParseAuthenticationType(word, type) || type == atNone)) {
    throw SettingError("--auth (Auth) must be auto, login, plain, xoauth2 or oauthbearer, not \"" +
                       word + "\"");
  }
  return type;
}

std::string PasswordCommandOf(const SecurityOptions& options, const THongyanSettings& settings) {
  return Pick(options.passwordCommand, settings.PasswordCommand);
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
