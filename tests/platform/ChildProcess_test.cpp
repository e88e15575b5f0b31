/*
 * Checks RunBoundedCommand against a table of shell commands that end by themselves, hang, close
 * their output, or print without end, and checks RunPasswordCommand against its time and output
 * limits. Each run must report how it ended and keep no more than the output cap in memory. It
 * must also leave no process of the command's group alive, which the test finds through the
 * shell's $$ written to a file. KillRunningCommand must find nothing left to kill after each run.
 * A password command's error must name the limit it passed and never quote what the command
 * printed.
 */
#include "platform/ChildProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Settings.h"
#include "support/ProcessGroup.h"
#include "support/SmtpServer.h"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

// Every command writes its group (its shell's $$) into a file first, so that the test can look for
// what is left of it.
TEST(ChildProcess, EveryWayACommandEndsLeavesNothingOfItsGroupRunning) {
  // The cap rows show the output limit is inclusive: 1000 bytes end normally, 1001 end as
  // TooMuchOutput. The background-child rows still end once the shell does, even though a child
  // keeps standard output or standard error open.
  const struct {
    const char* name;
    std::string command;
    TCommandEnd end;
    size_t printed;  // the bytes read when it ended by itself
  } rows[] = {
      {"ends", "printf abc", TCommandEnd::Ended, 3},
      {"a background child holds standard output", "sleep 100 & printf abc", TCommandEnd::Ended, 3},
      {"... standard error", "(sleep 100 >&2 &); printf abc", TCommandEnd::Ended, 3},
      {"hangs", "sleep 100", TCommandEnd::TimedOut, 0},
      {"closes its output and hangs", "exec >&- 2>&-; sleep 100", TCommandEnd::TimedOut, 0},
      {"prints for ever", "yes", TCommandEnd::TooMuchOutput, 0},
      {"prints the cap exactly", "head -c 1000 /dev/zero", TCommandEnd::Ended, 1000},
      {"prints one byte more", "head -c 1001 /dev/zero", TCommandEnd::TooMuchOutput, 0},
  };
  TempDir dir;
  const std::string groupFile = dir.Path() + "/group";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string output;
    // Each row's shell rewrites the group file before running its command, so the pid read back
    // belongs to this row and not to the one before it.
    const std::string command = "echo $$ > " + groupFile + "; " + row.command;
    // The second limit is the output cap the rows exercise, 1000 bytes; the first is the time that
    // the hanging rows run into.
    const TCommandResult result = RunBoundedCommand(command, TCommandLimits{500, 1000}, output);
    EXPECT_EQ(result.end, row.end);
    EXPECT_LE(output.size(), 1000u);  // never more than the cap in memory
    pid_t group = 0;
    // If the file cannot be read, group stays 0 and the ASSERT below ends the test instead of
    // probing process group 0.
    std::ifstream(groupFile) >> group;
    ASSERT_GT(group, 0);
    if (row.end == TCommandEnd::Ended) {
      EXPECT_EQ(output.size(), row.printed);
      // Only runs that ended by themselves have a status to check; runs that hit a limit are
      // stopped, so their status is not expected to be a clean exit.
      EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0);
    }
    EXPECT_TRUE(ProcessGroupGone(group)) << "process group " << group << " still running";
    EXPECT_FALSE(KillRunningCommand());  // nothing runs once it has answered
  }
}

TEST(ChildProcess, APasswordCommandPastALimitSaysWhichOne) {
  const struct {
    const char* command;
    const char* says;
  } rows[] = {
      {"echo hunter$((1+1)); sleep 100", "did not end within 1 s (PasswordCommandTimeout)"},
      {"echo hunter$((1+1)); yes", "printed more than 65536 bytes"},
  };
  for (const auto& row : rows) {
    // The command prints hunter$((1+1)), so the printed word never appears in the command text
    // that the message quotes. The 1 passed here is the time limit that the first row's message
    // reports.
    EXPECT_THAT([&] { RunPasswordCommand(row.command, 1); },
                ThrowsMessage<Exception>(AllOf(StartsWith("The password command \""),
                                               HasSubstr(row.says), Not(HasSubstr("hunter2")))))
        << row.command;
  }
}

}  // namespace
