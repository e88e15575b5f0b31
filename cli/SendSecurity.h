#pragma once
// hongyan-send's protection and login settings: Security, CAFile, TlsFingerprint, Auth and
// PasswordCommand, each from its command-line option, else from the settings file. The words,
// their checks and the client's setup are the policy's (policy/SessionSetup), shared with the
// window.

#include <optional>
#include <string>

#include "platform/Settings.h"
#include "policy/Failures.h"
#include "policy/SessionSetup.h"
#include "smtp/IdSMTP.h"

// A setting or option with a value hongyan-send does not know: exit status 2, like a usage error.
using SettingError = ESettingError;

// The command line's values; each left out falls back to the settings file.
struct SecurityOptions {
  std::optional<std::string> security;
  std::optional<std::string> caFile;
  std::optional<std::string> tlsFingerprint;
  std::optional<std::string> auth;
  std::optional<std::string> passwordCommand;
  std::string heloName;  // --helo in the code page; empty: this machine's host name
};

// The session's values: each option, else its setting.
TSessionSettings MergeSession(const SecurityOptions& options, const THongyanSettings& settings);

// Sets the client's Security (default auto), CAFile, TlsFingerprint and HELO name, and checks
// the Auth word.
void ApplySecurity(const SecurityOptions& options, const THongyanSettings& settings, TIdSMTP& smtp);

// The login scheme: --auth, else Auth, else auto.
TAuthenticationType ChooseAuth(const SecurityOptions& options, const THongyanSettings& settings);

// The command that prints the secret: --password-command, else PasswordCommand; empty for none.
std::string PasswordCommandOf(const SecurityOptions& options, const THongyanSettings& settings);
