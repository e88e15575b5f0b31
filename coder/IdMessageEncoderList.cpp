/*
 * Keeps the registry of attachment encodings in a function-local static made on first use with the
 * three built-in entries; registering appends and lookup scans in order, so a built-in name keeps
 * winning.
 */
#include "coder/IdMessageEncoderList.h"

#include "coder/IdMessageCoderMIME.h"
#include "coder/IdMessageCoderUUE.h"
#include "platform/Text.h"

TIdMessageEncoderList::TIdMessageEncoderList() {
  entries_.emplace_back("MIME", std::make_unique<TIdMessageEncoderInfoMIME>());
  entries_.emplace_back("UUE", std::make_unique<TIdMessageEncoderInfoUUE>());
  entries_.emplace_back("XXE", std::make_unique<TIdMessageEncoderInfoXXE>());
}

TIdMessageEncoderList& TIdMessageEncoderList::Instance() {
  static TIdMessageEncoderList list;
  return list;
}

void TIdMessageEncoderList::RegisterEncoderInfo(const std::string& name,
                                                std::unique_ptr<TIdMessageEncoderInfo> entry) {
  // A null entry is refused before it reaches the list, where FindEncoderInfo would hand it out.
  if (!entry) throw EIdException("Message encoder entry missing: " + name);
  Instance().entries_.emplace_back(name, std::move(entry));
}

TIdMessageEncoderInfo* TIdMessageEncoderList::FindEncoderInfo(const std::string& name) {
  for (auto& [entryName, entry] : Instance().entries_) {
    if (SameTextAscii(entryName, name)) return entry.get();
  }
  throw EIdException("Message encoder not found: " + name);
}
