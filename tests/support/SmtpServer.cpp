/*
 * Runs the helper processes of the tests and reads back what they leave behind. Spawn starts a
 * program with its standard streams on pipes. RunProcess feeds the input and drains both outputs
 * with poll until they end, then reaps the child. SmtpServer turns its options into the Python
 * server's arguments, spawns it, waits for its "READY <port>" line and keeps its stdin until the
 * destructor terminates it and removes its folder. Messages reads the outbox's .envelope and .eml
 * pairs back, and TempDir and RemoveTree handle scratch folders.
 */
#include "support/SmtpServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

// Spawns argv with pipes for stdin/stdout/stderr; answers the pid.
pid_t Spawn(const std::vector<std::string>& argv, int& in, int& out, int& err) {
  int inPipe[2], outPipe[2], errPipe[2];
  // Every pipe end is close-on-exec; the dup2 actions give the child copies on 0, 1 and 2 without
  // that flag, so no other pipe end reaches the child.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
      pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be a path to the program.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends at once, so reads on out and err see end-of-file when the
  // child exits.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  in = inPipe[1];
  out = outPipe[0];
  err = errPipe[0];
  return pid;
}

}  // namespace

// lstat keeps a symbolic link to a folder from being followed: the link is unlinked, not its
// target. Failures to remove are ignored.
void RemoveTree(const std::string& path) {
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = path + "/" + name;
      struct stat st {};
      if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        RemoveTree(child);
      } else {
        unlink(child.c_str());
      }
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}

TempDir::TempDir() {
  // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/hongyan-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() { RemoveTree(path_); }

std::string TempDir::WriteFile(const std::string& name, const std::string& data, int mode) const {
  std::string path = path_ + "/" + name;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  // open's mode is masked by the umask and ignored for an existing file; fchmod sets `mode`
  // exactly either way.
  fchmod(fd, static_cast<mode_t>(mode));
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    // A write error ends the loop quietly, so the file can be left short.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return path;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int RunProcess(const std::vector<std::string>& argv, const std::string& input, std::string& out,
               std::string& err) {
  int in = -1, outFd = -1, errFd = -1;
  const pid_t pid = Spawn(argv, in, outFd, errFd);
  out.clear();
  err.clear();
  size_t written = 0;
  // With no input the child's stdin is closed at once, so it reads end-of-file instead of waiting.
  if (input.empty()) {
    close(in);
    in = -1;
  }
  // Ignoring SIGPIPE turns a write to a child that stopped reading into an error return; the write
  // branch then closes stdin.
  signal(SIGPIPE, SIG_IGN);
  // The loop ends once both outputs are closed, even if input is still unwritten; stdin is closed
  // after it.
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (in >= 0) fds[n++] = {in, POLLOUT, 0};
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    // A failed poll, such as one interrupted by a signal, is retried; there is no timeout.
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) continue;
    for (int i = 0; i < n; ++i) {
      // revents also carries POLLHUP and POLLERR; the read then returns 0 or -1 and that stream is
      // closed.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in) {
        const ssize_t w =
            write(in, input.data() + written, std::min<size_t>(input.size() - written, 65536));
        if (w > 0) written += static_cast<size_t>(w);
        if (w <= 0 || written == input.size()) {
          close(in);
          in = -1;
        }
      } else {
        char buffer[65536];
        const ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
        std::string& sink = fds[i].fd == outFd ? out : err;
        if (r > 0) {
          sink.append(buffer, static_cast<size_t>(r));
        } else {
          close(fds[i].fd);
          (fds[i].fd == outFd ? outFd : errFd) = -1;
        }
      }
    }
  }
  if (in >= 0) close(in);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by signal 9, for instance, answers 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Sha256Of(const std::string& path) {
  std::string out, err;
  const char* script =
      "import hashlib, sys; print(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest())";
  if (RunProcess({HONGYAN_TEST_PYTHON, "-c", script, path}, "", out, err) != 0) return "";
  // The first 64 characters are the hex digest; the rest is print's newline.
  return out.substr(0, 64);
}

SmtpServer::SmtpServer(const SmtpServerOptions& options) {
  char pattern[] = "/tmp/hongyan-smtp-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  outbox_ = folder_ + "/outbox";
  // The TLS flags below are added only when tlsCert is set, and the auth-user flags only when
  // authUser is set.
  std::vector<std::string> argv = {HONGYAN_TEST_PYTHON,
                                   std::string(HONGYAN_TEST_TOOLS) + "/smtp_server.py", "--outbox",
                                   outbox_, "--exit-on-eof"};
  if (!options.authUser.empty()) {
    // The password reaches the server as a file path, so it does not appear in the argument list.
    const std::string passwordFile = folder_ + "/password";
    {
      std::ofstream out(passwordFile);
      out << options.authPassword << "\n";
    }
    argv.insert(argv.end(),
                {"--auth-user", options.authUser, "--auth-password-file", passwordFile});
    if (options.requireAuth) argv.emplace_back("--require-auth");
  }
  for (const auto& address : options.refuseRcpt)
    argv.insert(argv.end(), {"--refuse-rcpt", address});
  if (options.authPlain) argv.emplace_back("--auth-plain");
  if (!options.authToken.empty()) argv.insert(argv.end(), {"--auth-token", options.authToken});
  if (!options.tlsCert.empty()) {
    argv.insert(argv.end(), {"--tls-cert", options.tlsCert, "--tls-key", options.tlsKey});
    if (options.implicitTLS) argv.emplace_back("--implicit-tls");
    if (options.requireStartTLS) argv.emplace_back("--require-starttls");
    if (!options.refuseStartTLS.empty()) {
      argv.insert(argv.end(), {"--refuse-starttls", options.refuseStartTLS});
    }
  }

  int out = -1, err = -1;
  // stdinFd_ stays open for the server's lifetime and is closed only on failure or in the
  // destructor.
  pid_ = Spawn(argv, stdinFd_, out, err);
  // Wait for "READY <port>" (at most 20 s).
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Reading stops at the first newline, at end-of-file or error, or after 20 s; the 200 ms poll
  // lets the deadline be checked.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd fd = {out, POLLIN, 0};
    if (poll(&fd, 1, 200) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(out, buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  close(out);
  std::string errors;
  if (line.rfind("READY ", 0) != 0) {
    char buffer[4096];
    const ssize_t n = read(err, buffer, sizeof buffer);
    if (n > 0) errors.assign(buffer, static_cast<size_t>(n));
  }
  close(err);
  // A throwing constructor runs no destructor, so the process and folder are cleaned up here.
  if (line.rfind("READY ", 0) != 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    close(stdinFd_);
    RemoveTree(folder_);
    throw std::runtime_error("the SMTP server did not start: " + errors);
  }
  // For "READY 2525\n", substr(6) is "2525\n" and stoi stops at the newline, giving 2525.
  port_ = std::stoi(line.substr(6));
}

SmtpServer::~SmtpServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    close(stdinFd_);
    waitpid(pid_, nullptr, 0);
  }
  RemoveTree(folder_);
}

std::vector<ReceivedMessage> SmtpServer::Messages() const {
  std::vector<std::string> envelopes;
  if (DIR* dir = opendir(outbox_.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      // Only names longer than the 9 characters of ".envelope" that end with it count, so a file
      // named ".envelope" alone is skipped.
      if (name.size() > 9 && name.compare(name.size() - 9, 9, ".envelope") == 0)
        envelopes.push_back(name);
    }
    closedir(dir);
  }
  // Names are <stamp>-<n>: order by the counter n.
  auto counter = [](const std::string& name) {
    const size_t dash = name.rfind('-');
    // The counter is compared as a number, so "x-10" sorts after "x-9"; a name without a number
    // after its last dash makes stoi throw.
    return std::stoi(name.substr(dash + 1));
  };
  std::sort(envelopes.begin(), envelopes.end(),
            [&](const std::string& a, const std::string& b) { return counter(a) < counter(b); });
  std::vector<ReceivedMessage> messages;
  for (const auto& name : envelopes) {
    // For "1700-3.envelope" the base is outbox/1700-3, whose message is 1700-3.eml.
    const std::string base = outbox_ + "/" + name.substr(0, name.size() - 9);
    ReceivedMessage m;
    m.path = base + ".eml";
    m.data = ReadWholeFile(m.path);
    std::istringstream lines(ReadWholeFile(base + ".envelope"));
    std::string line;
    // Lines are matched by prefix; unknown lines are skipped, and a second "from" or "auth" line
    // replaces the first.
    while (std::getline(lines, line)) {
      if (line.rfind("from ", 0) == 0)
        m.mailFrom = line.substr(5);
      else if (line.rfind("to ", 0) == 0)
        m.rcptTo.push_back(line.substr(3));
      else if (line.rfind("auth ", 0) == 0)
        m.authUser = line.substr(5);
      else if (line.rfind("mechanism ", 0) == 0)
        m.mechanism = line.substr(10);
    }
    messages.push_back(std::move(m));
  }
  return messages;
}
