// The wiping of secrets in memory: a wiped string is empty and its buffer, which it keeps, holds
// none of the old bytes; a secret that grows keeps every byte it was given.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/Secrets.h"

namespace {

// Whether every byte of the `count` bytes at `bytes` is zero.
bool AllZero(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] != '\0') return false;
  }
  return true;
}

}  // namespace

// The buffer is still the string's own after the wipe (same place, same capacity), so looking at
// it reads no freed memory.
TEST(Secrets, AWipedTextIsEmptyAndItsBufferHoldsNoneOfTheSecret) {
  const std::string kinds[] = {"pw", std::string(15, 's'), std::string(300, 't')};
  for (const std::string& secret : kinds) {
    SCOPED_TRACE(secret.size());
    std::string text = secret;
    const char* buffer = text.data();
    const size_t capacity = text.capacity();
    WipeText(text);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(text.data(), buffer);
    ASSERT_EQ(text.capacity(), capacity);
    EXPECT_TRUE(AllZero(buffer, capacity));
  }
}

// A shorter value written over a longer one leaves the longer one's tail in the buffer; the wipe
// reaches it too.
TEST(Secrets, TheWipeReachesWhatAnEarlierLongerValueLeftPastTheEnd) {
  std::string text(200, 'k');
  text.resize(3);
  const char* buffer = text.data();
  const size_t capacity = text.capacity();
  WipeText(text);
  ASSERT_EQ(text.data(), buffer);
  EXPECT_TRUE(AllZero(buffer, capacity));
}

TEST(Secrets, AppendedSecretsKeepEveryByteAcrossGrowth) {
  const struct {
    std::string start;
    std::string added;
  } cases[] = {
      {"", ""},
      {"", "abc"},
      {"abc", std::string(20, 'x')},                   // a short string grows onto the heap
      {std::string(40, 'y'), std::string(5000, 'z')},  // a heap buffer grows
      {std::string("a\0b", 3), std::string("\0\r\n", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start.size());
    std::string text = c.start;
    AppendSecret(text, c.added);
    EXPECT_EQ(text, c.start + c.added);
  }
}

TEST(Secrets, AWipedTextTakesTheTextItIsGivenAndLeavesTheSourceEmpty) {
  for (const size_t size : {size_t{4}, size_t{64}}) {
    std::string source(size, 'q');
    const std::string copy = source;
    const TWipedText held(std::move(source));
    EXPECT_EQ(held.Text(), copy);
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): wiped after the move
    EXPECT_TRUE(AllZero(source.data(), source.capacity()));
  }
}
