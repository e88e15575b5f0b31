// hongyan-send where its own input and its secrets go wrong: a body that cannot be read, a password
// command that hangs, leaves a child behind or prints without end, a crash while a password is in
// memory, a sendmail message whose header names are written in the obsolete form, and one with a
// line too long for the memory allowed. Each row ends in a clear error or a whole message, never
// in a false success, and leaves nothing running. The servers are the aiosmtpd server and the
// scripted peer, on loopback.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ProcessGroup.h"
#include "support/ScriptedPeer.h"
#include "support/SmtpServer.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string Program() { return std::string(HONGYAN_BINARY_DIR) + "/hongyan-send"; }

// How the child starts: what its standard input is, its limits, its working folder.
struct ChildSetup {
  int input = -1;               // made its standard input; -1: standard input closed
  rlim_t addressSpace = 0;      // RLIMIT_AS when above 0
  bool allowCoreDumps = false;  // the core file size limit raised as far as it goes
  std::string folder;           // its working folder, when given
};

// How a child ended.
struct Outcome {
  bool inTime = false;  // it ended, and its output closed, within the test's bound
  int status = -1;      // its exit status, or 128 + the signal that ended it
  bool coreDumped = false;
  long maxRssKiB = 0;
  std::string output;  // standard output and error, as they came
};

// Starts `argv` with standard output and error into one pipe, whose reading end is `output`.
// Only async-signal-safe calls between fork and exec: the test may run threads.
pid_t Start(const std::vector<std::string>& argv, const ChildSetup& setup, int& output) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  const rlimit space{setup.addressSpace, setup.addressSpace};
  rlimit core{};
  ::getrlimit(RLIMIT_CORE, &core);
  core.rlim_cur = core.rlim_max;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (setup.input >= 0) {
      ::dup2(setup.input, 0);
    } else {
      ::close(0);
    }
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    if (setup.addressSpace > 0) ::setrlimit(RLIMIT_AS, &space);
    if (setup.allowCoreDumps) ::setrlimit(RLIMIT_CORE, &core);
    if (!setup.folder.empty() && ::chdir(setup.folder.c_str()) != 0) ::_exit(126);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  output = pipeFds[0];
  return pid;
}

// Collects the child's output until it closes, at most `boundSeconds`; past that the child is
// killed and the outcome is not in time.
Outcome Finish(pid_t pid, int output, int boundSeconds) {
  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fd{output, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) == 0) break;
    char buffer[4096];
    const ssize_t n = ::read(output, buffer, sizeof buffer);
    if (n > 0) outcome.output.append(buffer, static_cast<size_t>(n));
    if (n == 0) {
      outcome.inTime = true;
      break;
    }
  }
  ::close(output);
  if (!outcome.inTime) ::kill(pid, SIGKILL);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.coreDumped = WIFSIGNALED(status) && WCOREDUMP(status);
  outcome.maxRssKiB = usage.ru_maxrss;
  return outcome;
}

// Writes `text` into `fd` and closes it, on a thread, so that a reader that stops early (or a
// pipe smaller than the text) holds no one up.
std::thread Feed(int fd, std::string text) {
  return std::thread([fd, text = std::move(text)] {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  });
}

// Runs hongyan-send with `argv` after the program's name, `body` on standard input.
Outcome RunWithBody(const std::vector<std::string>& args, std::string body, ChildSetup setup = {},
                    int boundSeconds = 60) {
  ::signal(SIGPIPE, SIG_IGN);
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return {};
  setup.input = input[0];
  std::vector<std::string> argv = {Program()};
  argv.insert(argv.end(), args.begin(), args.end());
  int output = -1;
  const pid_t pid = Start(argv, setup, output);
  ::close(input[0]);
  std::thread feeder = Feed(input[1], std::move(body));
  Outcome outcome = Finish(pid, output, boundSeconds);
  feeder.join();
  return outcome;
}

class InputAndSecretsTest : public ::testing::Test {
 protected:
  std::vector<std::string> ServerArgs(int port) const {
    return {"--settings",         settings_,   "--host", "127.0.0.1", "--port",
            std::to_string(port), "--timeout", "20000"};
  }

  TempDir dir_;
  const std::string settings_ =
      dir_.WriteFile("hongyan.ini", "[Connection]\nPasswordCommandTimeout=2\n", 0600);
};

TEST_F(InputAndSecretsTest, ABodyThatCannotBeReadIsAnErrorBeforeConnecting) {
  const std::string folder = dir_.Path() + "/folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string file = dir_.WriteFile("body.txt", "text that is never read\n");
  const struct {
    const char* name;
    int input;  // standard input as the row gives it
    const char* error;
  } rows[] = {
      {"closed", -1, "it is closed"},
      {"a folder", ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), "directory"},
      {"open for writing only", ::open(file.c_str(), O_WRONLY | O_CLOEXEC), "Cannot read"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer peer;  // nothing to play: the run must not get as far as the server
    peer.Start();
    std::vector<std::string> argv = {Program(), "--from", "mei@example.com", "--to",
                                     "bo@example.com"};
    const std::vector<std::string> server = ServerArgs(peer.Port());
    argv.insert(argv.end(), server.begin(), server.end());
    int output = -1;
    ChildSetup setup;
    setup.input = row.input;
    const pid_t pid = Start(argv, setup, output);
    const Outcome run = Finish(pid, output, 60);
    if (row.input >= 0) ::close(row.input);
    EXPECT_TRUE(run.inTime);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_THAT(run.output, HasSubstr("Cannot read the body from standard input"));
    EXPECT_THAT(run.output, HasSubstr(row.error));
    EXPECT_EQ(peer.Received(), "");
  }
}

TEST_F(InputAndSecretsTest, AnEmptyBodyIsSentOnlyForAnInputThatWasEmpty) {
  SmtpServer server;
  std::vector<std::string> args = {"--from", "mei@example.com", "--to", "bo@example.com"};
  const std::vector<std::string> serverArgs = ServerArgs(server.Port());
  args.insert(args.end(), serverArgs.begin(), serverArgs.end());
  const Outcome run = RunWithBody(args, "");
  EXPECT_EQ(run.status, 0) << run.output;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  // The header block, its empty line, and no body.
  EXPECT_EQ(messages[0].data.substr(messages[0].data.find("\r\n\r\n")), "\r\n\r\n");
}

// Each password command writes its process group's number into a file first, so that the test can
// look for what is left of it.
TEST_F(InputAndSecretsTest, APasswordCommandIsBoundedAndLeavesNothingRunning) {
  SmtpServerOptions options;
  options.authUser = "mei";
  options.authPassword = "secret";
  SmtpServer server(options);
  const std::string groupFile = dir_.Path() + "/group";
  const std::string recordGroup = "echo $$ > " + groupFile + "; ";
  const struct {
    const char* name;
    std::string command;
    std::vector<std::string> more;  // further options
    int status;
    std::string error;  // empty: sent
  } rows[] = {
      {"hangs", "sleep 100", {}, 1, "did not end within 2 s (PasswordCommandTimeout)"},
      {"hangs past --max-time",
       "sleep 100",
       {"--max-time", "0.5"},
       1,
       "longer than --max-time (500 ms) and was stopped, the password command with it"},
      {"leaves a background child", "sleep 100 & echo secret", {}, 0, ""},
      {"leaves a child holding standard error", "(sleep 100 >&2 &); echo secret", {}, 0, ""},
      {"prints for ever", "yes", {}, 1, "printed more than 65536 bytes and was stopped"},
      {"prints 100 MiB", "head -c 104857600 /dev/zero", {}, 1, "printed more than 65536 bytes"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::remove(groupFile.c_str());
    std::vector<std::string> args = {"--from",
                                     "mei@example.com",
                                     "--to",
                                     "bo@example.com",
                                     "--user",
                                     "mei",
                                     "--password-command",
                                     recordGroup + row.command};
    const std::vector<std::string> serverArgs = ServerArgs(server.Port());
    args.insert(args.end(), serverArgs.begin(), serverArgs.end());
    args.insert(args.end(), row.more.begin(), row.more.end());
    const Outcome run = RunWithBody(args, "hi\n");
    EXPECT_TRUE(run.inTime) << "standard output or error held open past the bound";
    EXPECT_EQ(run.status, row.status) << run.output;
    if (!row.error.empty()) {
      EXPECT_THAT(run.output, HasSubstr(row.error));
    }
    EXPECT_LT(run.maxRssKiB, 64 * 1024);
    pid_t group = 0;
    std::ifstream(groupFile) >> group;
    ASSERT_GT(group, 0);
    EXPECT_TRUE(ProcessGroupGone(group)) << "process group " << group << " still running";
  }
  EXPECT_EQ(server.Messages().size(), 2u);  // the two whose command printed the password
}

// The first line of /proc/<pid>/limits that begins with `name`, its two values.
std::string LimitOf(pid_t pid, const std::string& name) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind(name, 0) != 0) continue;
    std::istringstream values(line.substr(name.size()));
    std::string soft, hard;
    values >> soft >> hard;
    return soft + " " + hard;
  }
  return "";
}

// Whether the process waits in a read of its standard input.
bool ReadsStandardInput(pid_t pid) {
  std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fd;
  syscall >> number >> fd;
  return number == SYS_read && fd == "0x0";
}

TEST_F(InputAndSecretsTest, NoCoreDumpWhileTheBodyIsReadWithThePasswordInMemory) {
  const std::string settings = dir_.WriteFile(
      "private.ini", "[Connection]\nLoginUser=mei\nLoginPassword=Zr9-never-in-a-core\n", 0600);
  const std::string folder = dir_.Path() + "/cwd";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  int output = -1;
  // The test raises the core file limit for the child, so that only the program's own start-up
  // can keep a core file from being written.
  ChildSetup setup;
  setup.input = input[0];
  setup.allowCoreDumps = true;
  setup.folder = folder;
  const pid_t pid = Start({Program(), "--settings", settings, "--host", "127.0.0.1", "--from",
                           "mei@example.com", "--to", "bo@example.com"},
                          setup, output);
  ::close(input[0]);
  ASSERT_EQ(::write(input[1], "a body being read", 17), 17);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ReadsStandardInput(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ReadsStandardInput(pid));
  EXPECT_EQ(LimitOf(pid, "Max core file size"), "0 0");
  ::kill(pid, SIGABRT);
  const Outcome run = Finish(pid, output, 60);
  ::close(input[1]);
  EXPECT_EQ(run.status, 128 + SIGABRT) << run.output;
  EXPECT_FALSE(run.coreDumped);
  DIR* files = ::opendir(folder.c_str());
  ASSERT_NE(files, nullptr);
  while (dirent* entry = ::readdir(files)) {
    EXPECT_THAT(std::string(entry->d_name), Not(HasSubstr("core")));
  }
  ::closedir(files);
}

// Every LF of `text` as CR LF: how a message with LF line ends reaches the server.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST_F(InputAndSecretsTest, SendmailHeaderNamesMatchInAnyCaseWithBlanksBeforeTheColon) {
  SmtpServer server;
  const std::string head = "From: mei@example.com\nSubject: s\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string fields;  // after `head`
    std::string kept;    // the fields that go out
    std::vector<std::string> recipients;
  } rows[] = {
      {"Bcc with a blank before the colon",
       {"-t"},
       "To: bo@example.com\nBcc : hidden@example.com\n",
       "To: bo@example.com\n",
       {"bo@example.com", "hidden@example.com"}},
      {"... and without -t",
       {"bo@example.com"},
       "To: bo@example.com\nBcc : hidden@example.com\n",
       "To: bo@example.com\n",
       {"bo@example.com"}},
      {"BCC, a tab, folded",
       {"-t"},
       "To : bo@example.com\nBCC\t:hidden@example.com,\n second@example.com\n",
       "To : bo@example.com\n",
       {"bo@example.com", "hidden@example.com", "second@example.com"}},
      {"recipient fields in any case, blanks before the colon",
       {"-t"},
       "tO  : bo@example.com\ncc\t: al@example.com\n",
       "tO  : bo@example.com\ncc\t: al@example.com\n",
       {"bo@example.com", "al@example.com"}},
      {"a message passed on goes to its Resent- recipients; Resent-Bcc removed",
       {"-t"},
       "To: first@example.com\nResent-To : bo@example.com\nresent-bcc : hidden@example.com\n",
       "To: first@example.com\nResent-To : bo@example.com\n",
       {"bo@example.com", "hidden@example.com"}},
      {"Resent-Bcc removed without -t",
       {"bo@example.com"},
       "To: bo@example.com\nResent-Bcc: hidden@example.com\n",
       "To: bo@example.com\n",
       {"bo@example.com"}},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = ServerArgs(server.Port());
    args.insert(args.end(), row.args.begin(), row.args.end());
    const Outcome run = RunWithBody(args, head + row.fields + "\nbody\n");
    EXPECT_EQ(run.status, 0) << row.name << ": " << run.output;
  }
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), std::size(rows));
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(messages[i].data, WithCrLf(head + rows[i].kept + "\nbody\n"));
    EXPECT_THAT(messages[i].data, Not(HasSubstr("hidden")));
    EXPECT_EQ(messages[i].rcptTo, rows[i].recipients);
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_F(InputAndSecretsTest, SendmailNeverSendsAMessageCutAtALineTooLongForTheMemory) {
  // A sanitizer reserves more address space than any limit here allows.
  if (kSanitized) GTEST_SKIP() << "an address space limit cannot be set under a sanitizer";
  SmtpServer server;
  std::string message = "From: mei@example.com\nTo: bo@example.com\nSubject: s\n\nbefore\n";
  message.append(size_t{256} << 20, 'x');
  message.append("\nafter\n");
  std::vector<std::string> args = ServerArgs(server.Port());
  args.emplace_back("-t");
  ChildSetup limited;
  limited.addressSpace = 160 << 20;
  const Outcome run = RunWithBody(args, std::move(message), limited);
  EXPECT_TRUE(run.inTime);
  EXPECT_EQ(run.status, 75) << run.output;
  EXPECT_THAT(run.output, HasSubstr("nothing was sent"));
  EXPECT_TRUE(server.Messages().empty());
}

}  // namespace
