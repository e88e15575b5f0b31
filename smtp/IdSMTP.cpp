#include "smtp/IdSMTP.h"

#include "coder/IdCoder3to4.h"
#include "message/IdEMailAddress.h"
#include "message/IdGlobal.h"
#include "message/IdHeaderList.h"
#include "message/IdMessage.h"
#include "net/IdIOHandlerSocket.h"
#include "net/IdStack.h"
#include "platform/Text.h"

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

// Whether an EHLO reply announces the service `keyword` (a line "KEYWORD" or "KEYWORD params").
bool ReplyOffers(const TStringList& lines, const std::string& keyword) {
  for (const std::string& text : lines) {
    const std::string line = AsciiUpperCase(text);
    if (line == keyword || line.compare(0, keyword.size() + 1, keyword + " ") == 0) return true;
  }
  return false;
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

std::string TIdSMTP::GreetingName() const {
  if (!HeloName().empty()) return HeloName();
  const std::string host = TIdStack::LocalHostName();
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
  TIdMessageClient::OpenConnection(timeout);
  // A new connection is a new login, also when the last one was dropped by the server.
  loggedIn_ = false;
  try {
    AwaitReply({220});
    offeredSchemes_->Clear();
    SetEightBitMime(false);
    const std::string name = GreetingName();
    if (UseEhlo() && IssueCommand("EHLO " + name) == 250) {
      CollectAuthSchemes();
      SetEightBitMime(ReplyOffers(LastReply().Text(), "8BITMIME"));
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

void TIdSMTP::SendMessage(TIdMessage& message) {
  // Every address goes into a command line as it stands; refuse one that could end that line.
  CheckCommandArgument("Sender address", message.From().Address());
  for (const TIdEMailAddressList* list :
       {&message.Recipients(), &message.CCList(), &message.BccList()}) {
    for (int i = 0; i < list->Count(); ++i) {
      CheckCommandArgument("Recipient address", list->Items(i)->Address());
    }
  }

  IssueCommand("RSET");
  if (AuthenticationType() != atNone && IsSchemeOffered(AuthenticationType()) && !LoggedIn()) {
    PerformLogin();
  }
  const bool eightBit = EightBitMime() && MessageNeeds8BitMime(message);
  IssueCommand("MAIL FROM:<" + message.From().Address() + ">" + (eightBit ? " BODY=8BITMIME" : ""),
               250);
  for (const TIdEMailAddressList* list :
       {&message.Recipients(), &message.CCList(), &message.BccList()}) {
    for (int i = 0; i < list->Count(); ++i) {
      IssueCommand("RCPT TO:<" + list->Items(i)->Address() + ">", {250, 251});
    }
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

void TIdSMTP::CloseWithoutQuit() noexcept {
  try {
    TIdMessageClient::CloseConnection();
  } catch (...) {
    // Closing is best effort here; the failure that led to it is the one to report.
  }
  loggedIn_ = false;
}
