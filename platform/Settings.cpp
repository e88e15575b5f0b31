#include "platform/Settings.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/Exceptions.h"
#include "platform/Secrets.h"
#include "platform/Streams.h"
#include "platform/Text.h"

namespace {

// The most a settings file and a password file may hold.
constexpr int64_t kMaxSettingsBytes = 1 << 20;
constexpr int64_t kMaxSecretBytes = 65536;

// Whether group or others may read the file.
bool OthersCanRead(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

// Where a line of the settings file is, for the messages that point at it.
struct SettingsLine {
  const std::string& file;
  int number;
};

int PortSetting(const std::string& value, const SettingsLine& at) {
  int port = 0;
  if (!TryStrToInt(value, port) || port < 1 || port > 65535) {
    throw Exception(
        Format("The settings file \"%s\" gives ServerPort \"%s\" (line %d); it must be a "
               "number from 1 to 65535.",
               at.file.c_str(), value.c_str(), at.number));
  }
  return port;
}

// Stores the value of one key (in lower case). Other keys belong to other programs or later
// versions: left alone.
void ApplySetting(const std::string& key, std::string_view value, const SettingsLine& at,
                  THongyanSettings& settings) {
  if (key == "serverhost") {
    settings.ServerHost.assign(value);
  } else if (key == "serverport") {
    settings.ServerPort = PortSetting(std::string(value), at);
  } else if (key == "loginuser") {
    settings.LoginUser.assign(value);
  } else if (key == "loginpassword") {
    settings.LoginPassword.assign(value);
  } else if (key == "locale") {
    settings.Locale.assign(value);
  } else if (key == "charset") {
    settings.Charset.assign(value);
  } else if (key == "security") {
    settings.Security.assign(value);
  } else if (key == "cafile") {
    settings.CAFile.assign(value);
  } else if (key == "tlsfingerprint") {
    settings.TlsFingerprint.assign(value);
  } else if (key == "auth") {
    settings.Auth.assign(value);
  } else if (key == "passwordcommand") {
    settings.PasswordCommand.assign(value);
  } else if (key == "queue") {
    settings.Queue.assign(value);
  } else if (key == "savesent") {
    settings.SaveSent.assign(value);
  } else if (key == "log") {
    settings.Log.assign(value);
  } else if (key == "syslog") {
    settings.Syslog.assign(value);
  }
}

// One line of the file, without its blanks: a blank line, a comment or a section header (the
// keys form one flat set) is skipped, anything else must be key=value.
void ReadSettingsLine(std::string_view text, const SettingsLine& at, THongyanSettings& settings) {
  if (text.empty() || text[0] == ';' || text[0] == '#') return;
  if (text.front() == '[' && text.back() == ']') return;
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0) {
    throw Exception(Format("The settings file \"%s\" has a line that is not key=value (line %d).",
                           at.file.c_str(), at.number));
  }
  ApplySetting(AsciiLowerCase(Trim(text.substr(0, equals))), Trim(text.substr(equals + 1)), at,
               settings);
}

// The lines of the file's `content`, read where they stand: the file may hold a password, and no
// line is copied.
void ReadSettingsLines(std::string_view content, const std::string& file,
                       THongyanSettings& settings) {
  int number = 0;
  size_t start = 0;
  while (start < content.size()) {
    const size_t end = std::min(content.find('\n', start), content.size());
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    ++number;
    if (number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);  // UTF-8 mark
    ReadSettingsLine(Trim(line), SettingsLine{file, number}, settings);
  }
}

}  // namespace

THongyanSettings::~THongyanSettings() { WipeText(LoginPassword); }

std::string DefaultSettingsPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config != nullptr && *config == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.config";
  }
  return base + "/hongyan/hongyan.ini";
}

THongyanSettings LoadSettings(const std::string& path) {
  THongyanSettings settings;
  const bool named = !path.empty();
  const std::string file = named ? path : DefaultSettingsPath();
  struct stat st {};
  if (!named && ::stat(file.c_str(), &st) != 0) return settings;
  const TWipedText content(ReadRegularFile(file, kMaxSettingsBytes, "settings file"));
  settings.FilePath = file;
  ReadSettingsLines(content.Text(), file, settings);
  settings.PasswordExposed = !settings.LoginPassword.empty() && OthersCanRead(file);
  return settings;
}

void CheckPasswordNotExposed(const THongyanSettings& settings) {
  if (!settings.PasswordExposed) return;
  throw Exception("The settings file \"" + settings.FilePath +
                  "\" holds a password that other users can read. Make it private (chmod 600 \"" +
                  settings.FilePath + "\") and try again.");
}

std::string ReadSecretFile(const std::string& path) {
  std::string content = ReadRegularFile(path, kMaxSecretBytes, "password file");
  if (OthersCanRead(path)) {
    explicit_bzero(content.data(), content.size());
    throw Exception("The password file \"" + path +
                    "\" can be read by other users. Make it private (chmod 600 \"" + path +
                    "\") and try again.");
  }
  std::string line = content.substr(0, content.find('\n'));
  explicit_bzero(content.data(), content.size());  // only the line is kept
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

extern char** environ;

namespace {

// Starts /bin/sh -c `command` with standard input from /dev/null and standard output into a pipe,
// whose reading end is answered in `out`; answers the process id, -1 when it cannot be started.
pid_t StartShell(const std::string& command, int& out) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  const int started =
      posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (started != 0) {
    ::close(pipeFds[0]);
    return -1;
  }
  out = pipeFds[0];
  return pid;
}

// Appends everything readable from `fd` until its end to `text`; the descriptor is closed. What is
// read is a secret: no copy of it stays behind.
void ReadToEnd(int fd, std::string& text) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      AppendSecret(text, std::string_view(buffer, static_cast<size_t>(n)));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  explicit_bzero(buffer, sizeof buffer);
  ::close(fd);
}

}  // namespace

std::string RunPasswordCommand(const std::string& command) {
  const std::string named = "The password command \"" + command + "\"";
  int out = -1;
  const pid_t pid = StartShell(command, out);
  if (pid < 0) throw Exception(named + " cannot be started.");
  TWipedText printed;  // wiped also when the command failed after printing
  ReadToEnd(out, printed.Text());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string how = WIFEXITED(status) ? Format("ended with status %d", WEXITSTATUS(status))
                                              : Format("was ended by signal %d", WTERMSIG(status));
    throw Exception(named + " " + how + "; no password was read.");
  }
  const std::string& text = printed.Text();
  size_t end = std::min(text.find('\n'), text.size());
  if (end > 0 && text[end - 1] == '\r') --end;
  std::string line(text, 0, end);
  if (line.empty()) throw Exception(named + " printed no password.");
  return line;
}
