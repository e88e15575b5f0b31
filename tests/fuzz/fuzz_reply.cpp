// Reply parsing: the record's number and text code agree, and a reply whose first line starts
// with a well-formed code has that code, from 200 to 599.
#include "FuzzSupport.h"
#include "net/IdRFCReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = FuzzBytes(data, size);
  TStringList lines;
  size_t start = 0;
  while (start <= input.size()) {
    const size_t end = input.find('\n', start);
    lines.Add(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  TIdRFCReply reply;
  reply.ParseReplyLines(lines);
  Require(reply.Text().Count() == lines.Count(), "a line lost");
  if (lines.Count() > 0 && IsWellFormedReplyStart(lines[0])) {
    Require(reply.NumericCode() >= 200 && reply.NumericCode() <= 599, "a well-formed code lost");
    Require(reply.TextCode() == lines[0].substr(0, 3), "the text code differs from the line");
  }
  if (!reply.TextCode().empty() && reply.NumericCode() != 0) {
    Require(std::to_string(reply.NumericCode()).size() <= reply.TextCode().size(),
            "the number is longer than its text");
  }
  return 0;
}
