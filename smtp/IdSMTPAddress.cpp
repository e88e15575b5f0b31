#include "smtp/IdSMTPAddress.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <cstdlib>
#include <string_view>

#include "platform/CodePage.h"
#include "platform/Text.h"

namespace {

// The longest local part and domain a server must take.
constexpr size_t kMaxLocalPart = 64;
constexpr size_t kMaxDomain = 255;
constexpr size_t kMaxLabel = 63;

bool IsAsciiText(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool IsLetterOrDigit(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// atext, with the bytes of UTF-8 characters when the local part may hold them.
bool IsAtomByte(unsigned char c, bool utf8) {
  static constexpr std::string_view kSpecials = "!#$%&'*+-/=?^_`{|}~";
  return IsLetterOrDigit(c) || kSpecials.find(static_cast<char>(c)) != std::string_view::npos ||
         (utf8 && c >= 0x80);
}

// Dot-string: atoms of one or more characters joined by single dots.
bool IsDotString(std::string_view text, bool utf8) {
  bool atomStart = true;
  for (unsigned char c : text) {
    if (c == '.') {
      if (atomStart) return false;
      atomStart = true;
    } else if (IsAtomByte(c, utf8)) {
      atomStart = false;
    } else {
      return false;
    }
  }
  return !atomStart;
}

// Quoted-string: printable characters (and backslash pairs) between double quotes.
bool IsQuotedString(std::string_view text, bool utf8) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      if (++i + 1 >= text.size()) return false;
      const auto quoted = static_cast<unsigned char>(text[i]);
      if (quoted < 32 || quoted > 126) return false;
    } else if (c == '"' || (c < 32) || c == 127 || (c >= 0x80 && !utf8)) {
      return false;
    }
  }
  return true;
}

// sub-domain *("." sub-domain): labels of letters, digits and inner hyphens.
bool IsDomainName(std::string_view text) {
  if (text.empty() || text.size() > kMaxDomain) return false;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    const std::string_view label = text.substr(start, dot - start);
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (unsigned char c : label) {
      if (!IsLetterOrDigit(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// "[1.2.3.4]" or "[IPv6:...]". General literals ("[tag:content]") are not taken: their content
// may hold ">", which a server would read as the end of the path.
bool IsAddressLiteral(std::string_view text) {
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
  const std::string inside(text.substr(1, text.size() - 2));
  unsigned char binary[16];
  if (inet_pton(AF_INET, inside.c_str(), binary) == 1) return true;
  return inside.rfind("IPv6:", 0) == 0 && inet_pton(AF_INET6, inside.c_str() + 5, binary) == 1;
}

// The IDNA (ASCII) form of a domain given in UTF-8.
std::string AsciiDomain(const std::string& domain, const std::string& refuse) {
  char* converted = nullptr;
  const int result = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(domain.c_str()),
                                    reinterpret_cast<uint8_t**>(&converted), IDN2_NFC_INPUT);
  if (result != IDN2_OK) {
    throw EIdInvalidEnvelopeAddress(refuse + ": its domain has no IDNA form (" +
                                    idn2_strerror(result) + ")");
  }
  std::string ascii(converted);
  idn2_free(converted);
  return ascii;
}

// The address spelled out for a message: control bytes as \xNN.
std::string Shown(const std::string& text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c < 32 || c == 127) {
      shown += "\\x";
      AppendHexByte(shown, c);
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

}  // namespace

std::string EnvelopeAddress(const char* what, const std::string& address, bool utf8Text,
                            bool utf8LocalPart, bool& needsUtf8) {
  needsUtf8 = false;
  const std::string refuse = std::string(what) + " \"" + Shown(address) + "\" cannot be sent";
  // Worked on in UTF-8, where no byte of a non-ASCII character looks like "@", "." or a quote.
  // The window and hongyan-send give addresses as the user typed them, in UTF-8; other text is in
  // the code page.
  const std::string text = utf8Text || IsUtf8(address) ? address : CodePageToUtf8(address);
  const size_t at = text.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == text.size()) {
    throw EIdInvalidEnvelopeAddress(refuse + ": it is not of the form local-part@domain");
  }
  const std::string local = text.substr(0, at);
  std::string domain = text.substr(at + 1);
  const bool utf8Local = !IsAsciiText(local);
  if (utf8Local && !utf8LocalPart) {
    throw EIdInvalidEnvelopeAddress(refuse +
                                    ": its local part is not ASCII, and the server does not take "
                                    "UTF-8 addresses (SMTPUTF8)");
  }
  if (local.size() > kMaxLocalPart ||
      !(IsDotString(local, utf8Local) || IsQuotedString(local, utf8Local))) {
    throw EIdInvalidEnvelopeAddress(refuse + ": its local part is not valid");
  }
  // The IDNA conversion and the literal check read C strings, which end at a NUL: what follows
  // one would be dropped from the domain or carried into the path unchecked.
  if (domain.find('\0') != std::string::npos) {
    throw EIdInvalidEnvelopeAddress(refuse + ": its domain is not valid");
  }
  if (!IsAsciiText(domain)) domain = AsciiDomain(domain, refuse);
  if (!IsDomainName(domain) && !IsAddressLiteral(domain)) {
    throw EIdInvalidEnvelopeAddress(refuse + ": its domain is not valid");
  }
  needsUtf8 = utf8Local;
  return local + "@" + domain;
}
