// The small text helpers shared by every layer: trimming, ASCII letter case, hexadecimal digits,
// and the code-page-aware substring search and token cutting.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/CodePage.h"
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
  for (unsigned char b : {0x00, 0x0A, 0x5C, 0xA4, 0xFF}) AppendHexByte(out, b);
  EXPECT_EQ(out, "000A5CA4FF");
  EXPECT_EQ(std::string(HexDigits), "0123456789ABCDEF");
}

TEST(Text, CutToken) {
  std::string text = "a,b,c";
  EXPECT_EQ(CutToken(text, ","), "a");
  EXPECT_EQ(text, "b,c");

  text = "abc";
  EXPECT_EQ(CutToken(text, ",", false), "abc");
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(CutToken(text, ","), "abc");
  EXPECT_EQ(text, "");

  text = "line one\r\nline two";
  EXPECT_EQ(CutToken(text, "\r\n"), "line one");
  EXPECT_EQ(text, "line two");

  text = "multipart/mixed; BOUNDARY=xyz";
  EXPECT_EQ(CutToken(text, "boundary=", true, false), "multipart/mixed; ");
  EXPECT_EQ(text, "xyz");

  text = "abc";
  EXPECT_EQ(CutToken(text, ""), "abc");
  EXPECT_EQ(text, "");

  text = std::string("ab\0cd", 5);
  EXPECT_EQ(CutToken(text, std::string(1, '\0')), "ab");
  EXPECT_EQ(text, "cd");
}

TEST(Text, FindSubstringStaysOnBig5CharacterBoundaries) {
  // 一 is A4 40 (second byte "@"), 功 is A5 5C (second byte "\").
  const std::string yi = "\xA4\x40";
  const std::string gong = "\xA5\x5C";
  InitSystemLocale("zh_TW");
  EXPECT_EQ(FindSubstring("@", "x" + yi + "y"), 0);
  EXPECT_EQ(FindSubstring("\\", gong), 0);
  EXPECT_EQ(FindSubstring("@", yi + "a@b"), 4);
  EXPECT_EQ(FindSubstring(yi, "ab" + yi), 3);
  EXPECT_EQ(FindSubstring("", "abc"), 0);
  EXPECT_EQ(FindSubstring("c", std::string("ab\0c", 4)), 0);  // ends at the NUL

  InitSystemLocale("en_US");
  EXPECT_EQ(FindSubstring("@", "x" + yi + "y"), 3);
  EXPECT_EQ(FindSubstring("c", std::string("ab\0c", 4)), 4);
  InitSystemLocale("zh_TW");
}

}  // namespace
