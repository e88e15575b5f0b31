#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/IdHeaderList.h"

namespace {

using Lines = std::vector<std::string>;

Lines LinesOf(const TStringList& list) { return list.Lines(); }

TIdHeaderList ListOf(const Lines& lines) {
  TIdHeaderList list;
  for (const std::string& line : lines) list.Add(line);
  return list;
}

const std::string kMixed = "\"=_NextPart_2rfkjwxtsadvnqw3nerasdf\"";
const std::string kRelated = "\"=_NextPart_2relrfksadvnqjwxtw3nerasdf\"";

TEST(HeaderList, StoreValueSetsReplacesAndRemoves) {
  struct Case {
    Lines before;
    std::string name, value;
    Lines after;
  } cases[] = {
      {{}, "Subject", "Hello", {"Subject: Hello"}},
      {{"Subject: Hello", " world", "To: a"}, "SUBJECT", "x", {"SUBJECT: x", "To: a"}},
      {{"Subject: Hello", " world", "To: a"}, "subject", "", {"To: a"}},
      {{"To: a"}, "Subject", "", {"To: a"}},
      {{"To: a", "Cc: b"}, "Subject", "s", {"To: a", "Cc: b", "Subject: s"}},
      {{"A: 1", "\tcont", "B: 2"}, "a", "new", {"a: new", "B: 2"}},
      // Line breaks already in a value: CR LF and a tab stays as it is.
      {{},
       "Content-Type",
       "text/plain;\r\n\tcharset=\"Big5\"",
       {"Content-Type: text/plain;", "\tcharset=\"Big5\""}},
      // Content types with a quoted boundary at the end: not folded before the quote.
      {{},
       "Content-Type",
       "multipart/mixed; boundary=" + kMixed,
       {"Content-Type: multipart/mixed; boundary=" + kMixed}},
      {{},
       "Content-Type",
       "multipart/alternative; boundary=" + kMixed,
       {"Content-Type: multipart/alternative; boundary=" + kMixed}},
      {{},
       "Content-Type",
       "multipart/related; type=\"multipart/alternative\"; boundary=" + kRelated,
       {"Content-Type: multipart/related; type=\"multipart/alternative\"; boundary=" + kRelated}},
      // With a charset parameter the fold finds the break after the quoted boundary.
      {{},
       "Content-Type",
       "multipart/mixed; boundary=" + kMixed + ";\r\n\tcharset=\"Big5\"",
       {"Content-Type: multipart/mixed;", " boundary=" + kMixed + ";", "\tcharset=\"Big5\""}},
      // A line break typed into a value never starts a header of its own, and never leaves an
      // empty line.
      {{"To: a"}, "Subject", "a\r\nBcc: x@y", {"To: a", "Subject: a", " Bcc: x@y"}},
      {{}, "Subject", "a\nb\rc", {"Subject: a", " b", " c"}},
      {{}, "Subject", "a\r\n\r\n\r\nb", {"Subject: a", " b"}},
      {{}, "Subject", "a \r\n \r\n\t", {"Subject: a"}},
  };
  for (const Case& c : cases) {
    TIdHeaderList list = ListOf(c.before);
    list.StoreValue(c.name, c.value);
    EXPECT_EQ(LinesOf(list), c.after) << c.name << ": " << c.value;
  }
}

TEST(HeaderList, ReplacingAFoldedValueRemovesItsOldContinuations) {
  TIdHeaderList list = ListOf({"To: a"});
  list.StoreValue("Subject", "one\r\ntwo\nthree");
  list.StoreValue("X", "1");
  list.StoreValue("Subject", "short");
  EXPECT_EQ(LinesOf(list), (Lines{"To: a", "Subject: short", "X: 1"}));
}

TEST(HeaderList, ReadsNamesAndValues) {
  const TIdHeaderList list = ListOf({"To: a,", "\tb", " c", "X-Test:value", "Subject:  spaced  ",
                                     "", " orphan", "nocolon", "Empty:"});
  EXPECT_EQ(list.ValueOf("to"), "a, b c");
  EXPECT_EQ(list.FindHeader("x-test"), 3);
  EXPECT_EQ(list.HeaderNameAt(3), "X-TEST");
  EXPECT_EQ(list.ValueOf("X-TEST"), "value");
  EXPECT_EQ(list.ValueOf("subject"), "spaced");  // an empty line ends the header
  EXPECT_EQ(list.ValueOf("missing"), "");
  EXPECT_EQ(list.FindHeader("missing"), -1);
  EXPECT_EQ(list.ValueOf("Empty"), "");
  EXPECT_EQ(list.HeaderNameAt(7), "");
  EXPECT_EQ(list.HeaderValueAt(-1), "");
  EXPECT_EQ(list.HeaderValueAt(list.Count()), "");
  EXPECT_EQ(list.HeaderNameAt(list.Count()), "");

  TIdHeaderList exact = ListOf({"Mixed-Case: v"});
  exact.SetMatchNameCase(true);
  EXPECT_EQ(exact.HeaderNameAt(0), "Mixed-Case");
  EXPECT_EQ(exact.FindHeader("MIXED-case"), 0);
}

TEST(HeaderList, NamesKeepDoubleByteCharacters) {
  // Upper-casing touches ASCII letters only, never the second byte of a Big5 character (here
  // 0x61, "a", inside the character A4 61).
  const TIdHeaderList list =
      ListOf({"x-\xA4"
              "a: v"});
  EXPECT_EQ(list.HeaderNameAt(0),
            "X-\xA4"
            "a");
  EXPECT_EQ(list.FindHeader("X-\xA4"
                            "a"),
            0);
  EXPECT_EQ(list.FindHeader("X-\xA4"
                            "A"),
            -1);  // another character
}

TEST(HeaderList, RemoveContinuationsStopsAtTheNextHeader) {
  TIdHeaderList list = ListOf({"A: 1", " x", "\ty", "B: 2", " z"});
  list.RemoveContinuations(0);
  EXPECT_EQ(LinesOf(list), (Lines{"A: 1", "B: 2", " z"}));
  list.RemoveContinuations(5);  // outside the list: nothing
  list.RemoveContinuations(-1);
  EXPECT_EQ(list.Count(), 3);
}

// Folding a value of words at spaces keeps every word whole and moves no byte.
TEST(HeaderList, FoldsWordsAtSpaces) {
  const std::vector<std::string> values = {
      // Words of varying length, separated by single spaces.
      [] {
        std::string v;
        for (int i = 0; i < 60; ++i)
          v += (i ? " " : "") + std::string(1 + (i * 7) % 13, "abcdefghijklmnopqrstuvwxyz"[i % 26]);
        return v;
      }(),
      std::string(120, 'x') + " tail words here",  // a first word too long to fold before
      "short value",
  };
  for (const std::string& value : values) {
    TIdHeaderList list;
    list.StoreValue("Subject", value);
    std::string joined;
    for (int i = 0; i < list.Count(); ++i) {
      const std::string& line = list[i];
      ASSERT_FALSE(line.empty());
      EXPECT_NE(line.back(), ' ') << line;
      if (i > 0) {
        EXPECT_EQ(line[0], ' ');
        EXPECT_NE(line[1], ' ') << line;
      }
      // A line that holds a space where it could have been folded is short enough. The first
      // line always holds the name and the first word: only a space after that is a fold point.
      if (i + 1 < list.Count() && line.find(' ', i == 0 ? 9 : 1) != std::string::npos) {
        EXPECT_LE(line.size(), i == 0 ? 78u : 79u) << line;
      }
      joined += line;  // each continuation's leading space is the space the fold fell on
    }
    EXPECT_EQ(joined, "Subject: " + value);
    EXPECT_EQ(list.ValueOf("subject"), value);
  }
}

TEST(HeaderList, WrapAtBreaksFoldPoints) {
  const std::string crlfSpace = "\r\n ";
  std::string big5;  // 36 characters, 72 columns
  for (int i = 0; i < 36; ++i) big5 += "\xA4\xA4";
  std::string big5Tail;
  for (int i = 0; i < 10; ++i) big5Tail += "\xA5\x5C";
  struct Case {
    std::string line, wrapped;
  } cases[] = {
      // The fold falls on the last space before the 78th column; the next line starts after it.
      {std::string(70, 'a') + " " + std::string(20, 'b'),
       std::string(70, 'a') + " " + crlfSpace + std::string(20, 'b')},
      {"x " + std::string(70, 'a') + " " + std::string(20, 'b'),
       "x " + std::string(70, 'a') + " " + crlfSpace + std::string(20, 'b')},
      // A comma without spaces.
      {std::string(60, 'a') + "," + std::string(30, 'b'),
       std::string(60, 'a') + "," + crlfSpace + std::string(30, 'b')},
      // No break character: not folded however long.
      {std::string(200, 'z'), std::string(200, 'z')},
      // Break characters only inside double quotes: not folded.
      {"\"" + std::string(50, 'q') + " " + std::string(50, 'q') + "\"",
       "\"" + std::string(50, 'q') + " " + std::string(50, 'q') + "\""},
      // A fold due with one byte left adds no break text.
      {std::string(77, 'a') + " b", std::string(77, 'a') + " b"},
      // CR LF and a space inside the value is a fold made: kept, and the count restarts.
      {std::string(60, 'a') + crlfSpace + std::string(70, 'b') + " c",
       std::string(60, 'a') + crlfSpace + std::string(70, 'b') + " c"},
      // CR LF and a tab is not: its bytes count as columns.
      {std::string(60, 'a') + "\r\n\t" + std::string(20, 'b') + " c",
       std::string(60, 'a') + "\r\n\t" + crlfSpace + std::string(20, 'b') + " c"},
      // Big5 characters count two columns each and are never broken.
      {big5 + " " + big5Tail, big5 + " " + crlfSpace + big5Tail},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TIdHeaderList::WrapAtBreaks(c.line, crlfSpace, "\t ,", 78), c.wrapped) << c.line;
  }
}

TEST(HeaderList, SplitFoldedLeavesNoBlankLine) {
  // Encoded words joined by CR LF and a tab, long enough that the fold falls on the tab.
  const std::string word = "=?Big5?B?" + std::string(64, 'A') + "?=";  // 75 characters
  const std::string value = word + "\r\n\t" + word + "\r\n\t" + word;
  TIdHeaderList list;
  const TStringList lines = list.SplitFolded("Subject: " + value);
  // The first line holds the name and the first word, never the name alone.
  EXPECT_EQ(LinesOf(lines), (Lines{"Subject: " + word, " " + word, " " + word}));
  EXPECT_TRUE(LinesOf(list.SplitFolded("")).empty());
}

TEST(HeaderList, StoreFoldedReplacesOneLineInPlace) {
  TIdHeaderList list = ListOf({"A: 1", "B: old", "C: 3"});
  list.StoreFolded("B: x\r\n y\r\n\tz", 1);
  EXPECT_EQ(LinesOf(list), (Lines{"A: 1", "B: x", " y", "\tz", "C: 3"}));
}

}  // namespace
