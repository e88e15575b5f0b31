#include "platform/Secrets.h"

#include <algorithm>
#include <cstring>

void WipeText(std::string& text) noexcept {
  // Up to the capacity the buffer is already there: no allocation, nothing to throw.
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size());
  text.clear();
}

void AppendSecret(std::string& text, std::string_view bytes) {
  if (bytes.size() > text.capacity() - text.size()) {
    std::string larger;
    larger.reserve(std::max(text.capacity() * 2, text.size() + bytes.size()));
    larger.append(text);
    WipeText(text);
    text.swap(larger);  // `larger` frees the old buffer, wiped
  }
  text.append(bytes);
}
