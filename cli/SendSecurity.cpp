/*
 * Merges the command-line security options with the settings file: Pick lets each present option
 * win over its setting. The merged TSessionSettings feeds the policy's client setup, login-scheme
 * choice and password-command lookup, and each of these merges afresh.
 */
#include "SendSecurity.h"

namespace {

// The option's value, else the setting's.
std::string Pick(const std::optional<std::string>& option, const std::string& setting) {
  // A present but empty option still wins over the setting.
  return option ? *option : setting;
}

}  // namespace

TSessionSettings MergeSession(const SecurityOptions& options, const THongyanSettings& settings) {
  TSessionSettings session;
  session.frontEnd = TSessionFrontEnd::sfSendCommand;
  session.security = Pick(options.security, settings.Security);
  session.auth = Pick(options.auth, settings.Auth);
  session.caFile = Pick(options.caFile, settings.CAFile);
  session.tlsFingerprint = Pick(options.tlsFingerprint, settings.TlsFingerprint);
  session.passwordCommand = Pick(options.passwordCommand, settings.PasswordCommand);
  // The timeout comes only from the settings, and the HELO name only from the option.
  session.passwordCommandTimeout = settings.PasswordCommandTimeout;
  session.heloName = options.heloName;
  return session;
}

void ApplySecurity(const SecurityOptions& options, const THongyanSettings& settings,
                   TIdSMTP& smtp) {
  ApplySessionSettings(MergeSession(options, settings), smtp);
}

TAuthenticationType ChooseAuth(const SecurityOptions& options, const THongyanSettings& settings) {
  return SessionLoginScheme(MergeSession(options, settings));
}

std::string PasswordCommandOf(const SecurityOptions& options, const THongyanSettings& settings) {
  return MergeSession(options, settings).passwordCommand;
}
