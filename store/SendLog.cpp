/*
 * Builds one send-log line from a TSendLogEntry and writes it to the log file, syslog, or both.
 * FormatSendLogLine puts the local time first and then key=value fields, each value kept on one
 * line by EscapeStoreValue and quoted by LogValue when needed; WriteSendLog gives syslog the line
 * without its time and appends the whole line with one write.
 */
#include "store/SendLog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "store/QueueFile.h"
#include "store/StoreFiles.h"

namespace {

std::string LogValue(const std::string& value) {
  std::string escaped = EscapeStoreValue(value);
  // Quotes are added for an empty value or one with a space or a quote, and inner quotes get a
  // backslash: 250 Ok becomes "250 Ok", and nothing becomes "".
  bool quote = escaped.empty();
  std::string quoted;
  for (const char c : escaped) {
    if (c == '"') quoted += '\\';
    quote = quote || c == ' ' || c == '"';
    quoted += c;
  }
  return quote ? "\"" + quoted + "\"" : quoted;
}

std::string LocalTime(int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  ::localtime_r(&time, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  return text;
}

std::string JoinRecipients(const std::vector<std::string>& recipients) {
  std::string joined;
  for (const std::string& recipient : recipients) {
    if (!joined.empty()) joined += ',';
    joined += recipient;
  }
  return joined;
}

void AppendLine(const std::string& path, const std::string& line) {
  MakeStoreDirs(ParentDir(path));
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw EStoreError("Cannot open " + path + ": " + std::strerror(errno));
  ssize_t written = -1;
  do {
    // Only EINTR is retried; errno is saved before close can change it, and a short write is
    // reported as a full disk.
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  const int error = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(line.size()))
    throw EStoreError("Cannot write " + path + ": " +
                      (written < 0 ? std::strerror(error) : "the disk is full"));
}

}  // namespace

std::string DefaultSendLogPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && *state == '/') return std::string(state) + "/hongyan/hongyan.log";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/state/hongyan/hongyan.log";
}

std::string FormatSendLogLine(const TSendLogEntry& entry) {
  std::string line = LocalTime(entry.Time);
  line += " msgid=" + LogValue(entry.MessageId);
  line += " from=" + LogValue(entry.Sender);
  line += " to=" + LogValue(JoinRecipients(entry.Recipients));
  line += " size=" + std::to_string(entry.Size);
  line += " server=" + LogValue(entry.Server);
  line += std::string(" tls=") + (entry.Tls ? "yes" : "no");
  line += " result=" + LogValue(entry.Result);
  line += " reply=" + LogValue(entry.Reply);
  return line + "\n";
}

void WriteSendLog(const TSendLogOptions& options, const TSendLogEntry& entry) {
  const std::string line = FormatSendLogLine(entry);
  // The copy skips the time with its space and drops the final LF: for "T msgid=x\n" (10 bytes),
  // fields is 2 and 10 - 1 - 2 = 7 bytes, "msgid=x", are sent; "%.*s" keeps the line from being
  // read as a format.
  if (options.Syslog) {
    ::openlog("hongyan", LOG_PID, LOG_MAIL);
    // syslog stamps its own time: the copy starts after the line's.
    const size_t fields = line.find(' ') + 1;
    ::syslog(LOG_MAIL | LOG_INFO, "%.*s", static_cast<int>(line.size() - 1 - fields),
             line.data() + fields);
    ::closelog();
  }
  // The syslog copy is already sent when the file append runs, so a failing file still leaves the
  // syslog line.
  if (!options.Path.empty()) AppendLine(options.Path, line);
}
