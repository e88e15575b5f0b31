#pragma once
// A shell command run under bounds, for what prints a secret (the password command). The command
// runs through /bin/sh -c in a process group of its own, standard input from /dev/null, standard
// output read through a pipe into memory, standard error through a pipe of ours whose bytes are
// copied to our standard error while the command runs. When the shell ends, or a limit is reached,
// the whole group is killed: a background child it left behind neither goes on running nor holds
// our standard output or error open, so that a caller reading those is never kept waiting by it.
//
// Limits: a time (from the start until the shell has ended) and a cap on the bytes of standard
// output (what comes past the cap is never read into memory).

#include <sys/types.h>

#include <cstddef>
#include <string>

struct TCommandLimits {
  int timeoutMs = 30000;
  size_t maxOutput = 65536;
};

enum class TCommandEnd {
  Ended,          // the shell ended by itself; its wait status is in `status`
  TimedOut,       // the time ran out first: the group was killed
  TooMuchOutput,  // it printed more than the cap: the group was killed
  NotStarted,     // no shell could be started
};

struct TCommandResult {
  TCommandEnd end = TCommandEnd::NotStarted;
  int status = 0;  // the wait status when `end` is Ended
};

// Runs `command` and appends its standard output to `output`, with AppendSecret (the caller wipes
// it). Only one command runs at a time in a process.
TCommandResult RunBoundedCommand(const std::string& command, const TCommandLimits& limits,
                                 std::string& output);

// Kills the process group of the command that runs now, if any, and answers whether there was
// one. Safe to call from another thread while RunBoundedCommand waits (the run limit's watch
// calls it before it ends the process).
bool KillRunningCommand() noexcept;
