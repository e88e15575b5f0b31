// The small text helpers shared by every layer: trimming, ASCII letter case, hexadecimal digits.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/Text.h"

namespace {

TEST(Text, TrimRemovesBytesUpToSpaceAtTheChosenEnds) {
  struct Case {
    std::string text;
    std::string both, left, right;
  };
  const std::string controls("\0\x01\t\r\n\x1F ", 7);
  const Case cases[] = {
      {"", "", "", ""},
      {"abc", "abc", "abc", "abc"},
      {"  a b  ", "a b", "a b  ", "  a b"},
      {controls + "x" + controls, "x", "x" + controls, controls + "x"},
      {controls, "", "", ""},
      // Byte 33 and the upper half (a Big5 lead byte, 0xA0) are kept.
      {"!\xA0 ", "!\xA0", "!\xA0 ", "!\xA0"},
      {" \x7F ", "\x7F", "\x7F ", " \x7F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trim(c.text), c.both) << c.text;
    EXPECT_EQ(TrimLeft(c.text), c.left) << c.text;
    EXPECT_EQ(TrimRight(c.text), c.right) << c.text;
  }
  // The result views the bytes it was given.
  const std::string text = "  mid  ";
  EXPECT_EQ(Trim(text).data(), text.data() + 2);
}

TEST(Text, CaseFoldingTouchesAsciiLettersOnly) {
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  const std::string upper = AsciiUpperCase(every);
  const std::string lower = AsciiLowerCase(every);
  ASSERT_EQ(upper.size(), 256u);
  ASSERT_EQ(lower.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    const bool small = b >= 'a' && b <= 'z';
    const bool capital = b >= 'A' && b <= 'Z';
    EXPECT_EQ(static_cast<unsigned char>(upper[b]), small ? b - 32 : b) << b;
    EXPECT_EQ(static_cast<unsigned char>(lower[b]), capital ? b + 32 : b) << b;
  }
}

TEST(Text, SameTextAndPrefixIgnoreAsciiCaseOnly) {
  struct Case {
    std::string_view a, b;
    bool same, startsWith;
  };
  const Case cases[] = {
      {"LocalHost", "LOCALHOST", true, true},
      {"localhost", "localhost", true, true},
      {"localhost.", "LOCALHOST", false, true},
      {"local", "LOCALHOST", false, false},
      {"", "", true, true},
      {"abc", "", false, true},
      {"\xE9", "\xC9", false, false},  // é and É in Latin-1: not ASCII letters
      {"a[", "A{", false, false},      // '[' and '{' are 32 apart but not letters
      {"quoted-printable", "Quoted-Printable", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameTextAscii(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(StartsTextAscii(c.a, c.b), c.startsWith) << c.a << " / " << c.b;
  }
}

TEST(Text, HexDigitsAreUpperCase) {
  std::string out;
  for (const int b : {0x00, 0x0A, 0x5C, 0xA4, 0xFF})
    AppendHexByte(out, static_cast<unsigned char>(b));
  EXPECT_EQ(out, "000A5CA4FF");
  EXPECT_EQ(std::string(HexDigits), "0123456789ABCDEF");
}

}  // namespace
