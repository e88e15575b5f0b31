#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string_view>

#include "platform/Secrets.h"

extern char** environ;

namespace {

// The process group of the command that runs now; 0 when none runs.
std::atomic<pid_t> runningGroup{0};

// The most of the command's standard error that is copied to ours; the rest is read and dropped.
constexpr size_t kMaxForwardedErrors = 65536;

// The pipes and process of one run; every descriptor is closed and the process reaped on every
// path.
struct Run {
  pid_t pid = -1;
  int out = -1;    // the command's standard output, read end
  int err = -1;    // the command's standard error, read end
  int pidfd = -1;  // readable when the shell has ended; -1 where the kernel has none
  bool exited = false;
  size_t forwarded = 0;

  Run() = default;
  ~Run() {
    for (int fd : {out, err, pidfd}) {
      if (fd >= 0) ::close(fd);
    }
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  Run(Run&&) = delete;
  Run& operator=(Run&&) = delete;
};

bool MakePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  return true;
}

// Starts /bin/sh -c `command` in a group of its own, with standard output and error into the two
// pipes `out` and `err` (their writing ends are closed here).
pid_t Spawn(const std::string& command, const int out[2], const int err[2]) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  const int started =
      posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  return started == 0 ? pid : -1;
}

// Whether the shell has ended, without reaping it: its process id (and so its group's) stays taken
// until the group has been killed.
bool HasEnded(Run& run) {
  if (!run.exited) {
    siginfo_t info{};
    run.exited =
        ::waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == run.pid;
  }
  return run.exited;
}

// Reads what standard output holds now into `output`; false when that would pass the cap. The
// descriptor is closed at its end.
bool DrainOutput(Run& run, size_t cap, std::string& output) {
  char buffer[4096];
  bool withinCap = true;
  while (run.out >= 0) {
    const size_t room = cap - std::min(cap, output.size());
    const ssize_t n = ::read(run.out, buffer, std::min(sizeof buffer, room + 1));
    if (n > 0 && static_cast<size_t>(n) > room) {
      withinCap = false;
      break;
    }
    if (n > 0) {
      AppendSecret(output, std::string_view(buffer, static_cast<size_t>(n)));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      ::close(run.out);
      run.out = -1;
    } else if (errno == EAGAIN) {
      break;
    }
  }
  explicit_bzero(buffer, sizeof buffer);
  return withinCap;
}

// Copies what standard error holds now to ours, up to a bound; the descriptor is closed at its
// end.
void DrainErrors(Run& run) {
  char buffer[4096];
  while (run.err >= 0) {
    const ssize_t n = ::read(run.err, buffer, sizeof buffer);
    if (n > 0) {
      const size_t shown = std::min(static_cast<size_t>(n), kMaxForwardedErrors - run.forwarded);
      if (shown > 0) (void)!::write(STDERR_FILENO, buffer, shown);
      run.forwarded += shown;
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      ::close(run.err);
      run.err = -1;
    } else if (errno == EAGAIN) {
      break;
    }
  }
}

// Waits until a pipe has bytes, the shell ends, or `deadline`; at most a short slice where the
// kernel gives no descriptor for the shell's end.
void WaitForChange(const Run& run, std::chrono::steady_clock::time_point deadline) {
  pollfd fds[3];
  nfds_t n = 0;
  for (int fd : {run.out, run.err, run.pidfd}) {
    if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  const long long slice = run.pidfd >= 0 ? left : std::min<long long>(left, 20);
  ::poll(fds, n, static_cast<int>(std::max<long long>(slice, 0)));
}

// Reads the output until the shell ends or a limit is reached.
TCommandEnd Follow(Run& run, const TCommandLimits& limits, std::string& output) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.timeoutMs);
  for (;;) {
    if (!DrainOutput(run, limits.maxOutput, output)) return TCommandEnd::TooMuchOutput;
    DrainErrors(run);
    if (HasEnded(run)) return TCommandEnd::Ended;
    if (std::chrono::steady_clock::now() >= deadline) return TCommandEnd::TimedOut;
    WaitForChange(run, deadline);
  }
}

// Kills the whole group, then reaps the shell; answers its wait status.
int KillAndReap(Run& run) {
  runningGroup.store(0);
  ::kill(-run.pid, SIGKILL);
  int status = 0;
  while (::waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

TCommandResult RunBoundedCommand(const std::string& command, const TCommandLimits& limits,
                                 std::string& output) {
  int out[2];
  int err[2];
  if (!MakePipe(out)) return {};
  if (!MakePipe(err)) {
    ::close(out[0]);
    ::close(out[1]);
    return {};
  }
  Run run;
  run.out = out[0];
  run.err = err[0];
  run.pid = Spawn(command, out, err);
  if (run.pid < 0) return {};
  runningGroup.store(run.pid);
  run.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, run.pid, 0));
  TCommandResult result;
  result.end = Follow(run, limits, output);
  // What the shell wrote before it ended is in the pipe already: taken without waiting, once no
  // one in the group can write any more.
  result.status = KillAndReap(run);
  if (result.end == TCommandEnd::Ended && !DrainOutput(run, limits.maxOutput, output)) {
    result.end = TCommandEnd::TooMuchOutput;
  }
  DrainErrors(run);
  return result;
}

bool KillRunningCommand() noexcept {
  const pid_t group = runningGroup.exchange(0);
  if (group <= 0) return false;
  ::kill(-group, SIGKILL);
  return true;
}
