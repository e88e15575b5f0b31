/*
 * Maps the setting words to their enum values and back through two lookup tables, picks the login
 * scheme a session uses from the names the server announced, and builds the initial responses that
 * carry a secret. The parse and name functions share the tables. ChooseScheme finds a scheme in
 * the offered list by the announced name SchemeName gives, so that list must hold names in the
 * same spelling.
 */
#include "smtp/IdSMTPLogin.h"

#include <iterator>
#include <string_view>

#include "net/IdStack.h"
#include "platform/Text.h"

namespace {

struct SecurityWord {
  const char* word;
  TSMTPSecurity value;
};

constexpr SecurityWord kSecurityWords[] = {
    {"auto", secAuto}, {"starttls", secStartTLS}, {"tls", secTLS}, {"none", secNone}};

struct SchemeWord {
  const char* word;
  const char* scheme;  // as announced after AUTH
  TAuthenticationType value;
};

// atNone and atAuto carry an empty scheme, so SchemeName answers empty for them and Offered can
// never match them.
constexpr SchemeWord kSchemeWords[] = {
    {"none", "", atNone},
    {"login", "LOGIN", atLogin},
    {"plain", "PLAIN", atPlain},
    {"xoauth2", "XOAUTH2", atXOAuth2},
    {"oauthbearer", "OAUTHBEARER", atOAuthBearer},
    {"auto", "", atAuto},
};

// The schemes atAuto tries, strongest first, for each kind of secret.
constexpr TAuthenticationType kTokenSchemes[] = {atOAuthBearer, atXOAuth2};
// Each list is in order of preference: ChooseScheme returns the first entry the server offered.
constexpr TAuthenticationType kPasswordSchemes[] = {atPlain, atLogin};

bool Offered(const TStringList& offered, TAuthenticationType type) {
  return offered.IndexOf(SchemeName(type)) >= 0;
}

}  // namespace

// The first matching word wins; on false, `security` is left as it was, so the caller's default
// stays.
bool ParseSecurity(const std::string& text, TSMTPSecurity& security) {
  for (const SecurityWord& entry : kSecurityWords) {
    if (SameTextAscii(text, entry.word)) {
      security = entry.value;
      return true;
    }
  }
  return false;
}

bool ParseAuthenticationType(const std::string& text, TAuthenticationType& type) {
  for (const SchemeWord& entry : kSchemeWords) {
    if (SameTextAscii(text, entry.word)) {
      type = entry.value;
      return true;
    }
  }
  return false;
}

// A value outside the table gives an empty name.
std::string SecurityName(TSMTPSecurity security) {
  for (const SecurityWord& entry : kSecurityWords) {
    if (entry.value == security) return entry.word;
  }
  return std::string();
}

std::string SchemeName(TAuthenticationType type) {
  for (const SchemeWord& entry : kSchemeWords) {
    if (entry.value == type) return entry.scheme;
  }
  return std::string();
}

TAuthenticationType ChooseScheme(TAuthenticationType requested, const TStringList& offered,
                                 bool secretIsToken) {
  if (requested == atNone) return atNone;
  // A named scheme is never swapped for another: PLAIN requested against a server offering only
  // LOGIN gives atNone.
  if (requested != atAuto) return Offered(offered, requested) ? requested : atNone;
  const TAuthenticationType* first =
      secretIsToken ? std::begin(kTokenSchemes) : std::begin(kPasswordSchemes);
  const TAuthenticationType* last =
      secretIsToken ? std::end(kTokenSchemes) : std::end(kPasswordSchemes);
  // Example: a password with offered {LOGIN, PLAIN} tries atPlain first and returns it. A password
  // with only XOAUTH2 offered returns atNone, because token schemes are never tried for a
  // password.
  for (const TAuthenticationType* scheme = first; scheme != last; ++scheme) {
    if (Offered(offered, *scheme)) return *scheme;
  }
  return atNone;
}

bool UsesImplicitTLS(TSMTPSecurity security, int port) {
  // secStartTLS is never implicit, even on port 465; secAuto on any other port is not.
  return security == secTLS || (security == secAuto && port == 465);
}

bool IsLoopbackAddress(const std::string& ip) {
  // The literal check comes first, so a name that merely begins with "127." does not pass; an IPv6
  // address never counts as loopback.
  return TIdStack::IsIPv4Literal(ip) && ip.compare(0, 4, "127.") == 0;
}

bool MaySendSecret(TSMTPSecurity security, bool encrypted, const std::string& remoteIP) {
  // With secAuto, secStartTLS or secTLS, an unencrypted connection to a non-loopback address
  // refuses the secret.
  return encrypted || security == secNone || IsLoopbackAddress(remoteIP);
}

std::string PlainResponse(const std::string& user, const std::string& password) {
  std::string response;
  response.reserve(2 + user.size() + password.size());
  // The result is a NUL, the user, a NUL, then the password; the part before the first NUL is left
  // empty.
  response.append(1, '\0').append(user).append(1, '\0').append(password);
  return response;
}

std::string XOAuth2Response(const std::string& user, const std::string& token) {
  constexpr std::string_view kUser = "user=",
                             kAuth =
                                 "\x01"
                                 "auth=Bearer ",
                             kEnd = "\x01\x01";
  std::string response;
  response.reserve(kUser.size() + user.size() + kAuth.size() + token.size() + kEnd.size());
  // The fields are separated by single 0x01 bytes, and two of them end the response.
  response.append(kUser).append(user).append(kAuth).append(token).append(kEnd);
  return response;
}

std::string OAuthBearerResponse(const std::string& user, const std::string& token,
                                const std::string& host, int port) {
  // The GS2 header names the user; "," and "=" in it are escaped as the header requires.
  std::string escaped;
  // Example: user "a,b=c" becomes "a=2Cb=3Dc".
  for (char c : user) {
    if (c == ',') {
      escaped += "=2C";
    } else if (c == '=') {
      escaped += "=3D";
    } else {
      escaped += c;
    }
  }
  // The head is assembled from temporaries, but it holds no secret; the token is only appended
  // into the presized buffer.
  const std::string head = "n,a=" + escaped + ",\x01" + "host=" + host + "\x01" +
                           "port=" + std::to_string(port) + "\x01" + "auth=Bearer ";
  constexpr std::string_view kEnd = "\x01\x01";
  std::string response;
  response.reserve(head.size() + token.size() + kEnd.size());
  response.append(head).append(token).append(kEnd);
  return response;
}
