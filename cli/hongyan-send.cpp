// hongyan-send: the composer's SMTP client and message writer from the command line, for scripting.
// It reads the same settings file as the window, builds the message the way the send button does
// (sender and recipient fields parsed the same way, the body as plain text lines, one attachment
// per file in order), opens a session, sends, and closes with QUIT.
//
// Exit status: 0 when the server accepted the message, 1 when anything failed (the reason on
// standard error), 2 for a usage error.
//
// A sendmail call (SendmailMode.cpp) takes a finished message instead and sends it through the
// same server, login and client.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "OutboxSend.h"
#include "ProgressBar.h"
#include "RunLimit.h"
#include "SendSecurity.h"
#include "SendmailMode.h"
#include "TerminalText.h"
#include "hongyan-send.h"
#include "message/IdCoderHeader.h"
#include "message/IdEMailAddress.h"
#include "message/IdHeaderList.h"
#include "message/IdMessage.h"
#include "message/IdMessageText.h"
#include "net/IdIOHandlerSocket.h"
#include "net/IdRFCReply.h"
#include "platform/Application.h"
#include "platform/CodePage.h"
#include "platform/CoreDumps.h"
#include "platform/Exceptions.h"
#include "platform/Secrets.h"
#include "platform/Settings.h"
#include "platform/Streams.h"
#include "policy/Failures.h"
#include "smtp/IdSMTP.h"
#include "tls/IdIOHandlerTLS.h"

namespace {

using hongyan_send::Options;
using hongyan_send::ServerChoice;
using hongyan_send::UsageError;

const char kVersion[] = "1.0.0";

const char kUsage[] =
    "Usage: hongyan-send [OPTION]... --from SENDER --to RECIPIENTS\n"
    "Sends one e-mail message (body from --body-file or standard input) through an SMTP server.\n"
    "\n"
    "Server (defaults from the settings file ~/.config/hongyan/hongyan.ini):\n"
    "  --host H              SMTP server host name or address (ServerHost)\n"
    "  --port P              SMTP server port (ServerPort, default 25)\n"
    "  --user U              log in as U (LoginUser)\n"
    "  --password-file F     the password is the first line of F, readable by its owner only\n"
    "                        (LoginPassword)\n"
    "  --password-command C  the password or token is the first line that the shell command C\n"
    "                        prints (PasswordCommand); stopped after PasswordCommandTimeout\n"
    "                        seconds (default 30) or 64 KiB of output\n"
    "  --auth A              auto (default: the strongest scheme offered that the secret fits),\n"
    "                        login, plain, xoauth2 or oauthbearer (the last two: a token) (Auth)\n"
    "  --security S          auto (default: TLS from the first byte on port 465, else STARTTLS\n"
    "                        when offered), starttls, tls or none; a secret goes unencrypted only\n"
    "                        to this machine or with none (Security)\n"
    "  --cafile F            trust the authorities in the PEM file F, not the system's (CAFile)\n"
    "  --tls-fingerprint H   accept only the server certificate with this SHA-256 fingerprint\n"
    "                        (TlsFingerprint)\n"
    "  --helo NAME           the name given with EHLO/HELO (default: this machine's host name)\n"
    "  --no-ehlo             introduce the client with HELO only (no login possible)\n"
    "  --timeout MS          give up when a reply takes longer than this, or the server takes no\n"
    "                        data this long (default 120000; 0: wait without limit)\n"
    "  --max-time S          give up when the whole run takes longer than S seconds (a fraction\n"
    "                        allowed: 0.5); by default no limit\n"
    "  --settings FILE       read the settings from FILE instead\n"
    "\n"
    "Message (text taken as UTF-8):\n"
    "  --from TEXT           the sender, as in the sender field: \"Name <address>\" or an address\n"
    "  --to LIST             recipients, separated by commas or semicolons (repeatable)\n"
    "  --cc LIST             copy recipients (repeatable)\n"
    "  --bcc LIST            blind copy recipients, named to the server, not in the headers\n"
    "                        (repeatable)\n"
    "  --subject TEXT        the subject\n"
    "  --body-file F         the body text (default: standard input)\n"
    "  --attach FILE         attach a file (repeatable; attached in the order given)\n"
    "  --encoding E          attachment encoding: mime (default), uue or xxe\n"
    "  --priority N          1 (highest) to 5 (lowest); default 3\n"
    "  --mailer TEXT         the X-Mailer header (default: none)\n"
    "  --locale L            the locale whose code page the message is written in (default:\n"
    "                        the Locale setting, else the environment; zh_TW: Big5)\n"
    "  --charset C           auto (default, or the Charset setting): the code page when it\n"
    "                        holds all of the text, else UTF-8; UTF-8: always UTF-8\n"
    "\n"
    "What is kept (folders under $XDG_DATA_HOME/hongyan, default ~/.local/share/hongyan):\n"
    "  --queue               on a failure worth another try (no connection, a time-out, a 4xx\n"
    "                        reply, a connection lost) keep the message in outbox/ and exit 0\n"
    "                        (Queue=auto; the default in the sendmail mode)\n"
    "  --no-queue            fail instead of queueing (Queue=never)\n"
    "  --save-sent           keep a copy of the message as it travelled in sent/ (SaveSent=on)\n"
    "  --flush               send every queued message now (--flush=due: those whose wait of\n"
    "                        1, 5, 15, 60 minutes, then hourly, has passed); a 5xx reply, or\n"
    "                        5 days in the queue, moves a message to failed/\n"
    "  --queue-list          list the queued messages (id, size, age, sender, last error,\n"
    "                        recipients)\n"
    "  --queue-remove ID     delete one queued message\n"
    "Each attempt is logged in $XDG_STATE_HOME/hongyan/hongyan.log (Log=PATH|off, Syslog=on).\n"
    "\n"
    "  --verbose             show the SMTP dialogue on standard error (login lines masked)\n"
    "  --progress            show a progress bar on standard error (default: on a terminal)\n"
    "  --no-progress         show no progress bar\n"
    "  --help                show this help and exit\n"
    "  --version             show the version and exit\n"
    "\n"
    "Exit status: 0 sent (or queued), 1 failed (or the outbox is busy with another flush),\n"
    "2 usage error.\n";

// Where an option's value goes, by the option's kind; exactly one member is set.
struct OptionRule {
  const char* name;
  std::optional<std::string> Options::*optional = nullptr;    // a value that may be left out
  std::string Options::*text = nullptr;                       // a value with a default
  std::vector<std::string> Options::*list = nullptr;          // repeatable: every value, in order
  bool Options::*flag = nullptr;                              // no value
  std::optional<std::string> Options::*inlineOnly = nullptr;  // a value only after "="
};

constexpr OptionRule kOptionTable[] = {
    {.name = "--host", .optional = &Options::host},
    {.name = "--port", .optional = &Options::port},
    {.name = "--user", .optional = &Options::user},
    {.name = "--password-file", .optional = &Options::passwordFile},
    {.name = "--password-command", .optional = &Options::passwordCommand},
    {.name = "--auth", .optional = &Options::auth},
    {.name = "--security", .optional = &Options::security},
    {.name = "--cafile", .optional = &Options::caFile},
    {.name = "--tls-fingerprint", .optional = &Options::tlsFingerprint},
    {.name = "--helo", .optional = &Options::helo},
    {.name = "--from", .text = &Options::from},
    {.name = "--to", .list = &Options::to},
    {.name = "--cc", .list = &Options::cc},
    {.name = "--bcc", .list = &Options::bcc},
    {.name = "--subject", .text = &Options::subject},
    {.name = "--body-file", .optional = &Options::bodyFile},
    {.name = "--attach", .list = &Options::attachments},
    {.name = "--encoding", .text = &Options::encoding},
    {.name = "--priority", .optional = &Options::priority},
    {.name = "--mailer", .text = &Options::mailer},
    {.name = "--timeout", .optional = &Options::timeout},
    {.name = "--max-time", .optional = &Options::maxTime},
    {.name = "--locale", .optional = &Options::locale},
    {.name = "--charset", .optional = &Options::charset},
    {.name = "--settings", .optional = &Options::settings},
    {.name = "--no-ehlo", .flag = &Options::noEhlo},
    {.name = "--verbose", .flag = &Options::verbose},
    {.name = "--progress", .flag = &Options::progress},
    {.name = "--no-progress", .flag = &Options::noProgress},
    {.name = "--help", .flag = &Options::help},
    {.name = "--version", .flag = &Options::version},
    {.name = "--queue", .flag = &Options::queue},
    {.name = "--no-queue", .flag = &Options::noQueue},
    {.name = "--save-sent", .flag = &Options::saveSent},
    {.name = "--flush", .inlineOnly = &Options::flush},
    {.name = "--queue-list", .flag = &Options::queueList},
    {.name = "--queue-remove", .optional = &Options::queueRemove},
};

// One command-line argument: "--name=value" carries its value inline.
struct Argument {
  std::string name;
  std::optional<std::string> inlineValue;
};

Argument SplitArgument(const std::string& text) {
  Argument arg{text, std::nullopt};
  if (text.rfind("--", 0) != 0) return arg;
  const size_t equals = text.find('=');
  if (equals != std::string::npos) {
    arg.inlineValue = text.substr(equals + 1);
    arg.name.resize(equals);
  }
  return arg;
}

const OptionRule& FindOption(const std::string& name) {
  for (const OptionRule& rule : kOptionTable) {
    if (name == rule.name) return rule;
  }
  throw UsageError("unknown argument: " + name);
}

// The value of an option that takes one: the inline value, else the next argument (taken, so that
// it is not read as an option of its own).
std::string TakeValue(const Argument& arg, int argc, char** argv, int& i) {
  if (arg.inlineValue) return *arg.inlineValue;
  if (i + 1 >= argc) throw UsageError(arg.name + " needs a value");
  return argv[++i];
}

void SetFlag(const OptionRule& rule, const Argument& arg, Options& o) {
  if (arg.inlineValue) throw UsageError(arg.name + " takes no value");
  o.*rule.flag = true;
}

void StoreValue(const OptionRule& rule, std::string value, Options& o) {
  if (rule.optional != nullptr) {
    o.*rule.optional = std::move(value);
  } else if (rule.text != nullptr) {
    o.*rule.text = std::move(value);
  } else {
    (o.*rule.list).push_back(std::move(value));
  }
}

// Every option but a list takes one value: given twice, one of the two would be dropped without a
// word, so that is a mistake in the command line.
// The first such option is noted, and refused once --help and --version have had their say.
void NoteRepeated(const OptionRule& rule, std::vector<const OptionRule*>& seen, Options& o) {
  if (rule.list != nullptr || rule.flag != nullptr) return;
  if (std::find(seen.begin(), seen.end(), &rule) != seen.end()) {
    if (o.repeated.empty()) o.repeated = rule.name;
    return;
  }
  seen.push_back(&rule);
}

Options ParseArguments(int argc, char** argv) {
  Options o;
  std::vector<const OptionRule*> seen;
  for (int i = 1; i < argc; ++i) {
    const Argument arg = SplitArgument(argv[i]);
    const OptionRule& rule = FindOption(arg.name);
    NoteRepeated(rule, seen, o);
    if (rule.flag != nullptr) {
      SetFlag(rule, arg, o);
    } else if (rule.inlineOnly != nullptr) {
      o.*rule.inlineOnly = arg.inlineValue.value_or(std::string());
    } else {
      StoreValue(rule, TakeValue(arg, argc, argv, i), o);
    }
  }
  return o;
}

int IntegerArgument(const char* name, const std::string& text, int low, int high) {
  int value = 0;
  if (!TryStrToInt(text, value) || value < low || value > high) {
    throw UsageError(
        Format("%s must be a number from %d to %d, not \"%s\"", name, low, high, text.c_str()));
  }
  return value;
}

// A name that goes into a command line as it stands: no control characters, no blanks.
void CheckCommandWord(const char* name, const std::string& text) {
  for (unsigned char c : text) {
    if (c <= 32 || c == 127) throw UsageError(Format("%s must be one word without controls", name));
  }
}

// Text the user gave, in the system code page. Text that is not UTF-8 is refused rather than
// turned into question marks.
std::string FromUser(const char* what, const std::string& utf8) {
  if (!IsUtf8(utf8)) throw UsageError(Format("%s is not UTF-8 text", what));
  return Utf8ToCodePage(utf8);
}

// Text of the message as the user gave it, checked to be UTF-8; PrepareMessageText makes it the
// message's text.
std::string Utf8FromUser(const char* what, const std::string& utf8) {
  if (!IsUtf8(utf8)) throw UsageError(Format("%s is not UTF-8 text", what));
  return utf8;
}

// The charset of the message's text: --charset, else the Charset setting, else auto.
TIdTextCharset ChooseCharset(const Options& o, const THongyanSettings& settings) {
  try {
    return TextCharsetFromName(
        o.charset.value_or(settings.Charset.empty() ? "auto" : settings.Charset));
  } catch (const EIdMessageException& e) {
    throw UsageError("--charset: " + e.Message());
  }
}

// The most body text taken from a file or standard input; a body that large belongs in an
// attachment, and a source without end (/dev/zero) must not fill the memory.
constexpr int64_t kMaxBodyBytes = 32 << 20;

// The body from standard input, read at the descriptor so that every failure is seen: a closed
// standard input, a folder, an I/O error. Each is an error, so that an empty body is only ever sent
// for an input that really was empty.
std::string ReadBody(const std::optional<std::string>& path) {
  if (path && *path != "-") return ReadRegularFile(*path, kMaxBodyBytes, "body file");
  std::string text;
  char block[65536];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, block, sizeof block);
    if (got == 0) return text;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      throw Exception(std::string("Cannot read the body from standard input: ") +
                      (errno == EBADF ? "it is closed" : std::strerror(errno)) +
                      "; nothing was sent");
    }
    if (static_cast<int64_t>(text.size()) + got > kMaxBodyBytes) {
      throw Exception(Format("The body on standard input is larger than %lld bytes",
                             static_cast<long long>(kMaxBodyBytes)));
    }
    text.append(block, static_cast<size_t>(got));
  }
}

// An attachment is only read once the server waits for the message text; a file that cannot be
// read then costs the whole connection. Look at each one before anything is sent.
void CheckAttachment(const std::string& path) {
  // Opened without waiting: a FIFO with no writer would hold open() forever.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw Exception("Cannot read the attachment \"" + path + "\"");
  struct stat info {};
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  close(fd);
  if (!regular) throw Exception("The attachment \"" + path + "\" is not a regular file");
}

// The header block is only written once the server waits for the message text, where a value it
// refuses (a line break in the subject, say) would cost the connection. Build it once beforehand so
// that such a value is reported before anything is sent; the content type it settles is put back.
void CheckHeaders(TIdMessage& message, const std::string& mailAgent) {
  const std::string contentType = message.ContentType();
  message.ExtraHeaders().StoreValue("X-Mailer", mailAgent);
  BuildHeaders(message);
  message.SetContentType(contentType);
}

// The X-Mailer value as it goes into the header: where it is not ASCII, in encoded words of the
// message's header charset, as the Subject is, so that no 8-bit byte reaches the header block.
std::string MailAgentHeader(TIdMessage& message, const std::string& text) {
  TTransfer transfer = bit8;
  char letter = 'B';
  std::string label;
  MessageHeaderCharset(message, transfer, letter, label);
  message.AdjustHeaderCharset(transfer, letter, label);
  return EncodeHeaderWords(text, "", letter, transfer, label, std::strlen("X-Mailer: "));
}

// The SMTP client that shows its dialogue on standard error, with what carries the user name, the
// password or the token masked: the two lines after AUTH LOGIN, an AUTH line's initial response.
class TVerboseSMTP : public TIdSMTP {
 public:
  using TIdSMTP::IssueCommand;

  int16_t IssueCommand(const std::string& line, const TIdReplyCodes& accepted) override {
    if (masked_ > 0) {
      --masked_;
      Show("C: ****");
    } else if (line.rfind("AUTH ", 0) == 0 && line.find(' ', 5) != std::string::npos) {
      Show("C: " + line.substr(0, line.find(' ', 5)) + " ****");
    } else {
      Show("C: " + line);
    }
    if (line == "AUTH LOGIN") masked_ = 2;
    return TIdSMTP::IssueCommand(line, accepted);
  }

  int16_t AwaitReply(const TIdReplyCodes& accepted) override {
    try {
      const int16_t code = TIdSMTP::AwaitReply(accepted);
      ShowReply();
      return code;
    } catch (const EIdProtocolReplyError&) {
      ShowReply();
      throw;
    }
  }

  void WritePipelined(const std::vector<std::string>& commands) override {
    for (const std::string& command : commands) Show("C: " + command);
    TIdSMTP::WritePipelined(commands);
  }

  void WriteMessage(TIdMessage& message, bool headersOnly) override {
    Show("C: (the message text)");
    TIdSMTP::WriteMessage(message, headersOnly);
  }

  void CloseSession() override {
    if (IsConnected()) Show("C: QUIT");
    TIdSMTP::CloseSession();
  }

 private:
  static void Show(const std::string& line) { std::cerr << ForTerminal(line) << '\n'; }

  void ShowReply() {
    const TStringList& text = LastReply().Text();
    const std::string code = LastReply().TextCode();
    for (int i = 0; i < text.Count(); ++i) {
      Show("S: " + code + (i + 1 < text.Count() ? "-" : " ") + text[i]);
    }
  }

  int masked_ = 0;
};

// The protection and login options, for what the settings file gives otherwise.
SecurityOptions SecurityOf(const Options& o) {
  return SecurityOptions{o.security, o.caFile, o.tlsFingerprint, o.auth, o.passwordCommand, {}};
}

// The server and the login from the options, else the settings, checked against each other.
ServerChoice ChooseServer(const Options& o, const THongyanSettings& settings) {
  ServerChoice server;
  server.host = o.host.value_or(settings.ServerHost);
  if (server.host.empty()) {
    throw UsageError("no server: give --host or set ServerHost in the settings");
  }
  server.port = o.port ? IntegerArgument("--port", *o.port, 1, 65535) : settings.ServerPort;
  if (o.timeout) server.timeout = IntegerArgument("--timeout", *o.timeout, 0, 0x7FFFFFFF);
  if (o.helo) CheckCommandWord("--helo", *o.helo);
  server.user = o.user.value_or(settings.LoginUser);
  if (o.passwordFile && o.passwordCommand) {
    throw UsageError("give --password-file or --password-command, not both");
  }
  if ((o.passwordFile || o.passwordCommand) && server.user.empty()) {
    throw UsageError(std::string(o.passwordFile ? "--password-file" : "--password-command") +
                     " needs a user name: give --user or set LoginUser");
  }
  const bool command = !PasswordCommandOf(SecurityOf(o), settings).empty();
  if (o.user && !o.passwordFile && !command && settings.LoginPassword.empty()) {
    throw UsageError(
        "--user needs --password-file or --password-command (or LoginPassword or "
        "PasswordCommand in the settings)");
  }
  server.login =
      !server.user.empty() && (o.passwordFile || command || !settings.LoginPassword.empty());
  if (server.login && o.noEhlo) {
    throw UsageError("--no-ehlo cannot log in: the login needs EHLO");
  }
  return server;
}

// The attachment encodings that --encoding names.
struct EncodingChoice {
  const char* option;
  TIdMessageEncoding encoding;
  const char* attachmentEncoding;
};

constexpr EncodingChoice kEncodings[] = {
    {"mime", meMIME, "MIME"},
    {"uue", meUU, "UUE"},
    {"xxe", meUU, "XXE"},
};

const EncodingChoice& ChooseEncoding(const std::string& option) {
  for (const EncodingChoice& choice : kEncodings) {
    if (option == choice.option) return choice;
  }
  throw UsageError("--encoding must be mime, uue or xxe, not \"" + option + "\"");
}

// Every value of a repeated list option, each read on its own, in the order given.
void AddAddressLists(const char* option, const std::vector<std::string>& values,
                     TIdEMailAddressList& list) {
  for (const std::string& value : values) {
    TIdEMailAddressList parsed;
    parsed.SetAddressListText(Utf8FromUser(option, value));
    for (int i = 0; i < parsed.Count(); ++i) list.Add()->Assign(*parsed.Items(i));
  }
}

void SetAddresses(const Options& o, TIdMessage& message) {
  try {
    message.From().SetText(Utf8FromUser("--from", o.from));
    AddAddressLists("--to", o.to, message.Recipients());
    AddAddressLists("--cc", o.cc, message.CCList());
    AddAddressLists("--bcc", o.bcc, message.BccList());
  } catch (const EIdEmailParseError& e) {
    throw UsageError("an address cannot be read: " + e.Message());
  }
  if (message.Recipients().Count() + message.CCList().Count() + message.BccList().Count() == 0) {
    throw UsageError("no recipient address in --to, --cc or --bcc");
  }
}

void SetBody(const std::string& text, TIdMessage& message) {
  if (!IsUtf8(text)) throw Exception("The body is not UTF-8 text; nothing was sent");
  // Mail text cannot carry NUL bytes; dropping them would change the text without a word.
  if (text.find('\0') != std::string::npos) {
    throw Exception(
        "The body holds NUL bytes, which mail text cannot carry (send such a file with "
        "--attach); nothing was sent");
  }
  TStringList body;
  body.SetText(text);
  message.SetBody(body);
}

// The message as the options describe it, body and attachments included, checked as far as it
// can be before anything is sent.
void BuildMessage(const Options& o, TIdMessage& message) {
  if (o.from.empty()) throw UsageError("no sender: give --from");
  if (o.to.empty() && o.cc.empty() && o.bcc.empty()) {
    throw UsageError("no recipient: give --to, --cc or --bcc");
  }
  const EncodingChoice& encoding = ChooseEncoding(o.encoding);
  const int priority = o.priority ? IntegerArgument("--priority", *o.priority, 1, 5) : 3;

  message.SetEncoding(encoding.encoding);
  message.SetAttachmentEncoding(encoding.attachmentEncoding);
  SetAddresses(o, message);
  message.SetSubject(Utf8FromUser("--subject", o.subject));
  message.SetPriority(static_cast<TIdMessagePriority>(priority - 1));
  for (const std::string& path : o.attachments) CheckAttachment(path);
  SetBody(ReadBody(o.bodyFile), message);
  for (const std::string& path : o.attachments) {
    TIdAttachment::Create(message.Parts(), path);
  }
}

// The SMTP client for the chosen server, over `transport`, with the dialogue shown on standard
// error when asked for.
std::unique_ptr<TIdSMTP> MakeClient(const Options& o, const ServerChoice& server,
                                    const std::string& mailAgent, TIdIOHandlerSocket& transport) {
  // Commands are short and each waits for its reply: send every write at once instead of holding
  // it back for the acknowledgement of the one before (the "." after the message text above all).
  transport.SetUseNagle(false);
  std::unique_ptr<TIdSMTP> smtp =
      o.verbose ? std::make_unique<TVerboseSMTP>() : std::make_unique<TIdSMTP>();
  smtp->SetIOHandler(&transport);
  smtp->SetHost(server.host);
  smtp->SetPort(server.port);
  smtp->SetReadTimeout(server.timeout);
  // A server that stops taking the message text is as silent as one that stops answering.
  smtp->SetWriteTimeout(server.timeout);
  if (o.noEhlo) smtp->SetUseEhlo(false);
  smtp->SetMailAgent(mailAgent);
  return smtp;
}

// The secret of the login: from --password-file, else from the password command, else from the
// settings file, which must then be private.
std::string LoginSecret(const Options& o, const THongyanSettings& settings) {
  const std::string command = PasswordCommandOf(SecurityOf(o), settings);
  if (o.passwordFile) return ReadSecretFile(*o.passwordFile);
  if (!command.empty()) return RunPasswordCommand(command, settings.PasswordCommandTimeout);
  CheckPasswordNotExposed(settings);
  return settings.LoginPassword;
}

// The login; the secret's copy here is wiped once the client holds its own, on every path.
void SetLogin(const Options& o, const THongyanSettings& settings, const ServerChoice& server,
              TIdSMTP& smtp) {
  const TWipedText secret(LoginSecret(o, settings));
  ApplyLogin(smtp, ChooseAuth(SecurityOf(o), settings), server.user, secret.Text());
}

void Connect(TIdSMTP& smtp, const ServerChoice& server) {
  smtp.OpenSession(server.timeout > 0 ? server.timeout : -1);
  if (server.login && !smtp.IsSchemeOffered(smtp.AuthenticationType())) {
    std::cerr << "hongyan-send: warning: the server does not offer a login scheme that fits ("
              << (SchemeName(smtp.AuthenticationType()).empty()
                      ? "auto"
                      : SchemeName(smtp.AuthenticationType()))
              << "); sending without a login\n";
  }
}

// A failed goodbye changes nothing about how the transaction ended.
void CloseQuietly(TIdSMTP& smtp) {
  try {
    smtp.CloseSession();
  } catch (const std::exception&) {
  }
}

// Sends and says QUIT, also on a session that a refusal left open (a failure inside the message
// text has already dropped the connection, and then nothing is written).
void SendAndClose(TIdSMTP& smtp, TIdMessage& message) {
  try {
    smtp.SendMessage(message);
  } catch (...) {
    CloseQuietly(smtp);
    throw;
  }
  CloseQuietly(smtp);
}

// The password and the token leave the memory with the session, on every path.
class WipedSecrets {
 public:
  explicit WipedSecrets(TIdSMTP& smtp) : smtp_(smtp) {}
  ~WipedSecrets() {
    smtp_.WipePassword();
    smtp_.WipeOAuthToken();
  }
  WipedSecrets(const WipedSecrets&) = delete;
  WipedSecrets& operator=(const WipedSecrets&) = delete;

 private:
  TIdSMTP& smtp_;
};

// Connects to the chosen server with the client the options ask for, logs in when due, sends
// `message` and says QUIT. Both modes send this way. The secret's bytes go once it is used (core
// dumps are off from the start of main).
void Deliver(const Options& o, THongyanSettings& settings, const ServerChoice& server,
             TIdMessage& message, const std::string& mailAgent,
             hongyan_send::DeliveryReport& report) {
  report.server = server.host + ":" + std::to_string(server.port);
  TIdIOHandlerTLS transport;
  const std::unique_ptr<TIdSMTP> smtp = MakeClient(o, server, mailAgent, transport);
  SecurityOptions security = SecurityOf(o);
  if (o.helo) security.heloName = FromUser("--helo", *o.helo);
  ApplySecurity(security, settings, *smtp);
  if (server.login) SetLogin(o, settings, server, *smtp);
  TProgressBar bar(std::cerr, ExpectedTextSize(message, o.attachments), TerminalColumns());
  if (WantsProgressBar(o.progress, o.noProgress, ::isatty(STDERR_FILENO) != 0)) bar.Follow(*smtp);
  WipeText(settings.LoginPassword);
  const WipedSecrets wiped(*smtp);
  Connect(*smtp, server);
  hongyan_send::NoteSession(*smtp, report);
  SendAndClose(*smtp, message);
  hongyan_send::NoteFinalReply(*smtp, report);
  bar.Finish();
}

// The queue commands; a flush sends each queued message as the sendmail mode sends a finished
// one, through the server chosen once, without a progress bar, each with the settings' secret.
int RunQueueCommands(const Options& options, const THongyanSettings& settings) {
  hongyan_send::CheckQueueCommand(options);
  Options o = options;
  if (!o.progress) o.noProgress = true;
  // The server is chosen when the first message is sent: a flush of an empty outbox (the timer's,
  // every few minutes) needs none.
  std::optional<ServerChoice> server;
  return hongyan_send::RunQueueCommand(
      o, settings, [&](TIdMessage& message, hongyan_send::DeliveryReport& report) {
        if (!server) server = ChooseServer(o, settings);
        THongyanSettings copy = settings;
        Deliver(o, copy, *server, message, std::string(), report);
      });
}

int Run(int argc, char** argv) {
  const Options o = ParseArguments(argc, argv);
  if (o.help) {
    hongyan_send::PrintHelp();
    return 0;
  }
  if (o.version) {
    hongyan_send::PrintVersion();
    return 0;
  }
  if (!o.repeated.empty()) throw UsageError(o.repeated + " is given more than once");
  long long maxTime = 0;
  if (o.maxTime && (!ParseSeconds(*o.maxTime, maxTime) || maxTime == 0)) {
    throw UsageError("--max-time must be a number of seconds above 0, not \"" + *o.maxTime + "\"");
  }
  const RunLimit limit(maxTime);
  THongyanSettings settings = LoadSettings(o.settings.value_or(std::string()));
  InitSystemLocale(o.locale.value_or(settings.Locale));
  if (hongyan_send::IsQueueCommand(o)) return RunQueueCommands(o, settings);
  const hongyan_send::KeepChoice keep = hongyan_send::ChooseKeeping(o, settings, false);
  const ServerChoice server = ChooseServer(o, settings);

  TIdMessage message;
  BuildMessage(o, message);
  PrepareMessageText(message, ChooseCharset(o, settings));
  const std::string mailAgent = MailAgentHeader(message, FromUser("--mailer", o.mailer));
  CheckHeaders(message, mailAgent);
  return hongyan_send::SendAndKeep(keep, message, mailAgent, nullptr,
                                   [&](TIdMessage& m, hongyan_send::DeliveryReport& r) {
                                     Deliver(o, settings, server, m, mailAgent, r);
                                   });
}

}  // namespace

namespace hongyan_send {

bool LongOptionTakesValue(const std::string& name) {
  const OptionRule& rule = FindOption(name);
  return rule.flag == nullptr && rule.inlineOnly == nullptr;
}

void PrintHelp() { std::cout << kUsage << kSendmailUsage; }

void PrintVersion() { std::cout << "hongyan-send " << kVersion << '\n'; }

std::string TerminalText(const std::string& text) { return ForTerminal(text); }

int SendThroughServer(const std::vector<std::string>& options, TIdMessage& message,
                      const std::vector<std::string>* headerWithBcc) {
  std::vector<std::string> args = {"hongyan-send"};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  argv.reserve(args.size());
  for (std::string& arg : args) argv.push_back(arg.data());
  Options o = ParseArguments(static_cast<int>(argv.size()), argv.data());
  // The programs that call a sendmail (git send-email, mutt) share their terminal with it: no
  // progress bar there unless asked for.
  if (!o.progress) o.noProgress = true;
  THongyanSettings settings = LoadSettings(o.settings.value_or(std::string()));
  InitSystemLocale(o.locale.value_or(settings.Locale));
  if (IsQueueCommand(o)) throw UsageError("the queue commands are not used with a message");
  const KeepChoice keep = ChooseKeeping(o, settings, true);
  const ServerChoice server = ChooseServer(o, settings);
  return SendAndKeep(keep, message, std::string(), headerWithBcc,
                     [&](TIdMessage& m, DeliveryReport& report) {
                       Deliver(o, settings, server, m, std::string(), report);
                     });
}

Options ParseOptions(int argc, char** argv) { return ParseArguments(argc, argv); }

ServerChoice ServerFor(const Options& o, const THongyanSettings& settings) {
  return ChooseServer(o, settings);
}

int RunOptionMode(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (...) {
    return ReportFailure(std::current_exception(), TRunMode::rmOptions);
  }
}

int ReportFailure(const std::exception_ptr& failure, TRunMode mode) {
  TFailureAnswer answer = AnswerForKind(TFailureKind::fkInternal);
  std::string reason = "an unknown failure";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    answer = AnswerFor(e);
    reason = TerminalReason(e);
  } catch (...) {
  }
  std::cerr << "hongyan-send: " << ForTerminal(reason) << '\n';
  if (answer.kind == TFailureKind::fkUsage) std::cerr << "Try 'hongyan-send --help'.\n";
  return mode == TRunMode::rmSendmail ? answer.sendmailStatus : answer.sendStatus;
}

}  // namespace hongyan_send
