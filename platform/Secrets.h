#pragma once
// Secrets in memory: a password, a bearer token, a login's encoded response. Their bytes are
// overwritten as soon as they are no longer needed, so that a later look at the process's memory
// (a core dump, a swapped-out page, a block the allocator hands out again) does not find them.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

// Overwrites every byte of `text`'s buffer, also those past its end that an earlier, longer value
// left there, and empties it. The buffer itself stays with `text`.
void WipeText(std::string& text) noexcept;

// Appends `bytes` to a `text` that holds a secret. When `text` must grow, its content moves to a
// larger buffer and the old one is wiped before it is freed (a plain append frees it as it stands).
void AppendSecret(std::string& text, std::string_view bytes);

// A string that holds a secret for a while: wiped when it goes, on every path. Reserve what it will
// hold beforehand (or append with AppendSecret) so that no copy is left behind by a reallocation.
class TWipedText {
 public:
  TWipedText() = default;
  explicit TWipedText(size_t capacity) { text_.reserve(capacity); }
  // Takes the buffer of `text` and wipes what a short text leaves in `text` itself.
  explicit TWipedText(std::string&& text) : text_(std::move(text)) { WipeText(text); }
  ~TWipedText() { WipeText(text_); }
  TWipedText(const TWipedText&) = delete;
  TWipedText& operator=(const TWipedText&) = delete;

  std::string& Text() { return text_; }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};
