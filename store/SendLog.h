#pragma once
// The send log: one line per delivery attempt, appended to $XDG_STATE_HOME/hongyan/hongyan.log
// (default ~/.local/state/hongyan/), and optionally copied to syslog's mail facility. The window
// and hongyan-send fill one TSendLogEntry per attempt and call WriteSendLog.
//
// A line is the local time (ISO 8601 with its offset) and then key=value fields:
//   2026-12-15T09:30:00+0800 msgid=<a@b> from=ming@example.com.tw to=mei@x,lin@y size=1234
//   server=smtp.example.com:587 tls=yes result=sent reply="250 2.0.0 Ok: queued as 4A"
// A value with a space, a quote or nothing in it is written in double quotes; control characters,
// DEL, backslash and quotes inside a value are escaped (\r, \n, \t, \xHH, \\, \"), so a reply of
// several lines stays one line. The entry has no field for a password or a token: none is logged.

#include <cstdint>
#include <string>
#include <vector>

struct TSendLogEntry {
  int64_t Time = 0;  // seconds since the epoch
  std::string MessageId;
  std::string Sender;
  std::vector<std::string> Recipients;
  int64_t Size = 0;
  std::string Server;  // host:port
  bool Tls = false;
  std::string Result;  // sent, queued, deferred, failed
  std::string Reply;   // the server's last reply, or the local reason
};

// Where the log goes and whether syslog gets a copy. An empty Path writes no file (Log=off).
struct TSendLogOptions {
  std::string Path;
  bool Syslog = false;
};

// $XDG_STATE_HOME/hongyan/hongyan.log, or ~/.local/state/hongyan/hongyan.log when it is unset or
// not an absolute path.
std::string DefaultSendLogPath();

// The entry's line, ending in "\n".
std::string FormatSendLogLine(const TSendLogEntry& entry);

// Appends the entry's line to the log file (made with mode 600, its folder with 700; one write
// with O_APPEND, so lines of processes writing at once do not mix) and sends it to syslog when
// asked. EStoreError when the file cannot be written.
void WriteSendLog(const TSendLogOptions& options, const TSendLogEntry& entry);
