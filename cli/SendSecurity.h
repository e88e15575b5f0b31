#pragma once
// hongyan-send's protection and login settings: Security, CAFile, TlsFingerprint, Auth and
// PasswordCommand, each from its command-line option, else from the settings file.

#include <optional>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Settings.h"
#include "smtp/IdSMTP.h"

// A setting or option with a value hongyan-send does not know: exit status 2, like a usage error.
class SettingError : public Exception {
 public:
  using Exception::Exception;
};

// The command line's values; each left out falls back to the settings file.
struct SecurityOptions {
  std::optional<std::string> security;
  std::optional<std::string> caFile;
  std::optional<std::string> tlsFingerprint;
  std::optional<std::string> auth;
  std::optional<std::string> passwordCommand;
};

// Sets the client's Security (default auto), CAFile and TlsFingerprint, and checks the Auth word.
void ApplySecurity(const SecurityOptions& options, const THongyanSettings& settings, TIdSMTP& smtp);

// The login scheme: --auth, else Auth, else auto.
TAuthenticationType ChooseAuth(const SecurityOptions& options, const THongyanSettings& settings);

// The command that prints the secret: --password-command, else PasswordCommand; empty for none.
std::string PasswordCommandOf(const SecurityOptions& options, const THongyanSettings& settings);

// Sets the login: `secret` is the bearer token for the bearer schemes, else the password.
void ApplyLogin(TIdSMTP& smtp, TAuthenticationType type, const std::string& user,
                const std::string& secret);
