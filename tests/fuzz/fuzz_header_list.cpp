// The header list and its folding: a value stored under a name comes back as the lines of one
// header whose continuation lines all begin with a blank, and reading the value back gives the
// stored words in order.
#include "FuzzSupport.h"
#include "message/IdHeaderList.h"

namespace {

// The words of `text` (runs without blanks).
std::string Words(const std::string& text) {
  std::string words;
  bool blank = true;
  for (char c : text) {
    const bool isBlank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (!isBlank && blank && !words.empty()) words += ' ';
    if (!isBlank) words += c;
    blank = isBlank;
  }
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string input = FuzzBytes(data + 1, size - 1);
  TIdHeaderList headers;
  headers.SetFoldWidth(20 + data[0] % 80);
  // A name of letters, and a value without line breaks, as the message writer stores them.
  std::string value;
  for (char c : input) {
    if (c != '\r' && c != '\n' && c != '\0') value += c;
  }
  if (Words(value).empty()) return 0;  // an empty value removes the header
  headers.StoreValue("Subject", value);
  Require(headers.Count() >= 1, "nothing stored");
  for (int i = 1; i < headers.Count(); ++i) {
    const std::string& line = headers[i];
    Require(!line.empty() && (line[0] == ' ' || line[0] == '\t'),
            "a continuation line without a leading blank");
  }
  Require(Words(headers.ValueOf("Subject")) == Words(value), "the words changed through folding");
  return 0;
}
