// Envelope addresses: what MAIL FROM and RCPT TO carry for an address, and what is refused before
// anything is sent.
#include "smtp/IdSMTPAddress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ExceptionMatchers.h"
#include "support/ScopedLocale.h"

namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(EnvelopeAddress, MailboxesGoOutAsTheyAreOrInTheirIdnaForm) {
  // Big5 text: the locale's code page is what the core holds.
  ScopedLocale locale("zh_TW.Big5");
  struct Case {
    const char* name;
    std::string address;  // in Big5
    bool utf8Allowed;
    std::string sent;  // what the envelope carries
    bool needsUtf8;
  };
  const std::vector<Case> cases = {
      {"plain", "bo@example.com", false, "bo@example.com", false},
      {"one-label domain", "a@x", false, "a@x", false},
      {"atext specials", "a.b+c-d_e!#$%&'*/=?^`{|}~@ex-ample.com", false,
       "a.b+c-d_e!#$%&'*/=?^`{|}~@ex-ample.com", false},
      {"quoted local part", R"("a b\"c"@example.com)", false, R"("a b\"c"@example.com)", false},
      {"IPv4 literal", "a@[127.0.0.1]", false, "a@[127.0.0.1]", false},
      {"IPv6 literal", "a@[IPv6:::1]", false, "a@[IPv6:::1]", false},
      // 台灣 in Big5; its IDNA form is xn--kpry57d.
      {"Big5 domain", "mei@\xa5\x78\xc6\x57", false, "mei@xn--kpry57d", false},
      {"Big5 domain below a name", "mei@mail.\xa5\x78\xc6\x57", false, "mei@mail.xn--kpry57d",
       false},
      // 林 (Big5 AA4C, whose second byte is "L") in the local part, with SMTPUTF8.
      {"Big5 local part, SMTPUTF8", "\xaa\x4c@example.com", true, "\xe6\x9e\x97@example.com", true},
      // 功 (Big5 A55C, whose second byte is a backslash) in the domain.
      {"second byte that looks like a backslash", "a@\xa5\x5c.tw", false, "a@xn--xfr.tw", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool needsUtf8 = !c.needsUtf8;
    EXPECT_EQ(EnvelopeAddress("Recipient address", c.address, false, c.utf8Allowed, needsUtf8),
              c.sent);
    EXPECT_EQ(needsUtf8, c.needsUtf8);
  }
}

TEST(EnvelopeAddress, WhatIsNotAMailboxIsRefusedWithTheReason) {
  ScopedLocale locale("zh_TW.Big5");
  struct Case {
    const char* name;
    std::string address;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"text after the address", "a@b.c>NOTIFY=NEVER", "its domain is not valid"},
      {"no at sign", "bo.example.com", "not of the form local-part@domain"},
      {"nothing before the at sign", "@example.com", "not of the form"},
      {"nothing after the at sign", "bo@", "not of the form"},
      {"two dots", "a..b@example.com", "its local part is not valid"},
      {"leading dot", ".a@example.com", "its local part is not valid"},
      {"blank in an atom", "a b@example.com", "its local part is not valid"},
      {"unclosed quote", "\"ab@example.com", "its local part is not valid"},
      {"local part of 65", std::string(65, 'a') + "@example.com", "its local part is not valid"},
      {"label of 64", "a@" + std::string(64, 'b') + ".com", "its domain is not valid"},
      {"hyphen at a label's end", "a@b-.com", "its domain is not valid"},
      {"empty label", "a@b..com", "its domain is not valid"},
      {"underscore in the domain", "a@b_c.com", "its domain is not valid"},
      {"bad IPv4 literal", "a@[300.1.1.1]", "its domain is not valid"},
      // The literal check and the IDNA conversion stop at a NUL; nothing after one may slip by.
      {"NUL inside an IPv4 literal", std::string("a@[127.0.0.1\0 x]", 16),
       "its domain is not valid"},
      {"NUL inside an IPv6 literal", std::string("a@[IPv6:::1\0\r\n]", 15),
       "its domain is not valid"},
      // 台灣 in Big5, then a NUL and more: the IDNA form would be that of 台灣 alone.
      {"NUL inside a Big5 domain", std::string("a@\xa5\x78\xc6\x57\0.example", 15),
       "its domain is not valid"},
      // A general literal may hold ">", which would end the path early.
      {"general literal", "a@[1:20>NOTIFY=NEVER]", "its domain is not valid"},
      {"Big5 local part without SMTPUTF8", "\xaa\x4c@example.com",
       "does not take UTF-8 addresses (SMTPUTF8)"},
      {"domain without an IDNA form", "a@-\xa5\x78.tw", "no IDNA form"},
      {"ideographic space in the domain", "a@\xa1\x40.tw", "its domain is not valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool needsUtf8 = false;
    EXPECT_THAT([&] { EnvelopeAddress("Recipient address", c.address, false, false, needsUtf8); },
                ThrowsMessage<EIdInvalidEnvelopeAddress>(
                    AllOf(HasSubstr("Recipient address \""), HasSubstr(c.reason))));
  }
}

}  // namespace
