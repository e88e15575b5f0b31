#include "writer/IdDataStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace {

// A memory stream that keeps the size of every write it takes, and refuses writes when asked.
class TRecordingStream : public TMemoryStream {
 public:
  int64_t Write(const void* buffer, int64_t count) override {
    if (refuse) return 0;
    writes.push_back(count);
    return TMemoryStream::Write(buffer, count);
  }
  std::string Text() { return std::string(Memory(), static_cast<size_t>(Size())); }

  std::vector<int64_t> writes;
  bool refuse = false;
};

enum Kind { kWrite, kLine, kFinish };
struct Step {
  Kind kind;
  std::string text;
};

// A write or a line into either filter; Finish only into the data filter.
void Apply(TIdCRLFStream& stream, const Step& step) {
  switch (step.kind) {
    case kWrite:
      EXPECT_EQ(stream.Write(step.text.data(), static_cast<int64_t>(step.text.size())),
                static_cast<int64_t>(step.text.size()));
      break;
    case kLine: stream.WriteLine(step.text); break;
    case kFinish: dynamic_cast<TIdDataStream&>(stream).Finish(); break;
  }
}

struct FilterCase {
  const char* name;
  std::vector<Step> steps;
  std::string expected;  // what the data filter makes of the steps
};

const std::vector<FilterCase>& FilterCases() {
  static const std::vector<FilterCase> cases = {
      {"empty input", {}, ""},
      {"empty write", {{kWrite, ""}}, ""},
      {"empty input finished", {{kFinish, ""}}, ".\r\n"},
      {"leading dots", {{kWrite, ".a\r\n..b\r\n. \r\nc.d\r\n"}}, "..a\r\n...b\r\n.. \r\nc.d\r\n"},
      {"a line holding one dot, then the end", {{kWrite, ".\r\n"}, {kFinish, ""}}, "..\r\n.\r\n"},
      {"lone LF", {{kWrite, "a\nb\n.c"}}, "a\r\nb\r\n..c"},
      {"lone CR", {{kWrite, "a\rb\r.c"}}, "a\r\nb\r\n..c"},
      {"LF CR is two line breaks", {{kWrite, "a\n\rb"}}, "a\r\n\r\nb"},
      {"CR LF split across writes", {{kWrite, "a\r"}, {kWrite, "\nb"}}, "a\r\nb"},
      {"CR LF split, then a dot", {{kWrite, "a\r"}, {kWrite, "\n.b"}}, "a\r\n..b"},
      {"CR at the end of a write, dot next", {{kWrite, "a\r"}, {kWrite, ".b"}}, "a\r\n..b"},
      {"line end, dot in the next write", {{kWrite, "a\r\n"}, {kWrite, ".b"}}, "a\r\n..b"},
      {"dot inside a line split across writes", {{kWrite, "a"}, {kWrite, ".b"}}, "a.b"},
      {"first byte of the data only", {{kWrite, "."}, {kWrite, "."}}, "..."},
      {"clean lines, then a dot line",
       {{kWrite, "ab\r\ncd\r\n"}, {kWrite, ".e\r\n"}},
       "ab\r\ncd\r\n..e\r\n"},
      {"clean text ending inside a line, then a break",
       {{kWrite, "ab"}, {kWrite, "\n."}},
       "ab\r\n.."},
      {"lines",
       {{kLine, "."}, {kLine, ".."}, {kLine, " ."}, {kLine, ""}},
       "..\r\n...\r\n .\r\n\r\n"},
      {"line ending in its own CR", {{kLine, "x\r"}}, "x\r\n"},
      {"line ending in CR LF", {{kLine, "x\r\n"}}, "x\r\n\r\n"},
      {"line breaks inside a line", {{kLine, "a\n.b\r\n.c\r.d"}}, "a\r\n..b\r\n..c\r\n..d\r\n"},
      {"empty line right after a CR", {{kWrite, "a\r"}, {kLine, ""}}, "a\r\n\r\n"},
      {"line that continues an open line", {{kWrite, "a"}, {kLine, ".b"}}, "a.b\r\n"},
      {"end of an open line", {{kWrite, "a"}, {kFinish, ""}}, "a\r\n.\r\n"},
      {"end right after a CR", {{kWrite, "a\r"}, {kFinish, ""}}, "a\r\n.\r\n"},
      {"end after CR LF", {{kWrite, "a\r\n"}, {kFinish, ""}}, "a\r\n.\r\n"},
  };
  return cases;
}

TEST(DataStream, FiltersTheTextIntoMailData) {
  for (const FilterCase& c : FilterCases()) {
    SCOPED_TRACE(c.name);
    TRecordingStream target;
    TIdDataStream data(target);
    for (const Step& step : c.steps) {
      const int64_t sizeBefore = target.Size();
      const size_t writesBefore = target.writes.size();
      Apply(data, step);
      // What one call makes reaches the target in one write; a call that makes nothing, in none.
      EXPECT_EQ(target.writes.size() - writesBefore, target.Size() > sizeBefore ? 1u : 0u);
    }
    EXPECT_EQ(target.Text(), c.expected);
    EXPECT_EQ(data.Finished(), !c.steps.empty() && c.steps.back().kind == kFinish);
  }
}

// The line-end filter under the message writer: every case of the data filter's table (those that
// do not end the data) gives the same line breaks, all CR LF, and no "." added; the data filter's
// bytes are exactly these with a "." put before every line that begins with one.
TEST(DataStream, TheLineEndFilterIsTheDataFilterWithoutTheTransparency) {
  for (const FilterCase& c : FilterCases()) {
    if (!c.steps.empty() && c.steps.back().kind == kFinish) continue;
    SCOPED_TRACE(c.name);
    TRecordingStream target;
    TIdCRLFStream lines(target);
    for (const Step& step : c.steps) {
      const size_t writesBefore = target.writes.size();
      const int64_t sizeBefore = target.Size();
      Apply(lines, step);
      EXPECT_EQ(target.writes.size() - writesBefore, target.Size() > sizeBefore ? 1u : 0u);
    }
    const std::string plain = target.Text();
    std::string stuffed;
    for (size_t i = 0; i < plain.size(); ++i) {
      const bool lineStart = i == 0 || plain[i - 1] == '\n';
      if (lineStart && plain[i] == '.') stuffed += '.';
      stuffed += plain[i];
      // No CR without its LF, no LF without its CR.
      if (plain[i] == '\r') {
        EXPECT_TRUE(i + 1 < plain.size() && plain[i + 1] == '\n') << i;
      }
      if (plain[i] == '\n') {
        EXPECT_TRUE(i > 0 && plain[i - 1] == '\r') << i;
      }
    }
    EXPECT_EQ(stuffed, c.expected);
  }
  // A few plainly: the dots stay as they are.
  TRecordingStream target;
  TIdCRLFStream lines(target);
  lines.WriteLine(".");
  lines.Write(".a\nb\r", 5);
  lines.Write("\n.c", 3);
  lines.WriteLine("x\r");
  EXPECT_EQ(target.Text(), ".\r\n.a\r\nb\r\n.cx\r\n");
  EXPECT_EQ(lines.LineState(), lsLineStart);
}

TEST(DataStream, IsWriteOnlyAndClosedAfterItsEnd) {
  TRecordingStream target;
  TIdDataStream data(target);
  char byte = 0;
  EXPECT_EQ(data.Read(&byte, 1), 0);
  EXPECT_EQ(data.Seek(0, soBeginning), -1);
  data.WriteLine("x");
  data.Finish();
  EXPECT_THROW(data.Write("y", 1), EWriteError);
  EXPECT_THROW(data.WriteLine("y"), EWriteError);
  EXPECT_THROW(data.Finish(), EWriteError);
  EXPECT_EQ(target.Text(), "x\r\n.\r\n");
}

TEST(DataStream, ATargetsFailurePassesOnAndItsBytesAreNotOfferedAgain) {
  TRecordingStream target;
  TIdDataStream data(target);
  data.WriteLine("one");
  target.refuse = true;
  EXPECT_THROW(data.WriteLine(".two"), EWriteError);
  target.refuse = false;
  data.WriteLine("three");
  EXPECT_EQ(target.Text(), "one\r\nthree\r\n");
}

}  // namespace
