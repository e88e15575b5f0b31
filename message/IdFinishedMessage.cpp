/*
 * Loads a message from raw CR LF text, marked NoEncode, with header lines up to the first empty
 * line and body lines after it, and the envelope sender and recipients set beside. MessageIdOf
 * then reads the identifier from those stored lines rather than from MsgId.
 */
#include "message/IdFinishedMessage.h"

#include <string_view>
#include <utility>

#include "message/IdEMailAddress.h"
#include "message/IdHeaderList.h"
#include "message/IdMessage.h"
#include "platform/Text.h"

void FillFinishedMessage(TIdMessage& message, const std::string& bytes, const std::string& sender,
                         const std::vector<std::string>& recipients) {
  message.SetNoEncode(true);
  message.From().SetAddress(sender);
  for (const std::string& address : recipients) message.Recipients().Add()->SetAddress(address);
  bool inHeader = true;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    // Steps past the CR LF. A trailing CR LF moves start to the size and ends the loop, so it adds
    // no empty body line.
    start = end + 2;
    if (inHeader && line.empty()) {
      inHeader = false;
    } else if (inHeader) {
      message.HeaderLines().Add(std::move(line));
    } else {
      message.Body().Add(std::move(line));
    }
  }
}

std::string MessageIdOf(const TIdMessage& message) {
  if (!message.NoEncode()) return message.MsgId();
  const std::string name = "message-id:";
  for (int i = 0; i < message.HeaderLines().Count(); ++i) {
    const std::string& line = message.HeaderLines()[i];
    // The size test skips a line that is only the name, such as "Message-ID:" with no value.
    if (line.size() > name.size() && SameTextAscii(line.substr(0, name.size()), name)) {
      return std::string(Trim(std::string_view(line).substr(name.size())));
    }
  }
  return std::string();
}
