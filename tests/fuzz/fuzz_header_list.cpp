// The header list and its folding: a value stored under a name comes back as the lines of one
// header whose continuation lines all begin with a blank, and reading the value back gives the
// stored text but for blanks.
#include "FuzzSupport.h"
#include "message/IdHeaderList.h"

namespace {

// `text` without its blanks: folding may add or take blanks (a fold may also come after a comma),
// never anything else.
std::string NonBlank(const std::string& text) {
  std::string kept;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') kept += c;
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string input = FuzzBytes(data + 1, size - 1);
  TIdHeaderList headers;
  headers.SetFoldWidth(20 + data[0] % 80);
  // A value as the message writer stores one: text without line breaks or other control bytes
  // (the list trims and splits at every byte up to 32, as header text allows).
  std::string value;
  for (char c : input) {
    if (static_cast<unsigned char>(c) >= 32 || c == '\t') value += c;
  }
  if (NonBlank(value).empty()) return 0;  // an empty value removes the header
  headers.StoreValue("Subject", value);
  Require(headers.Count() >= 1, "nothing stored");
  for (int i = 1; i < headers.Count(); ++i) {
    const std::string& line = headers[i];
    Require(!line.empty() && (line[0] == ' ' || line[0] == '\t'),
            "a continuation line without a leading blank");
  }
  Require(NonBlank(headers.ValueOf("Subject")) == NonBlank(value),
          "folding changed more than blanks");
  return 0;
}
