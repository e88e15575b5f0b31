#include "smtp/IdSMTP.h"

#include "coder/IdCoder3to4.h"
#include "message/IdEMailAddress.h"
#include "message/IdGlobal.h"
#include "message/IdHeaderList.h"
#include "message/IdMessage.h"
#include "net/IdIOHandlerSocket.h"
#include "net/IdStack.h"
#include "platform/Secrets.h"
#include "platform/Text.h"
#include "smtp/IdSMTPAddress.h"
#include "tls/IdIOHandlerTLS.h"
#include "writer/IdDataStream.h"
#include "writer/IdMessageWriter.h"

namespace {

// The text of a command argument as it may be shown in a message: control bytes spelled out.
std::string Printable(const std::string& text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c < 32) {
      shown += "\\x";
      AppendHexByte(shown, c);
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

// A CR or LF (or any other control byte) in an address or a name would end the command line it
// goes into and let the rest be taken as commands of its own.
void CheckCommandArgument(const char* what, const std::string& text) {
  for (unsigned char c : text) {
    if (c < 32) {
      throw EIdException(
          Format("%s holds a control character: \"%s\"", what, Printable(text).c_str()));
    }
  }
}

// A decimal count of bytes, digits only and not beyond 18 of them.
bool ParseByteCount(std::string_view text, int64_t& count) {
  if (text.empty() || text.size() > 18) return false;
  count = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    count = count * 10 + (c - '0');
  }
  return true;
}

}  // namespace

TIdSMTP::TIdSMTP(TComponent* owner)
    : TIdMessageClient(owner),
      extensions_(std::make_unique<TStringList>()),
      offeredSchemes_(std::make_unique<TStringList>()) {
  SetUseEhlo(true);
  SetAuthenticationType(atNone);
  SetPort(25);
}

TIdSMTP::~TIdSMTP() {
  WipeOAuthToken();
  WipePassword();
}

void TIdSMTP::SetOAuthToken(const std::string& token) {
  if (&token == &oauthToken_) return;
  WipeText(oauthToken_);
  oauthToken_ = token;  // into the wiped buffer when it is large enough
}

void TIdSMTP::WipeOAuthToken() { WipeText(oauthToken_); }

void TIdSMTP::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TIdSMTP*>(&source);
  if (other == nullptr) {
    TIdMessageClient::Assign(source);
    return;
  }
  SetAuthenticationType(other->AuthenticationType());
  SetHost(other->Host());
  SetMailAgent(other->MailAgent());
  SetPassword(other->Password());
  SetPort(other->Port());
  SetUsername(other->Username());
}

void TIdSMTP::SetAuthenticationType(TAuthenticationType value) {
  authenticationType_ = value;
  if (value != atNone) useEhlo_ = true;
}

void TIdSMTP::SetUseEhlo(bool value) {
  useEhlo_ = value;
  if (!value) authenticationType_ = atNone;
}

std::string TIdSMTP::GreetingName() const {
  if (!HeloName().empty()) return HeloName();
  std::string host = TIdStack::LocalHostName();
  if (host.find('.') != std::string::npos && host.back() != '.') return host;
  // A bare host name means nothing to the server: the address literal of this end of the
  // connection stands in for it.
  const auto* socket = dynamic_cast<const TIdIOHandlerSocket*>(IOHandler());
  const std::string ip =
      socket != nullptr && socket->Binding() != nullptr ? socket->Binding()->IP() : std::string();
  if (ip.empty()) return host;
  return ip.find(':') != std::string::npos ? "[IPv6:" + ip + "]" : "[" + ip + "]";
}

void TIdSMTP::OpenSession(int timeout) {
  CheckCommandArgument("HeloName", HeloName());
  PrepareTLS();
  TIdMessageClient::OpenConnection(timeout);
  // A new connection is a new login, also when the last one was dropped by the server.
  loggedIn_ = false;
  try {
    SetAwaiting("send its greeting");
    AwaitReply({220});
    SetEightBitMime(false);
    smtpUtf8_ = false;
    const std::string name = GreetingName();
    SecureSession(Introduce(name), name);
    SetEightBitMime(IsExtensionOffered("8BITMIME"));
    smtpUtf8_ = IsExtensionOffered("SMTPUTF8");
  } catch (...) {
    try {
      CloseSession();
    } catch (...) {
      // The failure of the opening is the one to report.
    }
    throw;
  }
}

void TIdSMTP::PrepareTLS() {
  if (IOHandler() == nullptr) {
    auto handler = std::make_unique<TIdIOHandlerTLS>(this);
    handler->SetOnStatus(OnStatus());  // a copy taken now
    AdoptIOHandler(std::move(handler));
  }
  auto* tls = dynamic_cast<TIdIOHandlerTLS*>(IOHandler());
  if (tls == nullptr) {
    if (UsesImplicitTLS(security_, Port()) || security_ == secStartTLS) {
      throw EIdSMTPSecurityError("The connection's transport cannot speak TLS, which Security=" +
                                 SecurityName(security_) + " asks for.");
    }
    return;
  }
  tls->SetImplicitTLS(UsesImplicitTLS(security_, Port()));
  tls->SetCAFile(caFile_);
  tls->SetFingerprint(tlsFingerprint_);
  tls->SetVerifyHost(std::string());
  tls->SetHandshakeTimeout(ReadTimeout() == 0 ? IdTimeoutInfinite : ReadTimeout());
}

bool TIdSMTP::Introduce(const std::string& name) {
  offeredSchemes_->Clear();
  extensions_->Clear();
  maxMessageSize_ = 0;
  if (UseEhlo() && IssueCommand("EHLO " + name) == 250) {
    CollectAuthSchemes();
    return true;
  }
  IssueCommand("HELO " + name, 250);
  return false;
}

void TIdSMTP::SecureSession(bool extended, const std::string& name) {
  if (Encrypted() || security_ == secNone || security_ == secTLS) return;
  auto* tls = dynamic_cast<TIdIOHandlerTLS*>(IOHandler());
  if (!extended || !IsExtensionOffered("STARTTLS") || tls == nullptr) {
    if (security_ == secStartTLS) {
      throw EIdSMTPSecurityError("The server " + Host() +
                                 " does not offer STARTTLS; with Security=starttls nothing is "
                                 "sent without encryption.");
    }
    return;
  }
  const int16_t code = IssueCommand("STARTTLS");
  if (code != 220) {
    // The server is not trusted further: not even QUIT goes to it.
    const std::string text = LastReply().Text().Text();
    CloseWithoutQuit();
    throw EIdStartTLSRefused(code, "The server refused STARTTLS (" + std::to_string(code) +
                                       "); nothing further was sent to it.\r\n" + text);
  }
  // Whatever came before the handshake is not part of the protected session.
  InputBuffer().Empty();
  {
    BusyScope busy(*this);
    tls->StartTLS();
  }
  // The login schemes and extensions of the plaintext EHLO are not to be believed.
  Introduce(name);
}

bool TIdSMTP::Encrypted() const {
  const auto* tls = dynamic_cast<const TIdIOHandlerTLS*>(IOHandler());
  return tls != nullptr && tls->Encrypted();
}

bool TIdSMTP::IsExtensionOffered(const std::string& keyword) const {
  return extensions_->IndexOf(AsciiUpperCase(keyword)) >= 0;
}

void TIdSMTP::CloseSession() {
  std::exception_ptr failure;
  try {
    if (IsConnected()) WriteTextLine("QUIT");
  } catch (...) {
    failure = std::current_exception();
  }
  TIdMessageClient::CloseConnection();
  loggedIn_ = false;
  if (failure) std::rethrow_exception(failure);
}

void TIdSMTP::CollectAuthSchemes() {
  const TStringList& lines = LastReply().Text();
  maxMessageSize_ = 0;
  for (int i = 1; i < lines.Count(); ++i) {
    std::string line = lines[i];
    const std::string keyword = AsciiUpperCase(CutToken(line, " ", true));
    if (!keyword.empty() && extensions_->IndexOf(keyword) < 0) extensions_->Add(keyword);
    int64_t limit = 0;
    if (keyword == "SIZE" && ParseByteCount(Trim(line), limit)) maxMessageSize_ = limit;
  }
  for (const std::string& text : lines) {
    const std::string line = AsciiUpperCase(text);
    if (line.compare(0, 5, "AUTH ") != 0 && line.compare(0, 5, "AUTH=") != 0) continue;
    std::string rest = line.substr(4);
    while (!rest.empty()) {
      for (char& c : rest) {
        if (c == '=') c = ' ';
      }
      const std::string scheme = CutToken(rest, " ", true);
      if (!scheme.empty() && offeredSchemes_->IndexOf(scheme) < 0) offeredSchemes_->Add(scheme);
    }
  }
}

bool TIdSMTP::IsSchemeOffered(TAuthenticationType type) {
  return ChooseScheme(type, *offeredSchemes_, !oauthToken_.empty()) != atNone;
}

std::string TIdSMTP::VerifyMailbox(const std::string& name) {
  CheckCommandArgument("Mailbox", name);
  IssueCommand("VRFY " + name, {250, 251});
  const TStringList& text = LastReply().Text();
  return text.Count() > 0 ? text[0] : std::string();
}

void TIdSMTP::ExpandList(const std::string& name) {
  CheckCommandArgument("List name", name);
  IssueCommand("EXPN " + name, {250, 251});
}

bool TIdSMTP::PerformLogin() {
  const TAuthenticationType scheme =
      AuthenticationType() == atAuto ? ChooseScheme(atAuto, *offeredSchemes_, !oauthToken_.empty())
                                     : AuthenticationType();
  bool ran = false;
  if (scheme != atNone) {
    const std::string remoteIP = SocketView() != nullptr && SocketView()->Binding() != nullptr
                                     ? SocketView()->Binding()->RemoteIP()
                                     : std::string();
    if (!MaySendSecret(security_, Encrypted(), remoteIP)) {
      throw EIdSMTPSecurityError(
          "The login was not attempted: the connection to " + Host() +
          " is not encrypted (the server offers no STARTTLS), and a password or token goes in "
          "plaintext only to this machine or with Security=none.");
    }
    LogInWith(scheme);
    ran = true;
  }
  loggedIn_ = true;
  return ran;
}

void TIdSMTP::LogInWith(TAuthenticationType scheme) {
  const std::string& token = oauthToken_.empty() ? Password() : oauthToken_;
  // Each initial response lives in a wiped buffer until its command has been answered.
  switch (scheme) {
    case atLogin:
      IssueCommand("AUTH LOGIN", 334);
      IssueEncoded("", Username(), {334});
      IssueEncoded("", Password(), {235});
      break;
    case atPlain:
      IssueEncoded("AUTH PLAIN ", TWipedText(PlainResponse(Username(), Password())).Text(), {235});
      break;
    case atXOAuth2:
      BearerLogin("AUTH XOAUTH2 ", TWipedText(XOAuth2Response(Username(), token)).Text(), "");
      break;
    case atOAuthBearer:
      // After a refusal the scheme's client answers with a lone 0x01 byte, "AQ==" in base64.
      BearerLogin("AUTH OAUTHBEARER ",
                  TWipedText(OAuthBearerResponse(Username(), token, Host(), Port())).Text(),
                  "AQ==");
      break;
    case atNone:
    case atAuto: break;
  }
}

int16_t TIdSMTP::IssueEncoded(std::string_view prefix, const std::string& secret,
                              const TIdReplyCodes& accepted) {
  TWipedText line(prefix.size() + TIdEncoder3to4::EncodedLength(secret.size()));
  line.Text().append(prefix);
  AppendBase64(line.Text(), reinterpret_cast<const uint8_t*>(secret.data()), secret.size());
  return IssueCommand(line.Text(), accepted);
}

void TIdSMTP::BearerLogin(std::string_view command, const std::string& response,
                          const std::string& challengeAnswer) {
  if (IssueEncoded(command, response, {235, 334}) == 334) IssueCommand(challengeAnswer, 235);
}

TIdSMTP::Envelope TIdSMTP::MakeEnvelope(const TIdMessage& message) const {
  Envelope envelope;
  bool utf8 = false;
  // A control character would end the command line and let the rest be taken as commands of its
  // own; anything else that is not a mailbox (text after ">", raw code-page bytes) is refused too.
  const std::string& from = message.From().Address();
  CheckCommandArgument("Sender address", from);
  // A UTF-8 message holds its addresses in UTF-8 already, others in the code page.
  const bool utf8Text = message.Utf8Text();
  if (!from.empty()) {
    envelope.from = EnvelopeAddress("Sender address", from, utf8Text, smtpUtf8_, utf8);
  }
  envelope.utf8 = utf8;
  for (const TIdEMailAddressList* list :
       {&message.Recipients(), &message.CCList(), &message.BccList()}) {
    for (int i = 0; i < list->Count(); ++i) {
      const std::string& address = list->Items(i)->Address();
      CheckCommandArgument("Recipient address", address);
      envelope.recipients.push_back(
          EnvelopeAddress("Recipient address", address, utf8Text, smtpUtf8_, utf8));
      envelope.utf8 = envelope.utf8 || utf8;
    }
  }
  return envelope;
}

void TIdSMTP::SendMessage(TIdMessage& message) {
  const Envelope envelope = MakeEnvelope(message);
  const TransactionScope transaction(*this);
  const bool loginDue =
      AuthenticationType() != atNone && IsSchemeOffered(AuthenticationType()) && !LoggedIn();
  // With PIPELINING, RSET goes out with the envelope unless a login must come between them.
  const bool pipelined = IsExtensionOffered("PIPELINING");
  if (!pipelined || loginDue) IssueCommand("RSET");
  if (loginDue) PerformLogin();
  // SIZE counts the very text that DATA then carries. A Message-ID made up here names this
  // machine, which the message model does not know.
  const TIdMessageStamp stamp(message, LocalHostName());
  const std::string mailFrom = MailFromCommand(envelope, message);
  if (pipelined) {
    SendEnvelopePipelined(envelope, mailFrom, !loginDue);
  } else {
    IssueCommand(mailFrom, 250);
    for (const std::string& recipient : envelope.recipients) {
      IssueCommand("RCPT TO:<" + recipient + ">", {250, 251});
    }
    IssueCommand("DATA", 354);
  }
  try {
    message.ExtraHeaders().StoreValue("X-Mailer", MailAgent());
    // The message text and the line "." that ends it.
    WriteMessageData(message);
  } catch (...) {
    // The server is inside the message text: whatever came next (the next transaction's RSET
    // included) would become part of it. Dropping the connection without "." makes the server
    // discard the incomplete message.
    CloseWithoutQuit();
    throw;
  }
  SetAwaiting("answer the message text's final \".\"");
  AwaitReply({250});
}

std::string TIdSMTP::MailFromCommand(const Envelope& envelope, TIdMessage& message) {
  const bool eightBit = EightBitMime() && MessageNeeds8BitMime(message);
  return "MAIL FROM:<" + envelope.from + ">" + (eightBit ? " BODY=8BITMIME" : "") +
         (envelope.utf8 ? " SMTPUTF8" : "") + SizeParameter(message);
}

namespace {

// Takes every byte and keeps only the count.
class TCountingStream : public TStream {
 public:
  int64_t Read(void* /*buffer*/, int64_t /*count*/) override { return 0; }
  int64_t Write(const void* /*buffer*/, int64_t count) override {
    written += count;
    return count;
  }
  int64_t Seek(int64_t /*offset*/, TSeekOrigin /*origin*/) override { return written; }
  int64_t written = 0;
};

}  // namespace

std::string TIdSMTP::SizeParameter(TIdMessage& message) {
  if (!IsExtensionOffered("SIZE")) return std::string();
  // The size is that of the very text DATA will carry (the X-Mailer header set as it will be,
  // leading dots doubled, the final line included), so it is never below the real size. The
  // message writer writes it through the data filter into a counter, as the connection's writer
  // does onto the connection; counting is no write on the connection (no work events).
  message.ExtraHeaders().StoreValue("X-Mailer", MailAgent());
  TCountingStream counter;
  TIdDataStream data(counter);
  TIdMessageWriter writer(data);
  writer.SetEightBitMime(EightBitMime());
  writer.SetHostName(LocalHostName());
  writer.WriteMessage(message);
  data.Finish();
  if (maxMessageSize_ > 0 && counter.written > maxMessageSize_) {
    throw EIdSMTPMessageTooLarge(
        Format("The message is %lld bytes, more than the %lld bytes the server takes; nothing of "
               "it was sent.",
               static_cast<long long>(counter.written), static_cast<long long>(maxMessageSize_)));
  }
  return " SIZE=" + std::to_string(counter.written);
}

void TIdSMTP::SendEnvelopePipelined(const Envelope& envelope, const std::string& mailFrom,
                                    bool withReset) {
  const std::vector<std::string>& recipients = envelope.recipients;
  std::vector<std::string> commands;
  if (withReset) commands.emplace_back("RSET");
  commands.push_back(mailFrom);
  for (const std::string& address : recipients) commands.push_back("RCPT TO:<" + address + ">");
  commands.emplace_back("DATA");
  WritePipelined(commands);
  if (withReset) {
    SetAwaiting("answer RSET");
    AwaitReply();
  }
  // Every reply is read, in order, so that the session stays in step; the first refusal is the
  // one reported.
  std::exception_ptr refusal;
  const auto expect = [&](const char* awaiting, const TIdReplyCodes& accepted) {
    SetAwaiting(awaiting);
    try {
      AwaitReply(accepted);
    } catch (const EIdSMTPServiceClosing&) {
      throw;  // the session is over: no reply follows
    } catch (const EIdProtocolReplyError&) {
      if (!refusal) refusal = std::current_exception();
    }
  };
  expect("answer MAIL FROM", {250});
  for (size_t i = 0; i < recipients.size(); ++i) expect("answer RCPT TO", {250, 251});
  SetAwaiting("answer DATA");
  const int16_t data = AwaitReply();
  if (!refusal) {
    CheckReplyCode(data, {354});
    return;
  }
  // A refusal ends the transaction; a server that took DATA anyway waits for a text that must
  // not reach the accepted recipients: the connection is dropped without ".".
  if (data == 354) CloseWithoutQuit();
  std::rethrow_exception(refusal);
}

void TIdSMTP::WritePipelined(const std::vector<std::string>& commands) {
  std::string batch;
  for (const std::string& command : commands) batch += command + "\r\n";
  WriteText(batch);
}

int16_t TIdSMTP::AwaitReply(const TIdReplyCodes& accepted) {
  int16_t code = 0;
  try {
    code = TIdMessageClient::AwaitReply(accepted);
  } catch (const EIdReadTimeout&) {
    if (inTransaction_) CloseWithoutQuit();
    throw;
  } catch (const EIdProtocolReplyError& e) {
    if (e.ReplyCode() != 421) throw;
    code = 421;
  }
  if (code != 421) return code;
  // The server is going away: nothing more is said to it, and its reason is the failure.
  const std::string text = LastReply().Text().Text();
  CloseWithoutQuit();
  throw EIdSMTPServiceClosing(text);
}

std::string TIdSMTP::CommandName(const std::string& line) const {
  static const char* const kVerbs[] = {"MAIL FROM", "RCPT TO", "EHLO", "HELO", "STARTTLS", "RSET",
                                       "DATA",      "QUIT",    "VRFY", "EXPN", "NOOP"};
  for (const char* verb : kVerbs) {
    const size_t length = std::char_traits<char>::length(verb);
    if (line.compare(0, length, verb) == 0 &&
        (line.size() == length || line[length] == ' ' || line[length] == ':')) {
      return std::string("answer ") + verb;
    }
  }
  return "answer AUTH";
}

void TIdSMTP::CloseWithoutQuit() noexcept {
  try {
    TIdMessageClient::CloseConnection();
  } catch (...) {
    // Closing is best effort here; the failure that led to it is the one to report.
  }
  loggedIn_ = false;
}
