/*
 * Exercises the platform layer's building blocks: component ownership and free notification,
 * Assign between persistent classes, TStringList line splitting, memory and file streams,
 * StrToInt, calendar dates, and the locale-driven code page helpers. ScopedLocale switches the
 * process locale for a block and restores the previous one on every exit. That lets the code page
 * tests run the same helpers under zh_TW, where Big5 lead bytes make two-byte characters, and
 * under en_US, where every byte is a character. Several tests assert the process starts in zh_TW.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Component.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/StringList.h"
#include "support/ScopedLocale.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Holds a plain pointer to another component and uses free notification so the pointer is cleared
// when that component is destroyed.
class Watcher : public TComponent {
 public:
  using TComponent::TComponent;
  TComponent* watched = nullptr;
  void Watch(TComponent* other) {
    watched = other;
    // Without registering, watched would dangle once the other component is gone.
    other->FreeNotification(this);
  }

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    // The comparison keeps removal notices about other components from clearing the pointer.
    if (operation == opRemove && component == watched) watched = nullptr;
  }
};

TEST(Component, FreeNotificationClearsTheReferenceBothWays) {
  Watcher watcher;
  {
    TComponent watched;
    watcher.Watch(&watched);
    EXPECT_EQ(watcher.watched, &watched);
  }
  // The watched component's destructor has sent opRemove, and Notification cleared the pointer.
  EXPECT_EQ(watcher.watched, nullptr);

  // The watcher going first must leave nothing dangling in the watched component.
  TComponent survivor;
  {
    Watcher shortLived;
    shortLived.Watch(&survivor);
  }
  // survivor is destroyed at the end of the test, after shortLived; if shortLived's destruction
  // had not unlinked itself, survivor would notify freed memory then.
  SUCCEED();  // ASan reports a use-after-free here if the link survived.
}

TEST(Component, DesignStateFollowsTheOwner) {
  TComponent form;
  // Set before the child is built, because the child takes its design state from the owner it is
  // constructed with.
  form.SetDesigning(true);
  TComponent child(&form);
  EXPECT_TRUE(child.Designing());
  EXPECT_EQ(child.Owner(), &form);
}

TEST(Persistent, AssigningIncompatibleClassesIsAConvertError) {
  TStringList list;
  TComponent component;
  // The message names the source's class first, then the destination's.
  EXPECT_THAT([&] { list.Assign(component); },
              ThrowsMessage<EConvertError>(StrEq("Cannot assign a TComponent to a TStringList")));
}

TEST(StringList, SetTextSplitsEveryLineBreakAndTextJoinsWithCrLf) {
  TStringList list;
  // CRLF, a lone LF and a lone CR each end a line, giving a, b, c and d.
  list.SetText("a\r\nb\nc\rd");
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list[3], "d");
  // Text ends every line with CRLF, including the last.
  EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\nd\r\n");
  list.SetText("");
  EXPECT_EQ(list.Count(), 0);
  // A trailing line break does not open an empty line: "x\r\n\r\n" is "x" followed by one empty
  // line, count 2.
  list.SetText("x\r\n\r\n");
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list[1], "");
  // Reading past the last line throws EConvertError rather than returning an empty string.
  EXPECT_THROW(list.Strings(2), EConvertError);
}

TEST(Streams, MemoryStreamGrowsAndReadsBack) {
  TMemoryStream stream;
  std::string data(100000, 'x');
  data[99999] = 'y';
  stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(stream.Size(), 100000);
  stream.SetPosition(99990);
  char tail[20] = {};
  // Only 10 bytes remain after position 99990, so Read returns a short count instead of throwing;
  // tail[9] is byte 99999, the 'y'.
  EXPECT_EQ(stream.Read(tail, 20), 10);
  EXPECT_EQ(tail[9], 'y');
  // At the end, Read returns 0.
  EXPECT_EQ(stream.Read(tail, 20), 0);
}

TEST(Streams, ReadOnlyViewRefusesWrites) {
  const char bytes[] = "abc";
  // The view covers 3 bytes, leaving out the array's terminating NUL.
  TCustomMemoryStream view(bytes, 3);
  char out[3];
  view.ReadBuffer(out, 3);
  EXPECT_EQ(std::string(out, 3), "abc");
  EXPECT_THROW(view.Write("x", 1), EWriteError);
}

TEST(Streams, FileStreamOpensReadsAndNamesTheMissingPath) {
  char path[] = "/tmp/hongyan-streamXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    // Each stream sits in its own block so the file is closed before it is opened again.
    TFileStream out(path, fmCreate);
    out.WriteBuffer("hello", 5);
  }
  {
    // The file is opened for reading with other writers refused.
    TFileStream in(path, fmOpenRead, fmShareDenyWrite);
    EXPECT_EQ(in.Size(), 5);
    char buf[5];
    in.ReadBuffer(buf, 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
  }
  std::remove(path);
  // After the file is removed, opening it fails, and the error text quotes the path.
  EXPECT_THAT([&] { TFileStream missing(path, fmOpenRead); },
              ThrowsMessage<EFOpenError>(HasSubstr(path)));
  // A directory cannot be opened as a file stream either.
  EXPECT_THROW(TFileStream("/tmp", fmOpenRead), EFOpenError);
}

TEST(Convert, StrToIntAcceptsDecimalsOnly) {
  EXPECT_EQ(StrToInt(" 12 "), 12);
  EXPECT_EQ(StrToInt("-7"), -7);
  EXPECT_EQ(StrToInt("2147483647"), 2147483647);
  // Rejected: letters, the empty string, trailing junk, 2147483648 (one past the largest accepted
  // value), a bare sign, and a space between digits. Spaces around the number are accepted.
  for (const char* bad : {"abc", "", "12a", "2147483648", "+", "1 2"}) {
    EXPECT_THROW(StrToInt(bad), EConvertError) << bad;
  }
  EXPECT_THAT([] { StrToInt("abc"); },
              ThrowsMessage<EConvertError>(StrEq("'abc' is not a valid integer value")));
}

TEST(DateTime, EncodesAndDecodesCalendarDates) {
  struct Case {
    int y, m, d, weekday;
  } cases[] = {
      {1899, 12, 30, 7}, {2000, 2, 29, 3}, {2025, 12, 14, 1}, {2026, 3, 2, 2}, {1970, 1, 1, 5}};
  for (const auto& c : cases) {
    // The time is one millisecond before midnight, so any rounding up would carry the decoded date
    // into the next day.
    const TDateTime value = EncodeDate(c.y, c.m, c.d) + EncodeTime(23, 59, 59, 999);
    int y, m, d;
    DecodeDate(value, y, m, d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
    EXPECT_EQ(DayOfWeek(value), c.weekday) << c.y << "-" << c.m << "-" << c.d;
    int h, mi, s, ms;
    DecodeTime(value, h, mi, s, ms);
    // Packs the four fields into one number: 23*10000000 + 59*100000 + 59*1000 + 999 = 235959999.
    EXPECT_EQ(h * 10000000 + mi * 100000 + s * 1000 + ms, 235959999);
  }
  // 1899-12-30 is day zero.
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
}

TEST(CodePage, LocaleTableAndConversion) {
  struct Case {
    const char* locale;
    int codePage;
  } cases[] = {{"zh_TW.UTF-8", 950},  {"zh_HK", 950}, {"zh_CN.GBK", 936},
               {"zh_SG", 936},        {"ja_JP", 932}, {"ko_KR", 949},
               {"en_US.UTF-8", 1252}, {"C", 950},     {"", 950},
               {"POSIX", 950}};
  // Locale names map to a language class, then to a code page. "C", "" and "POSIX" fall to the
  // same page as zh_TW.
  for (const auto& c : cases)
    EXPECT_EQ(CodePageOf(LanguageClassOf(c.locale)), c.codePage) << c.locale;

  ScopedLocale locale("zh_TW.UTF-8");
  // Conversion follows the current locale's code page, here Big5, in both directions.
  EXPECT_EQ(Utf8ToCodePage("一功"), "\xA4\x40\xA5\x5C");
  EXPECT_EQ(CodePageToUtf8("\xA4\x40\xA5\x5C"), "一功");
  // A character Big5 cannot carry becomes "?", and the rest goes on.
  EXPECT_EQ(Utf8ToCodePage("a😀b"), "a?b");
  // 0xA4 starts a two-byte character; 0x40 is only ever a trailing byte, as in the pair for 一.
  EXPECT_TRUE(IsLeadByte(0xA4));
  EXPECT_FALSE(IsLeadByte(0x40));

  locale.Set("en_US.UTF-8");
  // Under en_US, é fits one byte (0xE9) while 一 does not and becomes "?".
  EXPECT_EQ(Utf8ToCodePage("café一"), "caf\xE9?");
  EXPECT_FALSE(SystemHasLeadBytes());
}

TEST(ScopedLocale, PutsTheLocaleBeforeItBackOnEveryWayOut) {
  // Precondition of the whole test: the process starts in zh_TW.
  ASSERT_EQ(SystemLocaleName(), "zh_TW");
  {
    ScopedLocale outer("ja_JP");
    EXPECT_EQ(SystemCodePage(), 932);
    // Set changes the locale but not what outer restores when it ends.
    outer.Set("ko_KR");
    EXPECT_EQ(SystemCodePage(), 949);
    EXPECT_THROW(
        {
          ScopedLocale inner("de_DE");
          EXPECT_EQ(SystemCodePage(), 1252);
          throw std::runtime_error("leaving early");
        },
        std::runtime_error);
    // Unwinding the inner scope restores ko_KR, the locale just before it, not outer's starting
    // one.
    EXPECT_EQ(SystemLocaleName(), "ko_KR");
  }
  EXPECT_EQ(SystemLocaleName(), "zh_TW");
  EXPECT_EQ(SystemCodePage(), 950);
}

// A state without a locale name (none was found at start-up) comes back as such, even when the
// environment names one by now.
TEST(ScopedLocale, AStateWithoutANameComesBackWithoutOne) {
  const char* const variables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* variable : variables) {
    const char* value = std::getenv(variable);
    saved.emplace_back(variable, value ? std::optional<std::string>(value) : std::nullopt);
    // Each variable is set empty rather than removed; saved records whether it existed so it can
    // be restored as it was.
    setenv(variable, "", 1);
  }
  {
    ScopedLocale nameless("");
    EXPECT_EQ(SystemLocaleName(), "");
    // Changed while nameless is active, to show that restoring does not read the environment
    // again.
    setenv("LC_ALL", "ja_JP", 1);
    { ScopedLocale latin("de_DE"); }
    EXPECT_EQ(SystemLocaleName(), "");
    // A nameless state uses the same code page as the empty locale name in the table above.
    EXPECT_EQ(SystemCodePage(), 950);
    EXPECT_STREQ(std::getenv("LC_ALL"), "ja_JP");  // the environment is left as it was
  }
  for (const auto& [variable, value] : saved) {
    if (value)
      setenv(variable, value->c_str(), 1);
    else
      unsetenv(variable);
  }
  // The nameless scope has ended and put back the zh_TW state it found.
  EXPECT_EQ(SystemLocaleName(), "zh_TW");
}

TEST(CodePage, CutToken) {
  std::string text = "a,b,c";
  // The token before the delimiter is returned, and the token plus the delimiter are cut from
  // text.
  EXPECT_EQ(CutToken(text, ","), "a");
  EXPECT_EQ(text, "b,c");

  text = "abc";
  // With the third argument false, a missing delimiter leaves text unchanged; by default, as on
  // the next call, the whole text is returned and text is emptied.
  EXPECT_EQ(CutToken(text, ",", false), "abc");
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(CutToken(text, ","), "abc");
  EXPECT_EQ(text, "");

  text = "line one\r\nline two";
  EXPECT_EQ(CutToken(text, "\r\n"), "line one");
  EXPECT_EQ(text, "line two");

  text = "multipart/mixed; BOUNDARY=xyz";
  // The delimiter matches regardless of ASCII case here: "boundary=" finds "BOUNDARY=".
  EXPECT_EQ(CutToken(text, "boundary=", true, false), "multipart/mixed; ");
  EXPECT_EQ(text, "xyz");

  text = "abc";
  // An empty delimiter acts as not found.
  EXPECT_EQ(CutToken(text, ""), "abc");
  EXPECT_EQ(text, "");

  text = std::string("ab\0cd", 5);
  // The text and delimiter are searched by length, so a NUL byte works as a delimiter.
  EXPECT_EQ(CutToken(text, std::string(1, '\0')), "ab");
  EXPECT_EQ(text, "cd");
}

TEST(CodePage, UpperAsciiCharsLeavesDoubleByteCharactersAlone) {
  // In Big5, A5 5C has "\\" as its second byte and C6 61 has the letter "a".
  const std::string backslashPair = "\xA5\x5C";
  const std::string letterPair = "\xC6\x61";
  ScopedLocale locale("zh_TW");
  const struct {
    std::string text, upper;
  } cases[] = {
      {"abc@x.tw", "ABC@X.TW"},
      {"a" + letterPair + "b", "A" + letterPair + "B"},
      {backslashPair + "a", backslashPair + "A"},
      {"z\xC6", "Z\xC6"},  // a lead byte at the end is a character of its own
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UpperAsciiChars(c.text), c.upper) << c.text;
  // CharLength gives 2 for a full pair and 1 for a lead byte with nothing after it.
  EXPECT_EQ(CharLength(letterPair, 0), 2u);
  EXPECT_EQ(CharLength("\xC6", 0), 1u);
  locale.Set("en_US");  // no double-byte characters: every letter is upper-cased
  // Under en_US, C6 and 61 are separate characters, so 0x61 becomes 'A'.
  EXPECT_EQ(UpperAsciiChars("a" + letterPair + "b"), "A\xC6" + std::string("AB"));
}

TEST(CodePage, FindSubstringStaysOnBig5CharacterBoundaries) {
  // 一 is A4 40 (second byte "@"), 功 is A5 5C (second byte "\").
  const std::string yi = "\xA4\x40";
  const std::string gong = "\xA5\x5C";
  ScopedLocale locale("zh_TW");
  // Positions are 1-based and 0 means not found: the only "@" here is a trailing byte inside 一.
  EXPECT_EQ(FindSubstring("@", "x" + yi + "y"), 0);
  EXPECT_EQ(FindSubstring("\\", gong), 0);
  // The bytes are A4 40 a @ b; the "@" is the fourth byte.
  EXPECT_EQ(FindSubstring("@", yi + "a@b"), 4);
  EXPECT_EQ(FindSubstring(yi, "ab" + yi), 3);
  EXPECT_EQ(FindSubstring("", "abc"), 0);
  // Under zh_TW the search stops at a NUL byte; under en_US, below, it reaches the 'c' at 4.
  EXPECT_EQ(FindSubstring("c", std::string("ab\0c", 4)), 0);  // ends at the NUL

  locale.Set("en_US");
  // Without lead bytes, the 0x40 inside 一 counts as "@" at position 3.
  EXPECT_EQ(FindSubstring("@", "x" + yi + "y"), 3);
  EXPECT_EQ(FindSubstring("c", std::string("ab\0c", 4)), 4);
}

}  // namespace
