#pragma once
// The window's connection protection and login, from the settings: Security, CAFile and
// TlsFingerprint before the session opens; once it is open, the login (Auth, with the secret from
// PasswordCommand or LoginPassword) when LoginUser is set and the connection is encrypted. Over a
// plaintext connection the window does not log in.

#include "platform/Settings.h"
#include "smtp/IdSMTP.h"

// Raises an Exception naming the setting when Security or Auth holds an unknown word.
void ApplyConnectionSecurity(const THongyanSettings& settings, TIdSMTP& smtp);
// Leaves AuthenticationType atNone unless the open session is encrypted and a user is set; a
// failing password command closes the session and passes on.
void LogInWhenEncrypted(const THongyanSettings& settings, TIdSMTP& smtp);
