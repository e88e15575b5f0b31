#pragma once
// What a failure means to the people the front ends answer: every exception class the core raises
// has one row in one table, which gives its kind, and each kind its exit status in hongyan-send's
// sendmail mode (sysexits), in its option mode, and the window's words for it. The window and
// hongyan-send ask here instead of each testing exception types of their own.
//
// Text comes back as bytes: the window's explanations in UTF-8, an error's message as the core
// made it (the system code page; a quoted file path in the file system's names). The front ends
// convert for their screens.

#include <exception>
#include <string>
#include <vector>

#include "platform/Exceptions.h"

// A mistake in what the user asked for: a command-line option, a setting's word.
class EUsageError : public Exception {
 public:
  using Exception::Exception;
};

// A setting (or the option that stands for it) holds a value no front end knows.
class ESettingError : public EUsageError {
 public:
  using EUsageError::EUsageError;
};

// There is no message to send: standard input is empty or cannot be read.
class ENoInputError : public Exception {
 public:
  using Exception::Exception;
};

// The message on standard input does not fit in the memory the process may use (a line of hundreds
// of MiB under a memory limit): nothing is sent. It is not the message's fault alone (with more
// memory the same message goes), and a caller that queues keeps it for another try instead of
// discarding it, as it might on a data error: a failure for now.
class EInputTooLarge : public Exception {
 public:
  using Exception::Exception;
};

enum class TFailureKind {
  fkUsage,       // the command line or a setting is wrong; nothing was tried
  fkNoInput,     // no message to send
  fkLocalFile,   // a file of this machine cannot be read (an attachment, a password file)
  fkConnection,  // the connection failed, broke or went silent: worth another try later
  fkTemporary,   // the server refused for now (a 4xx reply)
  fkPermanent,   // the server refused (a 5xx reply) or broke the protocol
  fkTls,         // the connection cannot be protected as the settings ask
  fkLogin,       // the server refused the login
  fkUnsendable,  // the client refuses the message as it is (its size, an address)
  fkCancelled,   // the user cancelled the send
  fkInternal,    // anything else
};

// How the window follows its explanation with the error itself.
enum class TFailureDetail {
  fdNone,         // the explanation alone
  fdMessage,      // the explanation, then the error's message
  fdServerReply,  // the explanation, then the server's reply quoted with its code
};

// The answer for one failure.
struct TFailureAnswer {
  TFailureKind kind = TFailureKind::fkInternal;
  const char* className = "";  // the table row that matched: the error's own class
  int sendmailStatus = 0;      // the sendmail mode's exit status
  int sendStatus = 0;          // the option mode's exit status
  std::string explanation;     // the window's words (UTF-8), may be empty
  TFailureDetail detail = TFailureDetail::fdMessage;
  bool namesFile = false;  // the message quotes a file path ("path"), in the file system's names
  int replyCode = 0;       // the server's reply code, for a refusal
};

TFailureAnswer AnswerFor(const std::exception& error);

// The answer for a failure that is no exception: the user's cancel, or an unknown throw.
TFailureAnswer AnswerForKind(TFailureKind kind);

// The kind's exit statuses.
int SendmailStatus(TFailureKind kind);
int SendStatus(TFailureKind kind);

// The error's message as the core made it: Message() of our exceptions, else what().
std::string MessageOf(const std::exception& error);

// One line in English for a terminal (not yet made safe for one): the message, a refusal with
// its code, a broken protocol with its reason.
std::string TerminalReason(const std::exception& error);

// The table's rows in order, for its own test: each row can throw a null pointer of its class and
// tell whether a thrown pointer is of its class or a class derived from it.
struct TFailureRowInfo {
  const char* className;
  void (*throwNull)();
  bool (*catches)(void (*)());
  bool readsReply;  // the row reads the error as a server's reply
};
std::vector<TFailureRowInfo> FailureRows();
