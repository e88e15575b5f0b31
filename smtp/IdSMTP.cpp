#include "smtp/IdSMTP.h"

#include "coder/IdCoder3to4.h"
#include "message/IdEMailAddress.h"
#include "message/IdGlobal.h"
#include "message/IdHeaderList.h"
#include "message/IdMessage.h"
#include "net/IdStack.h"
#include "platform/Text.h"
#include "smtp/IdSMTPAddress.h"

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

}  // namespace

TIdSMTP::TIdSMTP(TComponent* owner)
    : TIdMessageClient(owner), offeredSchemes_(std::make_unique<TStringList>()) {
  SetUseEhlo(true);
  SetAuthenticationType(atNone);
  SetPort(25);
}

TIdSMTP::~TIdSMTP() = default;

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
  if (value == atLogin) useEhlo_ = true;
}

void TIdSMTP::SetUseEhlo(bool value) {
  useEhlo_ = value;
  if (!value) authenticationType_ = atNone;
}

void TIdSMTP::OpenSession(int timeout) {
  TIdMessageClient::OpenConnection(timeout);
  // A new connection is a new login, also when the last one was dropped by the server.
  loggedIn_ = false;
  try {
    AwaitReply({220});
    offeredSchemes_->Clear();
    const std::string name = HeloName().empty() ? TIdStack::LocalHostName() : HeloName();
    smtpUtf8_ = false;
    if (UseEhlo() && IssueCommand("EHLO " + name) == 250) {
      CollectAuthSchemes();
      smtpUtf8_ = OffersExtension("SMTPUTF8");
      return;
    }
    IssueCommand("HELO " + name, 250);
  } catch (...) {
    try {
      CloseSession();
    } catch (...) {
      // The failure of the opening is the one to report.
    }
    throw;
  }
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
  for (const std::string& text : LastReply().Text()) {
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

bool TIdSMTP::OffersExtension(const std::string& keyword) {
  for (const std::string& line : LastReply().Text()) {
    std::string rest = line;
    if (AsciiUpperCase(CutToken(rest, " ", true)) == keyword) return true;
  }
  return false;
}

bool TIdSMTP::IsSchemeOffered(TAuthenticationType type) {
  switch (type) {
    case atLogin: return offeredSchemes_->IndexOf("LOGIN") >= 0;
    case atNone: break;
  }
  return false;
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
  bool ran = false;
  if (AuthenticationType() == atLogin) {
    IssueCommand("AUTH LOGIN", 334);
    IssueCommand(TIdEncoder::EncodeTextOnce<TIdEncoderMIME>(Username()), 334);
    IssueCommand(TIdEncoder::EncodeTextOnce<TIdEncoderMIME>(Password()), 235);
    ran = true;
  }
  loggedIn_ = true;
  return ran;
}

TIdSMTP::Envelope TIdSMTP::MakeEnvelope(const TIdMessage& message) const {
  Envelope envelope;
  bool utf8 = false;
  // A control character would end the command line and let the rest be taken as commands of its
  // own; anything else that is not a mailbox (text after ">", raw code-page bytes) is refused too.
  const std::string& from = message.From().Address();
  CheckCommandArgument("Sender address", from);
  if (!from.empty()) envelope.from = EnvelopeAddress("Sender address", from, smtpUtf8_, utf8);
  envelope.utf8 = utf8;
  for (const TIdEMailAddressList* list :
       {&message.Recipients(), &message.CCList(), &message.BccList()}) {
    for (int i = 0; i < list->Count(); ++i) {
      const std::string& address = list->Items(i)->Address();
      CheckCommandArgument("Recipient address", address);
      envelope.recipients.push_back(EnvelopeAddress("Recipient address", address, smtpUtf8_, utf8));
      envelope.utf8 = envelope.utf8 || utf8;
    }
  }
  return envelope;
}

void TIdSMTP::SendMessage(TIdMessage& message) {
  const Envelope envelope = MakeEnvelope(message);
  const TransactionScope transaction(*this);
  IssueCommand("RSET");
  if (AuthenticationType() != atNone && IsSchemeOffered(AuthenticationType()) && !LoggedIn()) {
    PerformLogin();
  }
  IssueCommand("MAIL FROM:<" + envelope.from + ">" + (envelope.utf8 ? " SMTPUTF8" : ""), 250);
  for (const std::string& recipient : envelope.recipients) {
    IssueCommand("RCPT TO:<" + recipient + ">", {250, 251});
  }
  IssueCommand("DATA", 354);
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
  AwaitReply({250});
}

int16_t TIdSMTP::AwaitReply(const TIdReplyCodes& accepted) {
  try {
    return TIdMessageClient::AwaitReply(accepted);
  } catch (const EIdReadTimeout&) {
    if (inTransaction_) CloseWithoutQuit();
    throw;
  }
}

void TIdSMTP::CloseWithoutQuit() noexcept {
  try {
    TIdMessageClient::CloseConnection();
  } catch (...) {
    // Closing is best effort here; the failure that led to it is the one to report.
  }
  loggedIn_ = false;
}
