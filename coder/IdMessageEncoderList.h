#pragma once
// The process-wide registry that names the attachment encodings ("MIME", "UUE", "XXE").

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "coder/IdMessageCoder.h"

// The process-wide registry of attachment encodings. It is made, with "MIME", "UUE" and "XXE"
// registered, when it is first used, and owns its entries until the program ends.
class TIdMessageEncoderList {
 public:
  // Appends (name, entry); a name already present is added again (the first one keeps winning).
  static void RegisterEncoderInfo(const std::string& name,
                                  std::unique_ptr<TIdMessageEncoderInfo> entry);

  // The entry of the first name equal to `name` without regard to ASCII letter case; raises
  // EIdException "Message encoder not found: <name>" when there is none.
  static TIdMessageEncoderInfo* FindEncoderInfo(const std::string& name);

 private:
  TIdMessageEncoderList();
  static TIdMessageEncoderList& Instance();

  std::vector<std::pair<std::string, std::unique_ptr<TIdMessageEncoderInfo>>> entries_;
};
