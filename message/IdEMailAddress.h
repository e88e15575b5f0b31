#pragma once
// E-mail addresses: one mailbox (the address proper and an optional display name) that parses a
// typed or received text such as `John Smith <john@example.com>` into its two fields and writes
// them back as one text, and a list of mailboxes filled from one text separated by commas or
// semicolons. Every search for a special character is code-page aware: the second byte of a
// double-byte character (a Big5 second byte can be "@" or "\") is never taken for one.

#include <string>

#include "platform/Component.h"
#include "platform/Exceptions.h"

// An "@" met after the closing ">" of a bracketed address.
class EIdEmailParseError : public EIdException {
 public:
  EIdEmailParseError() : EIdException("@ Outside address") {}
};

// 1-based position of the first occurrence in `text` of any of `characters`, 0 for none. Each
// character is looked for with FindSubstring, so double-byte characters are never split.
int FindFirstOf(const std::string& characters, const std::string& text);

// 1-based position of the first byte of `text` that is not in `allowed`; 0 when `text` is empty or
// all its bytes are allowed; 1 when `allowed` is empty (and `text` is not).
int FindFirstNotIn(const std::string& allowed, const std::string& text);

// `text` without the leading and trailing bytes that are among `characters`.
std::string StripChars(const std::string& characters, const std::string& text);

// One mailbox. It may stand alone (the message's From, Sender, ReceiptRecipient) or belong to a
// TIdEMailAddressList.
class TIdEMailAddressItem : public TCollectionItem {
 public:
  TIdEMailAddressItem() = default;
  // An item whose Text is `text` (parsed; EIdEmailParseError as SetText).
  explicit TIdEMailAddressItem(const std::string& text);

  std::string ClassName() const override { return "TIdEMailAddressItem"; }

  // Copies Address and Name from another address item.
  void Assign(const TPersistent& source) override;

  // The address proper: local part, "@", domain; no angle brackets.
  const std::string& Address() const { return address_; }
  void SetAddress(std::string address) { address_ = std::move(address); }

  // The display name, without quotes or escapes.
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // Reading formats Name and Address as one text ("John Smith <a@b>", "\"Smith, John\" <a@b>",
  // "a@b"); writing parses a text into them. Writing raises EIdEmailParseError "@ Outside address"
  // for an "@" after the closing ">" of a bracketed address; what was parsed before stays.
  std::string Text() const;
  void SetText(const std::string& text);

  // The address as written in a text form: "a@b", "<a@b>" when there is a name, a quoted local
  // part when it needs one ("<\"a,b c\"@d>"), "<>" for a name without a usable address.
  std::string AddressPartText() const;

 private:
  std::string address_;
  std::string name_;
};

// An ordered list of mailboxes that owns its items.
class TIdEMailAddressList : public TOwnedCollection {
 public:
  explicit TIdEMailAddressList(TPersistent* owner = nullptr) : TOwnedCollection(owner) {}

  std::string ClassName() const override { return "TIdEMailAddressList"; }

  // Replaces the items by copies of those of another address list.
  void Assign(const TPersistent& source) override;

  // Appends a new item with empty fields and answers it.
  TIdEMailAddressItem* Add();
  // The item at a 0-based index (EConvertError outside the list, as the collection).
  TIdEMailAddressItem* Items(int index) const;

  // Replaces all items by those parsed from `text`: entries separated by "," or ";" outside
  // double quotes and parentheses; a group name before ":" is dropped. An entry whose text form
  // is empty or "<>" is dropped when ended by "," or by the end of the text. A failing entry
  // (EIdEmailParseError) ends the parse; the items added before it, and the failing one, stay.
  void SetAddressListText(const std::string& text);
};
