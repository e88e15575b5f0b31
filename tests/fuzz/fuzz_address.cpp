// One address as the sender field gives it: the parse never fails other than with its own
// error, and a parsed address, formatted and parsed again, gives the same address and name.
#include "FuzzSupport.h"
#include "message/IdEMailAddress.h"
#include "platform/CodePage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = (InitSystemLocale("zh_TW"), true);
  (void)init;
  TIdEMailAddressItem item;
  try {
    item.SetText(FuzzBytes(data, size));
  } catch (const EIdEmailParseError&) {
    return 0;
  }
  // Only addresses a user could have meant: no control bytes, which the header writer refuses.
  for (unsigned char c : item.Name() + item.Address()) {
    if (c < 32 || c == 127) return 0;
  }
  TIdEMailAddressItem again;
  try {
    again.SetText(item.Text());
  } catch (const EIdEmailParseError&) {
    InvariantBroken("a formatted address does not parse");
  }
  Require(again.Address() == item.Address(), "the address changed through Text");
  Require(again.Name() == item.Name(), "the name changed through Text");
  return 0;
}
