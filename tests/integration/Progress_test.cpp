// hongyan-send's progress bar on standard error: drawn when asked (or on a terminal), redrawn in
// place as the message text goes, ended at 100% with a line break; absent when refused.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/ScriptedPeer.h"
#include "support/SmtpScripts.h"
#include "support/SmtpServer.h"

namespace {

// Exit status and standard error of one hongyan-send run; status stays -1 unless RunProcess sets
// it, and standard output is not kept because these tests judge only the bar.
struct TSendRun {
  int status = -1;
  std::string err;
};

class ProgressTest : public ::testing::Test {
 protected:
  // Delegates to the port overload, so one code path serves both the real SmtpServer and a
  // ScriptedPeer that only has a port.
  TSendRun Send(const SmtpServer& server, const std::vector<std::string>& extra) {
    return Send(server.Port(), extra);
  }
  // Fixed options first (private settings, loopback host, the 3 MiB attachment), then the case's
  // own options appended; the message body "body\n" goes in on standard input.
  TSendRun Send(int port, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {std::string(HONGYAN_BINARY_DIR) + "/hongyan-send",
                                     "--settings",
                                     settings_,
                                     "--host",
                                     "127.0.0.1",
                                     "--port",
                                     std::to_string(port),
                                     "--timeout",
                                     "20000",
                                     "--from",
                                     "mei@example.com",
                                     "--to",
                                     "bo@example.com",
                                     "--attach",
                                     attachment_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    TSendRun run;
    std::string out;
    run.status = RunProcess(argv, "body\n", out, run.err);
    return run;
  }

  TempDir dir_;
  const std::string settings_ = dir_.WriteFile("hongyan.ini", "[Connection]\n");
  // 3 << 20 is 3,145,728 bytes of 0x7f, so the message text is long enough for the bar to be
  // redrawn several times; the first test needs at least three redraws.
  const std::string attachment_ = dir_.WriteFile("big.bin", std::string(3 << 20, '\x7f'));
};

// The shares the bar showed, in order, from its "\r"-separated redraws.
std::vector<double> Shares(const std::string& bar, size_t width) {
  std::vector<double> shares;
  size_t at = 0;
  // Each "\r" starts a redraw: the next `width` characters must end in '%', and the share is the
  // six characters before that. For width 49 and " 100.0%", substr(42, 6) is " 100.0", which gives
  // 100.0.
  while ((at = bar.find('\r', at)) != std::string::npos) {
    ++at;
    const std::string line = bar.substr(at, width);
    EXPECT_EQ(line.size(), width) << line;
    EXPECT_EQ(line.back(), '%') << line;
    shares.push_back(std::stod(line.substr(width - 7, 6)));
  }
  return shares;
}

TEST_F(ProgressTest, ABarAskedForGoesUpToAHundredAndEndsItsLine) {
  // The sender is run with COLUMNS=50, and its redraws are then read as 49 characters wide.
  ASSERT_EQ(::setenv("COLUMNS", "50", 1), 0);  // inherited by the sender
  SmtpServer server;
  const TSendRun run = Send(server, {"--progress"});
  ::unsetenv("COLUMNS");
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(server.Messages().size(), 1u);
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.back(), '\n');
  // Every redraw is checked for full width and a trailing '%'; the shares must never go down.
  const std::vector<double> shares = Shares(run.err, 49);
  ASSERT_GE(shares.size(), 3u) << run.err.substr(0, 200);
  for (size_t i = 1; i < shares.size(); ++i) EXPECT_LE(shares[i - 1], shares[i]);
  // The redraw before the last one is below 100, so the bar reaches 100% only at its final redraw.
  EXPECT_LT(shares[shares.size() - 2], 100.0);
  EXPECT_EQ(shares.back(), 100.0);
  // That final redraw is "\r", 42 '#', " 100.0%" and the line break: 1 + 42 + 7 + 1 = 51
  // characters, 49 of them the bar's width.
  EXPECT_EQ(run.err.substr(run.err.size() - 51), "\r" + std::string(42, '#') + " 100.0%\n");
}

TEST_F(ProgressTest, NoBarWhenRefusedOrWhenStandardErrorIsNoTerminal) {
  // Without any option standard error is a pipe, so no bar is drawn; a later --no-progress also
  // overrides an earlier --progress.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--no-progress"},
        std::vector<std::string>{"--progress", "--no-progress"}}) {
    SmtpServer server;
    const TSendRun run = Send(server, extra);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(server.Messages().size(), 1u);
  }
}

TEST_F(ProgressTest, ASendThatFailsInsideTheTextEndsTheBarsLineBeforeTheError) {
  ScriptedPeer peer;
  // The peer greets, answers every command up to the message text, then resets the connection
  // partway through it, so the send fails while the bar is showing.
  peer.Play(Introduced()).Play(UpToTheText()).Reset();  // gone in the middle of the text
  peer.Start();
  const TSendRun run = Send(peer.Port(), {"--progress"});
  EXPECT_EQ(run.status, 1) << run.err;
  const size_t error = run.err.find("hongyan-send: ");
  ASSERT_NE(error, std::string::npos) << run.err;
  // The error must not be at offset 0: some bar was drawn before it, and the character just before
  // "hongyan-send: " must be the line break that ends the bar.
  ASSERT_GT(error, 0u) << "a bar was drawn first";
  EXPECT_EQ(run.err[error - 1], '\n');
  // The bar never reached 100% because the text was cut off.
  EXPECT_EQ(run.err.find("100.0%"), std::string::npos) << run.err;
}

}  // namespace
