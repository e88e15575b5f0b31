#pragma once
// From the settings to the SMTP session, for both front ends: the Security word, the login scheme
// (Auth), the certificate checks (CAFile, TlsFingerprint), the HELO name, and the secret of the
// login (what PasswordCommand prints, else the password). Each front end first settles the values
// (the window from its settings file, hongyan-send from its options, else the settings file) and
// keeps its own rules of when to log in; the words, their checks and the client's setup are here.

#include <string>

#include "platform/Settings.h"
#include "smtp/IdSMTP.h"
#include "smtp/IdSMTPLogin.h"

// Who asks: the two name a setting differently in a refusal, and only the window takes Auth=none
// (no login); hongyan-send logs in when it is given a user.
enum class TSessionFrontEnd { sfWindow, sfSendCommand };

// The values a session is set up from, already merged by the front end.
struct TSessionSettings {
  TSessionFrontEnd frontEnd = TSessionFrontEnd::sfWindow;
  std::string security;                                         // empty: auto
  std::string auth;                                             // empty: auto
  std::string caFile;                                           // empty: the system's authorities
  std::string tlsFingerprint;                                   // empty: no pinned certificate
  std::string passwordCommand;                                  // empty: none
  int passwordCommandTimeout = kDefaultPasswordCommandTimeout;  // seconds
  std::string heloName;  // in the code page; empty: this machine's host name
};

// The settings file's values as they stand.
TSessionSettings SessionSettingsOf(const THongyanSettings& settings, TSessionFrontEnd frontEnd);

// The Security word, default auto; ESettingError for a word no one knows.
TSMTPSecurity SessionSecurity(const TSessionSettings& settings);

// The login scheme, default auto; ESettingError for an unknown word (and for "none" from
// hongyan-send).
TAuthenticationType SessionLoginScheme(const TSessionSettings& settings);

// Before the session opens: Security, CAFile, TlsFingerprint and the HELO name go to the client,
// the Auth word is checked (a mistake is reported before anything is sent, also when no login is
// due), and the client logs in with nothing until ApplyLogin says otherwise.
void ApplySessionSettings(const TSessionSettings& settings, TIdSMTP& smtp);

// The secret of the login: the first line the password command prints, else `password`.
std::string SessionSecret(const TSessionSettings& settings, const std::string& password);

// Sets the login: `secret` is the bearer token for the bearer schemes, else the password.
void ApplyLogin(TIdSMTP& smtp, TAuthenticationType type, const std::string& user,
                const std::string& secret);
