// A recipient field: the list parse never fails other than with its own error, and every address
// it yields either goes into the envelope as a mailbox that holds no byte that could end or split
// the command line, or is refused with a clear error; the envelope form is stable.
#include "FuzzSupport.h"
#include "message/IdEMailAddress.h"
#include "platform/CodePage.h"
#include "smtp/IdSMTPAddress.h"

namespace {

void CheckEnvelope(const std::string& address, bool utf8) {
  bool needsUtf8 = false;
  std::string sent;
  try {
    sent = EnvelopeAddress("Recipient address", address, false, utf8, needsUtf8);
  } catch (const EIdInvalidEnvelopeAddress&) {
    return;
  }
  for (unsigned char c : sent) Require(c >= 33 && c != 127, "a blank or control in the envelope");
  Require(sent.find('>') == std::string::npos || sent.front() == '"', "a \">\" in the envelope");
  Require(utf8 || !needsUtf8, "UTF-8 without SMTPUTF8");
  bool again = false;
  if (!needsUtf8) {
    Require(EnvelopeAddress("Recipient address", sent, false, utf8, again) == sent,
            "the envelope form is not stable");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = (InitSystemLocale("zh_TW"), true);
  (void)init;
  TIdEMailAddressList list;
  try {
    list.SetAddressListText(FuzzBytes(data, size));
  } catch (const EIdEmailParseError&) {
    return 0;
  }
  for (int i = 0; i < list.Count(); ++i) {
    CheckEnvelope(list.Items(i)->Address(), false);
    CheckEnvelope(list.Items(i)->Address(), true);
  }
  return 0;
}
