// The outbox's sidecar: every envelope comes back exactly, and anything the store did not write is
// refused with a clear error rather than read as something else.

#include <gtest/gtest.h>

#include "store/QueueFile.h"
#include "store/StoreFiles.h"

namespace {

struct EnvelopeCase {
  const char* name;
  TOutboxEnvelope envelope;
  TQueueState state;
};

// Each case goes through FormatQueueFile and back through ParseQueueFile and must come back equal,
// including an empty sender and account, an empty recipient list, and bytes such as CR, LF, NUL,
// DEL and backslash that the format has to carry inside a single line.
TEST(QueueFile, EnvelopeAndStateComeBackExactly) {
  const EnvelopeCase cases[] = {
      {"to, cc and bcc all kept",
       {"ming@example.com.tw",
        {"mei@example.com.tw", "lin@example.com.tw", "boss@hidden.tw"},
        "work"},
       {3, 1800000000, 1800000900, 1800001800, "451 4.3.0 Try again later"}},
      {"null sender, no account", {"", {"postmaster@example.org"}, ""}, {}},
      {"non-ASCII addresses (UTF-8 and Big5 bytes)",
       {"王小明@例子.台灣", {"\xA4\xA4\xA4\xE5@example.tw", "δοκιμή@παράδειγμα.δοκιμή"}, "個人"},
       {1, 5, 6, 7, "550 5.1.1 <王小明@例子.台灣>: 無此使用者"}},
      {"odd bytes: line ends, NUL, DEL, backslash, escape-like text, spaces",
       {std::string("a\r\nb\0c\x7F@x", 9),
        {"x\\ny@z", "\\x41 spaced out @ host", "tab\there"},
        "acct\nfrom evil"},
       {2, 0, 0, 0, std::string("421-first line\r\n421 second\0line", 31)}},
      {"no recipient at all", {"a@b", {}, "x"}, {}},
  };
  for (const EnvelopeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = FormatQueueFile(c.envelope, c.state);
    // Filled with "stale" values so that a parser that leaves a field untouched fails the
    // comparison. An empty account or zero attempts in the text must overwrite these, not be
    // skipped.
    TOutboxEnvelope envelope{"stale", {"stale"}, "stale"};
    TQueueState state{9, 9, 9, 9, "stale"};
    ParseQueueFile(text, "id", envelope, state);
    EXPECT_EQ(envelope, c.envelope);
    EXPECT_EQ(state, c.state);
    // One record per line: a value never starts a line of its own.
    size_t lines = 0;
    // Starts after the first LF, skipping the header line. Each later line must begin with a known
    // key, so a value whose LF was written raw would surface here as a line with a foreign first
    // word.
    for (size_t start = text.find('\n') + 1; start < text.size(); ++lines) {
      const size_t end = text.find('\n', start);
      const std::string key = text.substr(start, text.find(' ', start) - start);
      EXPECT_TRUE(key == "from" || key == "to" || key == "account" || key == "attempts" ||
                  key == "first-queued" || key == "last-attempt" || key == "next-due" ||
                  key == "last-error")
          << key;
      start = end + 1;
    }
    // Seven lines are always present (from, account and the five state fields), plus one "to" line
    // per recipient. For example, the first case with three recipients gives 10 lines, and the
    // last case with none gives 7.
    EXPECT_EQ(lines, 7 + c.envelope.Recipients.size());
  }
}

// Malformed text must raise EStoreError, not yield a partly filled envelope. The message carries
// both the queue id passed in and the specific reason.
TEST(QueueFile, RefusesWhatItDidNotWrite) {
  // A valid file used as the base of the truncation case. Dropping its last three bytes leaves the
  // final line without its LF.
  const std::string good = FormatQueueFile({"a@b", {"c@d"}, "x"}, {1, 2, 3, 4, "e"});
  const struct {
    const char* name;
    std::string text;
    const char* why;
  } cases[] = {
      {"empty", "", "not a queue file"},
      {"another format", "From a@b Mon Jan 1\nfrom a@b\n", "not a queue file"},
      {"cut short in a line", good.substr(0, good.size() - 3), "cut short"},
      {"no sender line", "hongyan-queue 1\nto c@d\n", "no sender"},
      {"unknown key", "hongyan-queue 1\nfrom a@b\nbcc x@y\n", "unknown key 'bcc'"},
      {"line without value", "hongyan-queue 1\nfrom a@b\nattempts\n", "a line without a value"},
      {"bad number", "hongyan-queue 1\nfrom a@b\nattempts 3x\n", "bad number '3x'"},
      {"negative time", "hongyan-queue 1\nfrom a@b\nnext-due -5\n", "bad number '-5'"},
      {"huge attempts", "hongyan-queue 1\nfrom a@b\nattempts 99999999999\n", "bad number"},
      {"bad escape", "hongyan-queue 1\nfrom a\\q@b\n", "a bad escape"},
      {"short hex escape", "hongyan-queue 1\nfrom a\\x4\n", "a bad escape"},
      {"trailing backslash", "hongyan-queue 1\nfrom a\\\n", "a bad escape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TOutboxEnvelope envelope;
    TQueueState state;
    try {
      ParseQueueFile(c.text, "1.M2P3.host", envelope, state);
      // Reached only when the parser accepted the text. ADD_FAILURE records this and the loop goes
      // on with the next case.
      ADD_FAILURE() << "accepted";
    } catch (const EStoreError& error) {
      // Checks the shared prefix, which includes the id given to the parser, separately from the
      // case's reason. A right reason under a wrong id fails here, and the reverse fails below.
      EXPECT_NE(error.Message().find("Damaged queue file 1.M2P3.host: "), std::string::npos)
          << error.Message();
      EXPECT_NE(error.Message().find(c.why), std::string::npos) << error.Message();
    }
  }
}

}  // namespace
