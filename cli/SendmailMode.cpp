// hongyan-send's sendmail mode: reads a finished Internet message from standard input and sends it
// as it stands, so that git send-email, mutt, mail(1), cron and scripts can use hongyan-send where
// they would call `sendmail`. The envelope comes from the command line (-f, recipients) and, with
// -t, from the header block (From, To, Cc, Bcc, or the Resent- ones). The Bcc and Resent-Bcc
// headers never leave the machine; header names are read as RFC 5322 readers must (any letter case,
// blanks allowed before the colon). The text goes through the message writer's data stream like any
// message: every line end becomes CR LF and a line that begins with "." gets one more.

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "SendmailMode.h"
#include "message/IdEMailAddress.h"
#include "message/IdHeaderList.h"
#include "message/IdMessage.h"
#include "platform/CodePage.h"
#include "platform/Text.h"

namespace hongyan_send {

const char kSendmailUsage[] =
    "\n"
    "Sendmail mode (for git send-email, mutt, mail(1), cron and scripts):\n"
    "  hongyan-send [-t] [-i] [-f SENDER] [SERVER OPTION]... [--] [RECIPIENT]...\n"
    "Reads a finished message from standard input and sends it as it stands (its line ends as\n"
    "CR LF, its Bcc and Resent-Bcc headers removed) through the server of the settings file and of "
    "the server\n"
    "options above (--host, --port, --user, --password-file, --settings, ...). Chosen by any\n"
    "short option below, by recipients as arguments, or by running the program under the name\n"
    "\"sendmail\".\n"
    "  -t                    the To, Cc and Bcc headers name recipients too (the Resent-To,\n"
    "                        Resent-Cc and Resent-Bcc headers instead, where the message has any)\n"
    "  -i, -oi               a line holding only \".\" is text (without it, such a line ends\n"
    "                        the message)\n"
    "  -f SENDER, -r SENDER  the envelope sender (default: the From header; \"<>\" for none)\n"
    "  -v                    show the SMTP dialogue, as --verbose\n"
    "  -C FILE               read the settings from FILE, as --settings\n"
    "  --                    only recipients follow\n"
    "  -bm, -F NAME, -B TYPE, -N DSN, -R RET, -V ID, -L TAG, -h N, -o OPTION, -G, -U, -m, -n\n"
    "                        accepted and ignored (the message is not changed)\n"
    "The addresses of the Bcc header are recipients with -t only.\n"
    "With the outbox on (the default here; --no-queue or Queue=never for none), a failure for\n"
    "now keeps the message in the outbox and exits 0.\n"
    "Exit status: 0 sent, 64 usage error (also a setting's unknown word), 66 no message on\n"
    "standard input (or a file that cannot be read), 69 refused (a 5xx reply or another\n"
    "failure), 75 failed for now (a 4xx reply, a connection that failed, broke or timed out,\n"
    "or a message too large for the memory allowed: try again later).\n";

namespace {

// Standard input holds no message, or cannot be read: exit status 66.
using NoInputError = ENoInputError;

// The message on standard input does not fit in the memory the process may use: nothing is sent.
using InputTooLargeError = EInputTooLarge;

// ---- the command line ----

// A short option: its letter, whether it takes a value (the rest of the argument, else the next
// argument), and what it does.
struct ShortOption {
  char letter;
  bool takesValue;
  void (*apply)(SendmailCall& call, const std::string& value);
};

void Ignore(SendmailCall&, const std::string&) {}

constexpr ShortOption kShortOptions[] = {
    {'t', false, [](SendmailCall& c, const std::string&) { c.headerRecipients = true; }},
    {'i', false, [](SendmailCall& c, const std::string&) { c.dotIsText = true; }},
    {'v', false,
     [](SendmailCall& c, const std::string&) { c.serverOptions.emplace_back("--verbose"); }},
    {'f', true, [](SendmailCall& c, const std::string& v) { c.sender = v; }},
    {'r', true, [](SendmailCall& c, const std::string& v) { c.sender = v; }},
    {'C', true,
     [](SendmailCall& c, const std::string& v) {
       c.serverOptions.emplace_back("--settings");
       c.serverOptions.push_back(v);
     }},
    // -oi is -i; the other -o options set up a local mail system (queueing, error reports).
    {'o', true,
     [](SendmailCall& c, const std::string& v) {
       if (v == "i") c.dotIsText = true;
     }},
    {'b', true,
     [](SendmailCall&, const std::string& v) {
       if (v != "m") throw UsageError("-b" + v + ": only -bm (send a message) is supported");
     }},
    // A full name for a From header the message lacks, the body type, delivery status
    // notifications, queue tags and hop counts: the message goes out as it stands.
    {'F', true, Ignore},
    {'B', true, Ignore},
    {'N', true, Ignore},
    {'R', true, Ignore},
    {'V', true, Ignore},
    {'L', true, Ignore},
    {'h', true, Ignore},
    {'G', false, Ignore},
    {'U', false, Ignore},
    {'m', false, Ignore},
    {'n', false, Ignore},
};

// The option-mode options that describe a message built from the command line; a finished
// message has its own header block and body.
constexpr const char* kMessageOptions[] = {
    "--from",   "--to",       "--cc",       "--bcc",    "--subject", "--body-file",
    "--attach", "--encoding", "--priority", "--mailer", "--charset",
};

bool IsMessageOption(const std::string& name) {
  for (const char* option : kMessageOptions) {
    if (name == option) return true;
  }
  return false;
}

const ShortOption& FindShortOption(char letter) {
  for (const ShortOption& option : kShortOptions) {
    if (option.letter == letter) return option;
  }
  throw UsageError(std::string("unknown option: -") + letter);
}

// One argument of short options ("-t", "-ti", "-oi", "-fme@example.com", "-f" "me@example.com").
void TakeShortOptions(int argc, char** argv, int& i, SendmailCall& call) {
  const std::string arg = argv[i];
  for (size_t k = 1; k < arg.size(); ++k) {
    const ShortOption& option = FindShortOption(arg[k]);
    if (!option.takesValue) {
      option.apply(call, std::string());
      continue;
    }
    if (k + 1 < arg.size()) {
      option.apply(call, arg.substr(k + 1));
    } else if (i + 1 < argc) {
      option.apply(call, argv[++i]);
    } else {
      throw UsageError(std::string("-") + arg[k] + " needs a value");
    }
    return;
  }
}

// One option-mode long option, with its value: kept for the server, or help and version.
void TakeLongOption(int argc, char** argv, int& i, SendmailCall& call) {
  const std::string arg = argv[i];
  const size_t equals = arg.find('=');
  const std::string name = arg.substr(0, equals);
  if (name == "--help" || name == "--version") {
    (name == "--help" ? call.help : call.version) = true;
    return;
  }
  if (IsMessageOption(name)) throw UsageError(name + " is not used with a finished message");
  call.serverOptions.push_back(arg);
  if (equals != std::string::npos || !LongOptionTakesValue(name)) return;
  if (i + 1 >= argc) throw UsageError(name + " needs a value");
  call.serverOptions.emplace_back(argv[++i]);
}

}  // namespace

SendmailCall ParseSendmailArguments(int argc, char** argv) {
  SendmailCall call;
  bool recipientsOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (recipientsOnly || arg.size() < 2 || arg[0] != '-') {
      call.recipients.push_back(arg);
    } else if (arg == "--") {
      recipientsOnly = true;
    } else if (arg[1] == '-') {
      TakeLongOption(argc, argv, i, call);
    } else {
      TakeShortOptions(argc, argv, i, call);
    }
  }
  return call;
}

namespace {

// ---- the message ----

// Standard input, line by line.
class LineReader {
 public:
  LineReader() = default;
  ~LineReader() { std::free(buffer_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its line end (LF, or CR LF: the data stream gives every line its
  // CR LF); false at the end of the input, and only there: a line that cannot be held, or a read
  // that fails, is an error, never the end of a message cut short.
  bool Next(std::string& line) {
    errno = 0;
    const ssize_t got = getline(&buffer_, &room_, stdin);
    if (got <= 0) return End();
    auto length = static_cast<size_t>(got);
    if (buffer_[length - 1] == '\n') {
      --length;
      if (length > 0 && buffer_[length - 1] == '\r') --length;
    }
    line.assign(buffer_, length);
    return true;
  }

 private:
  // Where getline failed to grow its buffer, the C library may mark the stream as failed too: the
  // reason is looked at before the mark.
  bool End() const {
    if (std::feof(stdin) && !std::ferror(stdin)) return false;
    if (errno == ENOMEM || errno == EOVERFLOW) {
      throw InputTooLargeError(
          "the message has a line longer than the memory allowed can hold (more than " +
          std::to_string(room_) + " bytes); nothing was sent");
    }
    throw NoInputError("cannot read the message from standard input");
  }

  char* buffer_ = nullptr;  // getline's buffer, grown by it as lines need
  size_t room_ = 0;
};

// Reads the message from standard input: the header block's lines (up to the first empty line)
// into `header`, the lines after that empty line into `body`, one by one, so that a large
// message is held once. Unless `dotIsText`, a line holding only "." ends the message.
void ReadMessage(bool dotIsText, std::vector<std::string>& header, TStringList& body) {
  LineReader input;
  std::string line;
  bool any = false;
  bool inHeader = true;
  try {
    while (input.Next(line)) {
      any = true;
      if (!dotIsText && line == ".") break;
      if (inHeader && line.empty()) {
        inHeader = false;
      } else if (inHeader) {
        header.push_back(line);
      } else {
        body.Add(line);
      }
    }
  } catch (const std::bad_alloc&) {
    throw InputTooLargeError("the message does not fit in the memory allowed; nothing was sent");
  }
  if (!any) throw NoInputError("no message on standard input");
}

// One header field of the header block: its name, its value unfolded, and the lines it spans.
struct HeaderField {
  std::string name;
  std::string value;
  size_t first = 0;
  size_t count = 1;
};

// The name of a field that `line` begins ("To" of "To: a@b"), empty when it begins none. Blanks
// between the name and the colon ("Bcc : a@b") are the obsolete form that a reader must still
// take as the field: they are not part of the name.
std::string FieldName(const std::string& line) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return std::string();
  size_t end = colon;
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  if (end == 0) return std::string();
  for (size_t k = 0; k < end; ++k) {
    const auto c = static_cast<unsigned char>(line[k]);
    if (c <= 32 || c >= 127) return std::string();
  }
  return line.substr(0, end);
}

// The fields of the header block; a line that begins with a blank continues the field before it.
std::vector<HeaderField> ReadHeaderFields(const std::vector<std::string>& lines) {
  std::vector<HeaderField> fields;
  bool inField = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (inField && (line[0] == ' ' || line[0] == '\t')) {
      fields.back().value += line;
      ++fields.back().count;
      continue;
    }
    const std::string name = FieldName(line);
    inField = !name.empty();
    if (inField) fields.push_back({name, line.substr(line.find(':') + 1), i, 1});
  }
  return fields;
}

// Appends the addresses of an address list text that `into` does not hold yet.
void AddAddresses(const std::string& text, const std::string& where,
                  std::vector<std::string>& into) {
  TIdEMailAddressList list;
  try {
    list.SetAddressListText(text);
  } catch (const EIdEmailParseError& e) {
    throw UsageError("an address in " + where + " cannot be read: " + e.Message());
  }
  for (int i = 0; i < list.Count(); ++i) {
    const std::string& address = list.Items(i)->Address();
    if (address.empty()) continue;
    bool known = false;
    for (const std::string& seen : into) known = known || seen == address;
    if (!known) into.push_back(address);
  }
}

// Header fields by their names.
constexpr const char* kRecipientFields[] = {"To", "Cc", "Bcc"};
constexpr const char* kResentRecipientFields[] = {"Resent-To", "Resent-Cc", "Resent-Bcc"};
constexpr const char* kBlindFields[] = {"Bcc", "Resent-Bcc"};  // never leave the machine

// Whether a field's name is one of `names` (letter case aside).
bool IsOneOf(const HeaderField& field, std::span<const char* const> names) {
  for (const char* name : names) {
    if (SameTextAscii(field.name, name)) return true;
  }
  return false;
}

// The recipient fields of -t. A message that is passed on (it has Resent- recipient fields) goes
// to the Resent- recipients only, not again to those it was first sent to.
std::span<const char* const> RecipientFieldNames(const std::vector<HeaderField>& fields) {
  for (const HeaderField& field : fields) {
    if (IsOneOf(field, kResentRecipientFields)) return kResentRecipientFields;
  }
  return kRecipientFields;
}

std::vector<std::string> ChooseRecipients(const SendmailCall& call,
                                          const std::vector<HeaderField>& fields) {
  std::vector<std::string> recipients;
  if (call.headerRecipients) {
    const std::span<const char* const> names = RecipientFieldNames(fields);
    for (const HeaderField& field : fields) {
      if (IsOneOf(field, names)) AddAddresses(field.value, field.name, recipients);
    }
  }
  for (const std::string& arg : call.recipients) AddAddresses(arg, "\"" + arg + "\"", recipients);
  if (recipients.empty()) {
    throw UsageError(call.headerRecipients ? "no recipient: the message names none in To, Cc or Bcc"
                                           : "no recipient: name them as arguments, or give -t");
  }
  return recipients;
}

// The envelope sender: -f, else the first address of the From header.
std::string ChooseSender(const SendmailCall& call, const std::vector<HeaderField>& fields) {
  std::vector<std::string> senders;
  if (call.sender) {
    if (*call.sender == "<>" || call.sender->empty()) return std::string();
    AddAddresses(*call.sender, "-f", senders);
  } else {
    for (const HeaderField& field : fields) {
      if (SameTextAscii(field.name, "From")) AddAddresses(field.value, "From", senders);
    }
  }
  if (senders.empty()) throw UsageError("no sender: give -f, or a From header in the message");
  return senders.front();
}

// The header block as the writer's NoEncode form writes it: its lines as they stand, without
// the Bcc and Resent-Bcc fields. The writer puts the empty line after them, then the body's lines.
void FillHeader(std::vector<std::string>& lines, const std::vector<HeaderField>& fields,
                TIdMessage& message) {
  std::vector<bool> dropped(lines.size(), false);
  for (const HeaderField& field : fields) {
    if (!IsOneOf(field, kBlindFields)) continue;
    for (size_t k = 0; k < field.count; ++k) dropped[field.first + k] = true;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!dropped[i]) message.HeaderLines().Add(std::move(lines[i]));
  }
}

int Sendmail(int argc, char** argv) {
  const SendmailCall call = ParseSendmailArguments(argc, argv);
  if (call.help || call.version) {
    if (call.help) PrintHelp();
    if (!call.help) PrintVersion();
    return 0;
  }
  // The message goes out as it stands; the code page only steers the address parser, which must
  // read ASCII and UTF-8 headers byte by byte (a double-byte code page would take the byte after
  // a non-ASCII byte for the second half of a character).
  InitSystemLocale("en_US");
  TIdMessage message;
  message.SetNoEncode(true);
  std::vector<std::string> lines;
  ReadMessage(call.dotIsText, lines, message.Body());
  const std::vector<HeaderField> fields = ReadHeaderFields(lines);
  message.From().SetAddress(ChooseSender(call, fields));
  for (const std::string& address : ChooseRecipients(call, fields)) {
    message.Recipients().Add()->SetAddress(address);
  }
  const std::vector<std::string> headerWithBcc = lines;  // for the sent copy
  FillHeader(lines, fields, message);
  return SendThroughServer(call.serverOptions, message, &headerWithBcc);
}

}  // namespace

bool IsSendmailCall(int argc, char** argv) {
  if (argc > 0) {
    const std::string program = argv[0];
    if (program.substr(program.find_last_of('/') + 1) == "sendmail") return true;
  }
  // A command line that names a message option (or an unknown long option) is the option
  // mode's, which reports a stray argument in it as before.
  bool sendmail = false;
  for (int i = 1; i < argc && !sendmail; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0 || arg == "--") {
      sendmail = arg != "-";
      continue;
    }
    const std::string name = arg.substr(0, arg.find('='));
    if (IsMessageOption(name)) return false;
    try {
      if (name == arg && LongOptionTakesValue(name)) ++i;
    } catch (const UsageError&) {
      return false;
    }
  }
  for (int i = 1; i < argc && sendmail; ++i) {
    if (IsMessageOption(std::string(argv[i]).substr(0, std::string(argv[i]).find('=')))) {
      return false;
    }
  }
  return sendmail;
}

int RunSendmailMode(int argc, char** argv) {
  try {
    return Sendmail(argc, argv);
  } catch (...) {
    return ReportFailure(std::current_exception(), TRunMode::rmSendmail);
  }
}

}  // namespace hongyan_send
