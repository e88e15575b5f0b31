#pragma once
// The form an address takes in the envelope (MAIL FROM and RCPT TO): a mailbox of the SMTP
// grammar, "local-part@domain", with a domain of letters, digits and hyphens (or an IPv4 or IPv6
// address literal in brackets). A domain in other scripts (a .台灣 domain) goes out in its IDNA
// form; a local part in other scripts needs a server that takes UTF-8 addresses (SMTPUTF8).

#include <string>

#include "platform/Exceptions.h"

// An address that cannot go into the envelope; the message names it and says why.
class EIdInvalidEnvelopeAddress : public EIdException {
 public:
  using EIdException::EIdException;
};

// What MAIL FROM or RCPT TO carries for `address` (text in the system code page, or in UTF-8 when
// `utf8Text`): the address with
// a non-ASCII domain converted to IDNA, and a non-ASCII local part in UTF-8 when `utf8LocalPart` is
// allowed. `needsUtf8` tells whether the result holds UTF-8 (the command then needs SMTPUTF8).
// EIdInvalidEnvelopeAddress for anything that is not a mailbox; `what` names the address's role
// ("Sender address", "Recipient address") in the message.
std::string EnvelopeAddress(const char* what, const std::string& address, bool utf8Text,
                            bool utf8LocalPart, bool& needsUtf8);
