/*
 * Formats printf-style text and reads decimal integers. StrToInt and StrToIntDef both rest on
 * TryStrToInt, one raising and one falling back.
 */
#include "platform/Exceptions.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/Text.h"

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf consumes its list, so it measures with a copy and leaves `args` for the
  // real write.
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (needed > 0) {
    out.resize(static_cast<size_t>(needed));
    std::vsnprintf(out.data(), out.size() + 1, format, args);
  }
  va_end(args);
  return out;
}

bool TryStrToInt(const std::string& text, int& value) {
  const std::string_view digits = Trim(text);
  if (digits.empty()) return false;
  size_t i = 0;
  bool negative = false;
  if (digits[i] == '+' || digits[i] == '-') {
    negative = digits[i] == '-';
    ++i;
  }
  if (i == digits.size()) return false;
  long long result = 0;
  for (; i < digits.size(); ++i) {
    const char c = digits[i];
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
    // The loop stops once the digits pass INT_MAX + 1, so the long long never overflows and
    // -2147483648 still fits. 2147483648 gets through here and fails the range check below.
    if (result > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) result = -result;
  if (result < INT_MIN || result > INT_MAX) return false;
  value = static_cast<int>(result);
  return true;
}

int StrToInt(const std::string& text) {
  int value = 0;
  if (!TryStrToInt(text, value)) {
    throw EConvertError("'" + text + "' is not a valid integer value");
  }
  return value;
}

int StrToIntDef(const std::string& text, int fallback) {
  int value = 0;
  return TryStrToInt(text, value) ? value : fallback;
}
