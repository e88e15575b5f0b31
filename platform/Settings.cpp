/*
 * Loads the program's settings from a key=value file and fetches the login password from a file or
 * a command, wiping secret bytes once they are used. LoadSettings reads the whole file into a
 * wiped buffer and feeds it line by line through ReadSettingsLine and ApplySetting into a
 * THongyanSettings. It only records whether a password sits in a file that others can read;
 * CheckPasswordNotExposed turns that into an error when the caller asks. ReadSecretFile and
 * RunPasswordCommand each keep only the first line of what they read.
 */
#include "platform/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/ChildProcess.h"
#include "platform/Exceptions.h"
#include "platform/Secrets.h"
#include "platform/Streams.h"
#include "platform/Text.h"

namespace {

// The most a settings file and a password file may hold.
constexpr int64_t kMaxSettingsBytes = 1 << 20;
constexpr size_t kMaxSecretBytes = 65536;  // also the most a password command may print

// Whether group or others may read the file.
bool OthersCanRead(const std::string& path) {
  struct stat st {};
  // A file that cannot be examined counts as not readable by others.
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

// Where a line of the settings file is, for the messages that point at it.
struct SettingsLine {
  // This is a reference, so a SettingsLine must not outlive the file name it points at.
  const std::string& file;
  int number;
};

int PortSetting(const std::string& value, const SettingsLine& at) {
  int port = 0;
  // Only 1 to 65535 is accepted, so "0" or "70000" is refused.
  if (!TryStrToInt(value, port) || port < 1 || port > 65535) {
    throw Exception(
        Format("The settings file \"%s\" gives ServerPort \"%s\" (line %d); it must be a "
               "number from 1 to 65535.",
               at.file.c_str(), value.c_str(), at.number));
  }
  return port;
}

int CommandTimeoutSetting(const std::string& value, const SettingsLine& at) {
  int seconds = 0;
  if (!TryStrToInt(value, seconds) || seconds < 1 || seconds > kMaxPasswordCommandTimeout) {
    throw Exception(
        Format("The settings file \"%s\" gives PasswordCommandTimeout \"%s\" (line %d); it must be "
               "a number of seconds from 1 to %d.",
               at.file.c_str(), value.c_str(), at.number, kMaxPasswordCommandTimeout));
  }
  return seconds;
}

// Stores the value of one key (in lower case). Other keys belong to other programs or later
// versions: left alone.
void ApplySetting(const std::string& key, std::string_view value, const SettingsLine& at,
                  THongyanSettings& settings) {
  // Each key simply overwrites, so when a key appears twice the later line wins.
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
  } else if (key == "passwordcommandtimeout") {
    settings.PasswordCommandTimeout = CommandTimeoutSetting(std::string(value), at);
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
  // A line with no '=' or with an empty key ("=x") is an error. Only the first '=' splits, so
  // "a=b=c" gives key "a" and value "b=c".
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
    // find answers npos on a last line without a newline, and min turns that into the end of the
    // content. start then moves past the end and the loop stops, so a final newline adds no empty
    // line.
    const size_t end = std::min(content.find('\n', start), content.size());
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    ++number;
    // Only the first line is checked for the mark, so no later line loses three bytes that happen
    // to match it.
    if (number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);  // UTF-8 mark
    ReadSettingsLine(Trim(line), SettingsLine{file, number}, settings);
  }
}

}  // namespace

// The password is wiped whenever the settings object is destroyed, on every path.
THongyanSettings::~THongyanSettings() { WipeText(LoginPassword); }

std::string DefaultSettingsPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // XDG_CONFIG_HOME counts only as an absolute path. Otherwise HOME/.config is used, and with HOME
  // unset the base is "/.config".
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
  // Only the default file may be missing: the settings then stay at their defaults and FilePath is
  // not set. A named path is always read.
  if (!named && ::stat(file.c_str(), &st) != 0) return settings;
  // The content moves into a TWipedText, so the whole file, password included, is wiped when this
  // function returns or throws.
  const TWipedText content(ReadRegularFile(file, kMaxSettingsBytes, "settings file"));
  settings.FilePath = file;
  ReadSettingsLines(content.Text(), file, settings);
  // This is only recorded here; the error is raised by CheckPasswordNotExposed, when the caller
  // calls it.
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
  std::string content =
      ReadRegularFile(path, static_cast<int64_t>(kMaxSecretBytes), "password file");
  if (OthersCanRead(path)) {
    // The content is wiped before the error is raised, since nothing uses it after the throw.
    explicit_bzero(content.data(), content.size());
    throw Exception("The password file \"" + path +
                    "\" can be read by other users. Make it private (chmod 600 \"" + path +
                    "\") and try again.");
  }
  // Only the first line is the password; a trailing CR left by CRLF line endings is removed below.
  std::string line = content.substr(0, content.find('\n'));
  explicit_bzero(content.data(), content.size());  // only the line is kept
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

namespace {

// Raises the error for a password command that did not end by itself with status 0.
void CheckCommandEnded(const std::string& named, const TCommandResult& result,
                       const TCommandLimits& limits) {
  switch (result.end) {
    case TCommandEnd::NotStarted: throw Exception(named + " cannot be started.");
    case TCommandEnd::TimedOut:
      throw Exception(named + Format(" did not end within %d s (PasswordCommandTimeout) and was "
                                     "stopped; no password was read.",
                                     limits.timeoutMs / 1000));
    case TCommandEnd::TooMuchOutput:
      throw Exception(named + Format(" printed more than %zu bytes and was stopped; no password "
                                     "was read.",
                                     limits.maxOutput));
    case TCommandEnd::Ended: break;
  }
  const int status = result.status;
  // Any non-zero exit status or a signal fails: exit 1 reads "ended with status 1", and a kill
  // reads "was ended by signal 9".
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string how = WIFEXITED(status) ? Format("ended with status %d", WEXITSTATUS(status))
                                              : Format("was ended by signal %d", WTERMSIG(status));
    throw Exception(named + " " + how + "; no password was read.");
  }
}

}  // namespace

std::string RunPasswordCommand(const std::string& command, int timeoutSeconds) {
  const std::string named = "The password command \"" + command + "\"";
  const TCommandLimits limits{timeoutSeconds * 1000, kMaxSecretBytes};
  // The buffer is reserved to the output limit beforehand, as TWipedText asks, so the output is
  // not left behind by a reallocation.
  TWipedText printed(limits.maxOutput);  // wiped also when the command failed after printing
  CheckCommandEnded(named, RunBoundedCommand(command, limits, printed.Text()), limits);
  const std::string& text = printed.Text();
  // Only the first line counts, without a trailing CR: "secret\r\nmore" gives "secret".
  size_t end = std::min(text.find('\n'), text.size());
  if (end > 0 && text[end - 1] == '\r') --end;
  std::string line(text, 0, end);
  // An empty first line, or no output at all, is an error rather than an empty password.
  if (line.empty()) throw Exception(named + " printed no password.");
  return line;
}
