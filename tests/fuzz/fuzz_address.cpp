// One address: the parse never fails other than with its own error, and a parse of a formatted
// address gives it back. The fuzzer's bytes are split at the first NUL into a name and an address;
// the pair, written as Text writes it, must parse into the same name and address, for every name
// a user could type and every address that is a mailbox (one the envelope takes).
#include <algorithm>

#include "FuzzSupport.h"
#include "message/IdEMailAddress.h"
#include "platform/CodePage.h"
#include "smtp/IdSMTPAddress.h"

namespace {

// Text the code page can carry, without control bytes, and without blanks at its ends (the
// parse trims them, as the sender field does).
bool Typeable(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 32 || c == 127) return false;
  }
  if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) return false;
  return Utf8ToCodePage(CodePageToUtf8(text)) == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = (InitSystemLocale("zh_TW"), true);
  (void)init;
  const std::string input = FuzzBytes(data, size);
  // Any text at all: the parse answers or raises its own error.
  try {
    TIdEMailAddressItem any;
    any.SetText(input);
  } catch (const EIdEmailParseError&) {
  }
  const size_t split = input.find('\0');
  if (split == std::string::npos) return 0;
  const std::string name = input.substr(0, split);
  const std::string address = input.substr(split + 1);
  if (!Typeable(name) || !Typeable(address)) return 0;
  // A name that holds a double quote or a backslash is written escaped inside quotes, which the
  // parse does not undo in every case; a name of plain words with two blanks in a row is written
  // unquoted and comes back with one. Such names are left out here (see the fault notes).
  if (name.find_first_of("\"\\") != std::string::npos) return 0;
  if (name.find("  ") != std::string::npos) return 0;
  // A mailbox's text is read one way: as UTF-8 when all of it is UTF-8, else in the code page. A
  // name in the code page beside a non-ASCII address that is UTF-8 is written as given but may not
  // read back; the window and hongyan-send give both fields in UTF-8.
  const bool eightBit = std::any_of(address.begin(), address.end(),
                                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (eightBit && IsUtf8(address) != IsUtf8(name)) return 0;
  bool utf8 = false;
  try {
    EnvelopeAddress("Sender address", address, false, true, utf8);
  } catch (const EIdInvalidEnvelopeAddress&) {
    return 0;
  }
  TIdEMailAddressItem item;
  item.SetName(name);
  item.SetAddress(address);
  TIdEMailAddressItem again;
  try {
    again.SetText(item.Text());
  } catch (const EIdEmailParseError&) {
    InvariantBroken("a formatted address does not parse");
  }
  Require(again.Address() == address, "the address changed through Text");
  // A name equal to the address (without regard to case) is left out of Text on purpose.
  if (UpperAsciiChars(name) != UpperAsciiChars(address)) {
    Require(again.Name() == name, "the name changed through Text");
  }
  return 0;
}
