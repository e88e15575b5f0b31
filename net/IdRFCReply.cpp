/*
 * Holds one text-protocol reply as a numeric code, the code as read, and its lines of text.
 * ParseReplyLines clears the record and then fills all three parts from raw lines; the two code
 * setters keep the number and the text form in step.
 */
#include "net/IdRFCReply.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "platform/Text.h"

std::string TrimReplyText(const std::string& text) { return std::string(Trim(text)); }

bool IsWellFormedReplyStart(const std::string& line) {
  if (line.size() < 3 || line[0] < '2' || line[0] > '5') return false;
  if (line[1] < '0' || line[1] > '9' || line[2] < '0' || line[2] > '9') return false;
  // A code of exactly three characters is well formed, as is one followed by a space or a hyphen.
  // For example, "250-x" passes, while "199 x" and "25" fail.
  return line.size() == 3 || line[3] == ' ' || line[3] == '-';
}

bool TIdReplyCodes::Contains(int16_t code) const {
  return std::find(codes_.begin(), codes_.end(), code) != codes_.end();
}

void TIdRFCReply::Clear() {
  numericCode_ = 0;
  text_.Clear();
  textCode_.clear();
}

void TIdRFCReply::SetNumericCode(int code) {
  numericCode_ = code;
  // A code of 0 or below changes only the number and leaves the text code as it was.
  if (code > 0) textCode_ = std::to_string(code);
}

void TIdRFCReply::SetTextCode(const std::string& code) {
  textCode_ = code;
  if (!code.empty()) {
    int value = 0;
    // A code that is not an integer, such as "abc", makes the number 0.
    numericCode_ = TryStrToInt(code, value) ? value : 0;
  }
}

void TIdRFCReply::ParseReplyLines(const TStringList& lines) {
  Clear();
  if (lines.Empty()) return;
  // "250-Hello" gives "250-", which becomes "250" on the next line; "250 Ok" gives "250 ", which
  // trimming turns into "250".
  std::string code = TrimReplyText(lines[0].substr(0, 4));
  if (code.size() == 4 && code[3] == '-') code.resize(3);
  SetTextCode(code);
  // Every line loses its first four characters, the first line included; a line of four characters
  // or fewer adds an empty line.
  for (const std::string& line : lines) text_.Add(line.size() > 4 ? line.substr(4) : std::string());
}

void TIdRFCReply::Assign(const TPersistent& source) {
  if (const auto* reply = dynamic_cast<const TIdRFCReply*>(&source)) {
    // Without this guard, Clear would empty the source before it is copied.
    if (reply == this) return;
    Clear();
    numericCode_ = reply->numericCode_;
    text_ = reply->text_;
    textCode_ = reply->textCode_;
    return;
  }
  // A source that is not a reply is handed to the base class.
  TCollectionItem::Assign(source);
}
