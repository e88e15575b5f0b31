#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/IdEMailAddress.h"
#include "message/IdGlobal.h"
#include "platform/CodePage.h"
#include "support/ScopedLocale.h"

namespace {

// Big5 characters whose second byte is a special character of address texts.
const std::string kYi = "\xA4\x40";    // 一: second byte "@"
const std::string kGong = "\xA5\x5C";  // 功: second byte "\"

TEST(EMailAddressSearch, FindFirstOfStaysOnCharacterBoundaries) {
  struct Case {
    std::string characters, text;
    int big5, singleByte;  // expected on a Big5 system and on a single-byte one
  } cases[] = {
      {"@", "ab@c", 3, 3},         {"<@", "x<y@", 2, 2},       {"@", kYi + "@", 3, 2},
      {"\\", kGong + "x\\", 4, 2}, {"@\\", kYi + kGong, 0, 2}, {"@", "", 0, 0},
      {"", "a@b", 0, 0},           {"()", "abc", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindFirstOf(c.characters, c.text), c.big5) << c.text;
  }
  ScopedLocale singleByte("en_US");
  for (const Case& c : cases) EXPECT_EQ(FindFirstOf(c.characters, c.text), c.singleByte) << c.text;
}

TEST(EMailAddressSearch, FindFirstNotInAndStripChars) {
  EXPECT_EQ(FindFirstNotIn("abc", ""), 0);
  EXPECT_EQ(FindFirstNotIn("", "x"), 1);
  EXPECT_EQ(FindFirstNotIn("abc", "abcab"), 0);
  EXPECT_EQ(FindFirstNotIn("abc", "abxc"), 3);
  EXPECT_EQ(StripChars(" \t", " \t a b\t "), "a b");
  EXPECT_EQ(StripChars(" ", "   "), "");
  EXPECT_EQ(StripChars("x", "abc"), "abc");
}

struct ParseCase {
  std::string text;
  std::string address;
  std::string name;
  std::string readBack;  // Text read after parsing
};

TEST(EMailAddressItem, ParsesTextAndReadsItBack) {
  const ParseCase cases[] = {
      {"", "", "", ""},
      {"   \t ", "", "", ""},
      {"a@b", "a@b", "", "a@b"},
      {"  a@b.example  ", "a@b.example", "", "a@b.example"},
      {"John Smith <a@b>", "a@b", "John Smith", "John Smith <a@b>"},
      {"John Smith<a@b>", "a@b", "John Smith", "John Smith <a@b>"},
      {"\"Smith, John\" <a@b>", "a@b", "Smith, John", "\"Smith, John\" <a@b>"},
      {"a@b (John)", "a@b", "", "a@b"},
      {"John (the boss) <a@b.c>", "a@b.c", "John", "John <a@b.c>"},
      // A comment right after a word: the word before it is kept, the comment dropped, also
      // when nested.
      {"John(the boss) <a@b.c>", "a@b.c", "John", "John <a@b.c>"},
      {"John (a (b) c) <x@y>", "x@y", "John", "John <x@y>"},
      {"a@b(c)", "a@b", "", "a@b"},
      {"<a@b>", "a@b", "", "a@b"},
      {"<a.b@c.d>", "a.b@c.d", "", "a.b@c.d"},
      {"postmaster", "postmaster", "", ""},
      // Text before an opening quote belongs to the name; the quote itself does not.
      {"ab\"cd\" <a@b>", "a@b", "abcd", "abcd <a@b>"},
      {"<ab\"cd\"@e>", "abcd@e", "", "abcd@e"},  // inside the address: to the address
      {R"("a\"b\\c" <a@b>)", "a@b", R"(a"b\c)", R"("a\"b\\c" <a@b>)"},
      // A backslash at the very end inside quotes adds nothing.
      {"\"abc\\", "", "abc", "abc <>"},
      // Quoted local part inside brackets.
      {"<\"a b\"@c>", "a b@c", "", "<\"a b\"@c>"},
      // Big5: a second byte "@" or "\" is part of its character, never a special.
      {kYi + kGong + " <a@b>", "a@b", kYi + kGong, "\"" + kYi + kGong + "\" <a@b>"},
      {"\"" + kGong + "\" <a@b>", "a@b", kGong, "\"" + kGong + "\" <a@b>"},
      {"\"" + kGong + R"(\"x" <a@b>)", "a@b", kGong + "\"x", "\"" + kGong + R"(\"x" <a@b>)"},
      {"a@" + kYi, "a@" + kYi, "", "a@" + kYi},
      {kYi + "@b", kYi + "@b", "", "<\"" + kYi + "\"@b>"},
      // An escaped double-byte character is taken whole.
      {"\"\\" + kGong + "x\" <a@b>", "a@b", kGong + "x", "\"" + kGong + "x\" <a@b>"},
  };
  for (const ParseCase& c : cases) {
    TIdEMailAddressItem item;
    item.SetText(c.text);
    EXPECT_EQ(item.Address(), c.address) << c.text;
    EXPECT_EQ(item.Name(), c.name) << c.text;
    EXPECT_EQ(item.Text(), c.readBack) << c.text;
  }
}

TEST(EMailAddressItem, AtAfterBracketedAddressFails) {
  TIdEMailAddressItem item;
  item.SetName("old");
  EXPECT_THAT([&] { item.SetText("<a@b> c@d"); },
              ::testing::ThrowsMessage<EIdEmailParseError>(::testing::StrEq("@ Outside address")));
  EXPECT_EQ(item.Address(), "a@b");
  EXPECT_EQ(item.Name(), "");
  EXPECT_THROW(TIdEMailAddressItem probe("x <a@b> c@d"), EIdException);
}

TEST(EMailAddressItem, FormatsNameAndAddress) {
  struct Case {
    std::string name, address, text;
  } cases[] = {
      {"", "", ""},
      {"X", "", "X <>"},
      {"John", "nodomain", "John <>"},
      {"", "nodomain", ""},
      {"A@B", "a@b", "<a@b>"},  // a name equal to the upper-cased address is left out
      {"a@b", "a@b", "\"a@b\" <a@b>"},
      {"", "a,b c@d", "<\"a,b c\"@d>"},
      {"N", "a,b c@d", "N <\"a,b c\"@d>"},
      {"", "a\"b\\c@d", R"(<"a\"b\\c"@d>)"},
      {"", "a.b@c", "a.b@c"},
      {"", ".a,b@c", ".a,b@c"},  // the first non-atom byte is a dot: not quoted
      {"", "a@b@c", "<\"a@b\"@c>"},
      {"", "@c", "@c"},
      {"O'Neil", "a@b", "O'Neil <a@b>"},
      {"Dr. Who", "a@b", "\"Dr. Who\" <a@b>"},
      {kGong, "a@b", "\"" + kGong + "\" <a@b>"},
  };
  for (const Case& c : cases) {
    TIdEMailAddressItem item;
    item.SetName(c.name);
    item.SetAddress(c.address);
    EXPECT_EQ(item.Text(), c.text) << c.name << " / " << c.address;
  }
}

TEST(EMailAddressItem, TextRoundTripsThroughParsing) {
  const std::vector<std::pair<std::string, std::string>> items = {
      {"John Smith", "john@example.com"},
      {"Smith, John", "a@b"},
      {"a\"b\\c", "x@y"},
      {kYi + kGong, "a@b"},
      {"", "a,b c@d"},
      {"Dr. Who", "who@tardis"},
  };
  for (const auto& [name, address] : items) {
    TIdEMailAddressItem original;
    original.SetName(name);
    original.SetAddress(address);
    TIdEMailAddressItem parsed(original.Text());
    EXPECT_EQ(parsed.Name(), name) << original.Text();
    EXPECT_EQ(parsed.Address(), address) << original.Text();
  }
}

// Text typed in the window reaches the parse in UTF-8, also on a Big5 system. Read in Big5
// pairs, the last byte of a character such as 陳 (E9 99 B3) or 灣 (E7 81 A3) would swallow the
// "<", "@" or ">" after it; UTF-8 text is read as UTF-8, and its fields are written back so.
TEST(EMailAddressItem, Utf8TextOnABig5SystemIsReadAsUtf8) {
  const struct {
    std::string text, name, address;
  } cases[] = {
      {"陳<chen@example.com>", "陳", "chen@example.com"},
      {"陳大文 <chen@example.com>", "陳大文", "chen@example.com"},
      {"\"陳, 文\" <a@例子.台灣>", "陳, 文", "a@例子.台灣"},
      {"陳@例子.台灣", "", "陳@例子.台灣"},
      {"林 <ⱱ@ⱱv>", "林", "ⱱ@ⱱv"},
  };
  for (const auto& c : cases) {
    TIdEMailAddressItem item(c.text);
    EXPECT_EQ(item.Name(), c.name) << c.text;
    EXPECT_EQ(item.Address(), c.address) << c.text;
    TIdEMailAddressItem again(item.Text());
    EXPECT_EQ(again.Name(), c.name) << item.Text();
    EXPECT_EQ(again.Address(), c.address) << item.Text();
  }
  TIdEMailAddressList list;
  list.SetAddressListText("陳<a@b>, 林<c@例子.台灣>");
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(1)->Name(), "林");
  EXPECT_EQ(list.Items(1)->Address(), "c@例子.台灣");
}

std::vector<std::string> Addresses(const TIdEMailAddressList& list) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Items(i)->Address());
  return out;
}

TEST(EMailAddressList, ParsesListText) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V addresses;
  } cases[] = {
      {"a@b, c@d", V{"a@b", "c@d"}},
      {"a@b;c@d", V{"a@b", "c@d"}},
      {"a@b,,c@d,", V{"a@b", "c@d"}},
      {"Team: a@b, c@d;", V{"a@b", "c@d"}},
      {"x, a@b", V{"a@b"}},
      {"x; a@b", V{"x", "a@b"}},
      {"\"Smith, John\" <a@b>", V{"a@b"}},
      {"\"Smith; John\" <a@b>; c@d", V{"a@b", "c@d"}},
      {"(a, b) c@d", V{"c@d"}},
      // An escaped quote or parenthesis does not end the quoted name or the comment.
      {R"("Smith\", John" <a@b>, c@d)", V{"a@b", "c@d"}},
      {R"((a\), b) c@d)", V{"c@d"}},
      {"   ", V{}},
      {"", V{}},
      {"postmaster", V{"postmaster"}},
      {"John <a@b>, Mary <c@d>", V{"a@b", "c@d"}},
      {"<>, a@b", V{"a@b"}},
      // A Big5 second byte "\" inside a quoted name does not escape the closing quote.
      {"\"" + kGong + "\" <a@b>, c@d", V{"a@b", "c@d"}},
      {kYi + " <a@b>; " + kGong + " <c@d>", V{"a@b", "c@d"}},
  };
  for (const Case& c : cases) {
    TIdEMailAddressList list;
    list.Add()->SetText("old@one");
    list.SetAddressListText(c.text);
    EXPECT_EQ(Addresses(list), c.addresses) << c.text;
  }

  TIdEMailAddressList list;
  list.SetAddressListText("\"Smith, John\" <a@b>, " + kGong + " <c@d>");
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0)->Name(), "Smith, John");
  EXPECT_EQ(list.Items(1)->Name(), kGong);
}

TEST(EMailAddressList, FailingEntryEndsTheParseAndStays) {
  TIdEMailAddressList list;
  EXPECT_THROW(list.SetAddressListText("a@b, <c@d> e@f, g@h"), EIdEmailParseError);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0)->Address(), "a@b");
  EXPECT_EQ(list.Items(1)->Address(), "c@d");
}

TEST(EMailAddressList, AddItemsClearAndAssign) {
  TIdEMailAddressList list;
  TIdEMailAddressItem* item = list.Add();
  EXPECT_EQ(item->Address(), "");
  EXPECT_EQ(item->Collection(), &list);
  item->SetText("John <a@b>");
  list.Add()->SetText("c@d");

  TIdEMailAddressList copy;
  copy.Add()->SetText("x@y");
  copy.Assign(list);
  EXPECT_EQ(Addresses(copy), (std::vector<std::string>{"a@b", "c@d"}));
  EXPECT_EQ(copy.Items(0)->Name(), "John");
  EXPECT_NE(copy.Items(0), list.Items(0));

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(copy.Count(), 2);
}

}  // namespace
