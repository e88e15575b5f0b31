#pragma once
// The SMTP client's security settings and login schemes: how the connection is protected
// (TSMTPSecurity), which login scheme a session uses (TAuthenticationType), the texts each scheme
// sends, and the rule that keeps a secret off an unencrypted connection.

#include <string>

#include "platform/StringList.h"

// How the connection is protected. secAuto: TLS from the first byte on port 465, otherwise
// STARTTLS when the server offers it (and plaintext when it does not); secStartTLS: STARTTLS or
// nothing; secTLS: TLS from the first byte; secNone: plaintext.
enum TSMTPSecurity { secAuto, secStartTLS, secTLS, secNone };

// The login: none, one scheme by name, or atAuto, the strongest offered scheme that the secret
// fits (a bearer token: OAUTHBEARER, then XOAUTH2; a password: PLAIN, then LOGIN).
enum TAuthenticationType { atNone, atLogin, atPlain, atXOAuth2, atOAuthBearer, atAuto };

// The setting's words ("auto", "starttls", "tls", "none"; "none", "login", "plain", "xoauth2",
// "oauthbearer", "auto"), in any letter case; false for any other text.
bool ParseSecurity(const std::string& text, TSMTPSecurity& security);
bool ParseAuthenticationType(const std::string& text, TAuthenticationType& type);
std::string SecurityName(TSMTPSecurity security);
// The scheme's name as the server announces it ("LOGIN", "PLAIN", "XOAUTH2", "OAUTHBEARER");
// empty for atNone and atAuto.
std::string SchemeName(TAuthenticationType type);

// The scheme a login uses: `requested` itself when it is one scheme and `offered` holds it; for
// atAuto the first offered of the schemes the secret fits; atNone when there is none.
TAuthenticationType ChooseScheme(TAuthenticationType requested, const TStringList& offered,
                                 bool secretIsToken);

// Whether the connection speaks TLS from the first byte: Security=tls, or auto on port 465.
bool UsesImplicitTLS(TSMTPSecurity security, int port);

// Whether `ip` (dotted IPv4) is on this machine's loopback network, 127.0.0.0/8.
bool IsLoopbackAddress(const std::string& ip);
// Whether a password or token may go to the server: over an encrypted connection, to a loopback
// address, or when the user chose plaintext explicitly (secNone).
bool MaySendSecret(TSMTPSecurity security, bool encrypted, const std::string& remoteIP);

// The initial responses (before base64) of the schemes that send the secret in the AUTH line, each
// built in one buffer of its final size (no reallocation leaves a copy of the secret behind).
std::string PlainResponse(const std::string& user, const std::string& password);
std::string XOAuth2Response(const std::string& user, const std::string& token);
std::string OAuthBearerResponse(const std::string& user, const std::string& token,
                                const std::string& host, int port);
