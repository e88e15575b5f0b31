#pragma once
// hongyan-send's two modes and what they share. The option mode (hongyan-send.cpp) builds a message
// from --from, --to, --subject and the rest; the sendmail mode (SendmailMode.cpp) sends a finished
// message read from standard input, for the tools that pipe one into `sendmail`. Both reach the
// server the same way: the same settings file, server options, login and SMTP client.

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "policy/Failures.h"

class TIdMessage;

namespace hongyan_send {

// A mistake in the command line: exit status 2 in the option mode, 64 in the sendmail mode.
using UsageError = EUsageError;

// ---- the sendmail mode (SendmailMode.cpp) ----

// The part of --help that describes the sendmail mode.
extern const char kSendmailUsage[];

// Whether the command line is a sendmail call: the program runs under the name "sendmail", or an
// argument is a short option ("-t", "-oi"), "--" or a recipient. The option mode takes long
// options only (and their values), so no command line of it is taken for one.
bool IsSendmailCall(int argc, char** argv);

// Runs the sendmail mode; answers the exit status (sysexits).
int RunSendmailMode(int argc, char** argv);

// What a sendmail command line asks for.
struct SendmailCall {
  bool headerRecipients = false;           // -t
  bool dotIsText = false;                  // -i, -oi
  std::optional<std::string> sender;       // -f, -r
  std::vector<std::string> recipients;     // the arguments that are not options
  std::vector<std::string> serverOptions;  // option-mode long options, handed on as given
  bool help = false;
  bool version = false;
};

// Reads a sendmail command line; UsageError for a mistake in it.
SendmailCall ParseSendmailArguments(int argc, char** argv);

// ---- shared by the option mode (hongyan-send.cpp) ----

// Whether the option-mode long option `name` ("--host") takes a value; UsageError when there is
// no such option.
bool LongOptionTakesValue(const std::string& name);

// Write the whole --help text, and the version line, to standard output.
void PrintHelp();
void PrintVersion();

// An error text as the terminal shows it (CR LF inside it as LF, no trailing break).
std::string TerminalText(const std::string& text);

// Says on standard error why the run failed (with a hint at --help for a usage error) and
// answers the exit status of the mode: the sendmail mode's (sysexits) or the option mode's.
enum class TRunMode { rmOptions, rmSendmail };
int ReportFailure(const std::exception_ptr& failure, TRunMode mode);

// Connects as `options` (option-mode long options that choose the server, the login and the
// dialogue, "--port=2525" or "--port", "2525") and the settings file say, sends `message` with its
// envelope (From and Recipients) and says QUIT; with the outbox on, a temporary failure queues it
// (see OutboxSend.h; `headerWithBcc`: the header lines a sent copy keeps). Answers the exit status.
int SendThroughServer(const std::vector<std::string>& options, TIdMessage& message,
                      const std::vector<std::string>* headerWithBcc = nullptr);

}  // namespace hongyan_send
