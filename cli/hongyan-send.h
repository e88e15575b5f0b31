#pragma once
// hongyan-send's option mode: the command line read into Options, the server and login chosen
// from the options and the settings file, and the run that builds the message and sends it. The
// program's main (main.cpp) picks this mode or the sendmail mode (SendmailMode.h).

#include <optional>
#include <string>
#include <vector>

#include "platform/Settings.h"

namespace hongyan_send {

// What an option-mode command line asks for.
struct Options {
  std::optional<std::string> host;
  std::optional<std::string> port;
  std::optional<std::string> user;
  std::optional<std::string> passwordFile;
  std::optional<std::string> passwordCommand;
  std::optional<std::string> auth;
  std::optional<std::string> security;
  std::optional<std::string> caFile;
  std::optional<std::string> tlsFingerprint;
  std::optional<std::string> helo;
  bool noEhlo = false;
  std::string from;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string subject;
  std::optional<std::string> bodyFile;
  std::vector<std::string> attachments;
  std::string encoding = "mime";
  std::optional<std::string> priority;
  std::string mailer;
  std::optional<std::string> timeout;
  std::optional<std::string> maxTime;
  std::optional<std::string> locale;
  std::optional<std::string> charset;
  std::optional<std::string> settings;
  bool verbose = false;
  bool progress = false;
  bool noProgress = false;
  bool help = false;
  bool version = false;
  // What the run keeps (OutboxSend.h): the outbox, sent copies, and the queue commands.
  bool queue = false;
  bool noQueue = false;
  bool saveSent = false;
  std::optional<std::string> flush;  // "" for --flush, "due" for --flush=due
  bool queueList = false;
  std::optional<std::string> queueRemove;
  std::string repeated;  // the first single-valued option given more than once
};

// How long a reply may take when --timeout does not say.
constexpr int kDefaultTimeout = 120000;

// The server to send through and whether to log in there.
struct ServerChoice {
  std::string host;
  int port = 25;
  int timeout = kDefaultTimeout;  // milliseconds a reply may take; 0: no limit
  std::string user;
  bool login = false;
};

// Reads an option-mode command line; UsageError for an unknown option, a missing value or a
// value given to a flag. An option given twice is noted in `repeated`, and refused by the run.
Options ParseOptions(int argc, char** argv);

// The server and the login from the options, else the settings, checked against each other;
// UsageError for a mistake.
ServerChoice ServerFor(const Options& o, const THongyanSettings& settings);

// Runs the option mode; answers the exit status (0 sent, 1 failed, 2 usage error).
int RunOptionMode(int argc, char** argv);

}  // namespace hongyan_send
