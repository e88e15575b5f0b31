// The send log: the line's fields and escapes, where the file goes, and whole lines when several
// processes append at once.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "StoreFixture.h"
#include "store/SendLog.h"
#include "support/ScopedTZ.h"

namespace {

// A fully filled entry. Tests change single fields of a copy, so each expectation isolates the
// formatting of one field.
TSendLogEntry SampleEntry() {
  TSendLogEntry entry;
  entry.Time = 1'800'000'000;  // 2027-01-15 08:00:00 UTC
  entry.MessageId = "<20270115.1@example.com.tw>";
  entry.Sender = "ming@example.com.tw";
  entry.Recipients = {"mei@example.com.tw", "boss@hidden.tw"};
  entry.Size = 1234;
  entry.Server = "127.0.0.1:2525";
  entry.Tls = true;
  entry.Result = "sent";
  entry.Reply = "250 2.0.0 Ok: queued as 4A7";
  return entry;
}

// The time is written in the process's local zone with its numeric offset. CST-8 is eight hours
// east of UTC, so the sample's 08:00 UTC becomes 16:00:00+0800. Fields come in a fixed order, tls
// is written as yes or no, and the reply is quoted because it contains spaces.
TEST(SendLogLine, FieldsInOrderWithLocalTimeAndOffset) {
  const ScopedTZ tz("CST-8");
  EXPECT_EQ(FormatSendLogLine(SampleEntry()),
            "2027-01-15T16:00:00+0800 msgid=<20270115.1@example.com.tw> from=ming@example.com.tw "
            "to=mei@example.com.tw,boss@hidden.tw size=1234 server=127.0.0.1:2525 tls=yes "
            "result=sent reply=\"250 2.0.0 Ok: queued as 4A7\"\n");
}

TEST(SendLogLine, EveryValueStaysOnOneLineEscaped) {
  const ScopedTZ tz("UTC0");
  const struct {
    const char* name;
    std::string reply;
    std::string written;
  } cases[] = {
      {"multi-line reply", "421-mx.example busy\r\n421 try later",
       R"("421-mx.example busy\r\n421 try later")"},
      {"bare LF and tab", "550\n5.7.1\tno", "550\\n5.7.1\\tno"},
      {"ESC and NUL", std::string("x\x1B[2Jy\0z", 8), "x\\x1B[2Jy\\x00z"},
      {"DEL", "a\x7F", "a\\x7F"},
      {"quotes and backslash", R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
      {"empty reply", "", "\"\""},
      {"non-ASCII kept", "550 無此使用者", "\"550 無此使用者\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSendLogEntry entry = SampleEntry();
    entry.Reply = c.reply;
    const std::string line = FormatSendLogLine(entry);
    // The only LF must be the terminating one and no CR may appear at all, so no reply text can
    // split a log line in two.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    // The reply is the last field, so comparing the tail checks its escaping exactly. The cases
    // show that values with spaces, quotes or nothing at all are quoted, while "bare LF and tab"
    // stays unquoted once its control bytes are escaped.
    const std::string tail = " reply=" + c.written + "\n";
    // Guards the substr below: a line shorter than the tail would make the start position wrap and
    // substr throw.
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  }
  // Other fields are escaped and quoted the same way.
  TSendLogEntry odd = SampleEntry();
  odd.Sender = "";
  odd.MessageId = "<a b@c>";
  // Written raw, the LF would start a new line beginning with a forged "to=" field. Escaped as \n,
  // it stays inside the single to= value.
  odd.Recipients = {"x@y\nto=forged@z"};
  odd.Tls = false;
  odd.Result = "deferred";
  const std::string line = FormatSendLogLine(odd);
  // The space inside the message id forces quotes, and the empty sender is written as "" so the
  // field never appears blank.
  EXPECT_NE(line.find(" msgid=\"<a b@c>\" from=\"\" to=x@y\\nto=forged@z "), std::string::npos)
      << line;
  EXPECT_NE(line.find(" tls=no result=deferred "), std::string::npos) << line;
}

// The default path comes from XDG_STATE_HOME when it is absolute, and otherwise from
// HOME/.local/state. The fixture has already pointed XDG_STATE_HOME at dir_/state.
TEST_F(StoreTest, TheLogGoesUnderXdgStateHomeAsOneLinePerAttempt) {
  EXPECT_EQ(DefaultSendLogPath(), dir_ + "/state/hongyan/hongyan.log");
  Keep("HOME", dir_ + "/home");
  Keep("XDG_STATE_HOME", "state");  // not absolute: ignored
  EXPECT_EQ(DefaultSendLogPath(), dir_ + "/home/.local/state/hongyan/hongyan.log");

  const TSendLogOptions options{dir_ + "/state/hongyan/hongyan.log", false};
  TSendLogEntry entry = SampleEntry();
  WriteSendLog(options, entry);
  entry.Result = "deferred";
  entry.Reply = "451 4.7.1 Greylisted";
  WriteSendLog(options, entry);
  // Two writes give two lines in call order: the log is appended to, never rewritten.
  EXPECT_EQ(ReadStoreFile(options.Path),
            FormatSendLogLine(SampleEntry()) + FormatSendLogLine(entry));
  // The log and its folder are created owner-only, 0600 for the file and 0700 for the folder.
  EXPECT_EQ(Mode(options.Path), 0600);
  EXPECT_EQ(Mode(dir_ + "/state/hongyan"), 0700);

  WriteSendLog(TSendLogOptions{"", false}, entry);  // Log=off writes no file anywhere
  // The empty path created nothing, so the folder still holds only the one log.
  EXPECT_EQ(ListStoreDir(dir_ + "/state/hongyan"), std::vector<std::string>{"hongyan.log"});
  // A path below an existing regular file cannot be opened, and the failure comes back as
  // EStoreError rather than being dropped.
  EXPECT_THROW(WriteSendLog(TSendLogOptions{dir_ + "/state/hongyan/hongyan.log/x", false}, entry),
               EStoreError);
}

// Four processes append 200 lines each at once: every line arrives whole.
TEST_F(StoreTest, LinesOfProcessesWritingAtOnceDoNotMix) {
  const std::string path = dir_ + "/state/hongyan/hongyan.log";
  constexpr int kWriters = 4;
  constexpr int kLines = 200;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child writes its lines and leaves with _exit, so it runs no atexit handlers or test
    // teardown and does not flush the parent's copied stdio buffers.
    if (pid == 0) {
      TSendLogEntry entry = SampleEntry();
      entry.Reply = std::string(300, static_cast<char>('a' + w));  // longer than a pipe's atom
      for (int i = 0; i < kLines; ++i) {
        entry.MessageId = "<" + std::to_string(w) + "." + std::to_string(i) + "@x>";
        WriteSendLog(TSendLogOptions{path, false}, entry);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    // Each child must have exited normally with status 0, so a crash or signal in any writer fails
    // the test.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Rebuilt in the parent from the same fields, so every expected line is known byte for byte.
  // Distinct message ids make all 800 lines distinct.
  std::set<std::string> expected;
  for (int w = 0; w < kWriters; ++w) {
    TSendLogEntry entry = SampleEntry();
    entry.Reply = std::string(300, static_cast<char>('a' + w));
    for (int i = 0; i < kLines; ++i) {
      entry.MessageId = "<" + std::to_string(w) + "." + std::to_string(i) + "@x>";
      expected.insert(FormatSendLogLine(entry));
    }
  }
  const std::string log = ReadStoreFile(path);
  std::set<std::string> seen;
  for (size_t start = 0; start < log.size();) {
    const size_t end = log.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    // Each line in the file must equal one that a writer formatted. A torn or interleaved line
    // would match none of them.
    EXPECT_TRUE(expected.count(log.substr(start, end - start + 1))) << start;
    seen.insert(log.substr(start, end - start + 1));
    start = end + 1;
  }
  // Comparing with the full set means every expected line was seen, so no append was lost.
  EXPECT_EQ(seen, expected);
}

}  // namespace
