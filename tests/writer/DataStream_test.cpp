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

enum Kind { kWrite, kLine, kPrestuffed, kFinish };
struct Step {
  Kind kind;
  std::string text;
};

void Apply(TIdDataStream& data, const Step& step) {
  switch (step.kind) {
    case kWrite:
      EXPECT_EQ(data.Write(step.text.data(), static_cast<int64_t>(step.text.size())),
                static_cast<int64_t>(step.text.size()));
      break;
    case kLine: data.WriteLine(step.text); break;
    case kPrestuffed:
      data.WritePrestuffed(step.text.data(), static_cast<int64_t>(step.text.size()));
      break;
    case kFinish: data.Finish(); break;
  }
}

TEST(DataStream, FiltersTheTextIntoMailData) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string expected;
  } cases[] = {
      {"empty input", {}, ""},
      {"empty write and empty prestuffed text", {{kWrite, ""}, {kPrestuffed, ""}}, ""},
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
      {"prestuffed first line", {{kPrestuffed, "..a=\r\n.b\r\n"}}, "..a=\r\n..b\r\n"},
      {"prestuffed text after a line", {{kLine, "x"}, {kPrestuffed, ".y\r\n"}}, "x\r\n.y\r\n"},
      {"end of an open line", {{kWrite, "a"}, {kFinish, ""}}, "a\r\n.\r\n"},
      {"end right after a CR", {{kWrite, "a\r"}, {kFinish, ""}}, "a\r\n.\r\n"},
      {"end after CR LF", {{kWrite, "a\r\n"}, {kFinish, ""}}, "a\r\n.\r\n"},
  };
  for (const Case& c : cases) {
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
