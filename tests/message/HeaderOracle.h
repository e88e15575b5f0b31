#pragma once
// Python's own e-mail reader (tests/tools/header_oracle.py) as the judge of header text: what a
// real mail reader decodes from the headers this system writes.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/SmtpServer.h"

namespace oracle {

inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out.empty() ? "-" : out;
}

// Sends the requests (see the script) and answers one output line per request or header.
inline std::vector<std::string> Ask(const std::vector<std::string>& requests) {
  std::string input;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (i > 0) input += '\0';
    input += requests[i];
  }
  std::string out, err;
  const int status =
      RunProcess({HONGYAN_TEST_PYTHON, HONGYAN_TEST_TOOLS "/header_oracle.py"}, input, out, err);
  EXPECT_EQ(status, 0) << err;
  std::vector<std::string> lines;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace oracle
