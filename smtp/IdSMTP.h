#pragma once
// The SMTP client. The session frames every mail transaction: the greeting, the introduction with
// EHLO (falling back to HELO) and the login schemes the server announces, the move to TLS (from
// the first byte, or with STARTTLS and a second EHLO) as Security asks, and QUIT; VRFY and EXPN
// query addresses. The mail transaction delivers one message: RSET, the login when the settings
// ask for it and the server allows it, MAIL FROM, RCPT TO for every recipient, DATA, the message
// text written by the message writer, and the terminating line ".".

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/IdRFCReply.h"
#include "platform/StringList.h"
#include "smtp/IdSMTPLogin.h"
#include "writer/IdMessageClient.h"

class TIdMessage;
class TIdIOHandlerTLS;

// The session cannot be protected as Security asks (no STARTTLS offered, a transport without
// TLS), or a secret would have to go over an unencrypted connection. Nothing further is sent.
class EIdSMTPSecurityError : public EIdException {
 public:
  using EIdException::EIdException;
};

// The message is larger than the server's announced limit (SIZE); nothing of it was sent.
class EIdSMTPMessageTooLarge : public EIdException {
 public:
  using EIdException::EIdException;
};

// The server answered STARTTLS with something other than 220: the connection is closed without
// another word to it.
class EIdStartTLSRefused : public EIdProtocolReplyError {
 public:
  using EIdProtocolReplyError::EIdProtocolReplyError;
};

// The server answered 421: its service is closing. The session ends there (the connection is
// closed without another word, no HELO after a refused EHLO, no QUIT); ReplyCode is 421 and the
// message the server's text. Worth another try later.
class EIdSMTPServiceClosing : public EIdProtocolReplyError {
 public:
  explicit EIdSMTPServiceClosing(std::string message)
      : EIdProtocolReplyError(421, std::move(message)) {}
};

class TIdSMTP : public TIdMessageClient {
 public:
  explicit TIdSMTP(TComponent* owner = nullptr);
  ~TIdSMTP() override;
  TIdSMTP(const TIdSMTP&) = delete;
  TIdSMTP& operator=(const TIdSMTP&) = delete;

  std::string ClassName() const override { return "TIdSMTP"; }

  // Copies AuthenticationType (through its setter), Host, MailAgent, Password, Port and Username
  // from another SMTP client; any other source is the platform's assignment.
  void Assign(const TPersistent& source) override;

  // --- settings ---
  TAuthenticationType AuthenticationType() const { return authenticationType_; }
  // Any login also turns UseEhlo on: a login scheme is only announced in an EHLO reply.
  void SetAuthenticationType(TAuthenticationType value);
  bool UseEhlo() const { return useEhlo_; }
  // Off also turns the login off (AuthenticationType atNone).
  void SetUseEhlo(bool value);
  // The name given with EHLO or HELO; empty means this machine's host name when it is fully
  // qualified, else the address literal of the connection's local address ("[127.0.0.1]"). A name
  // that holds a control character is refused before the connection is opened.
  const std::string& HeloName() const { return heloName_; }
  void SetHeloName(std::string value) { heloName_ = std::move(value); }
  // The X-Mailer header the mail transaction writes; empty writes none.
  const std::string& MailAgent() const { return mailAgent_; }
  void SetMailAgent(std::string value) { mailAgent_ = std::move(value); }

  // How the connection is protected (default secAuto). The window's and the command line's
  // transport, made by the session when none is set, speaks TLS; a transport set from outside
  // that does not makes secTLS and secStartTLS fail.
  TSMTPSecurity Security() const { return security_; }
  void SetSecurity(TSMTPSecurity security) { security_ = security; }
  // A PEM file of the authorities to trust instead of the system's; empty: the system's.
  const std::string& CAFile() const { return caFile_; }
  void SetCAFile(std::string path) { caFile_ = std::move(path); }
  // The SHA-256 fingerprint the server's certificate must have (a pinned self-signed server).
  const std::string& TlsFingerprint() const { return tlsFingerprint_; }
  void SetTlsFingerprint(std::string fingerprint) { tlsFingerprint_ = std::move(fingerprint); }
  // A bearer token for XOAUTH2 and OAUTHBEARER (kept in memory only, never shown or logged);
  // with atAuto a token, when set, is used instead of the password. Setting one wipes the one
  // before.
  const std::string& OAuthToken() const { return oauthToken_; }
  void SetOAuthToken(const std::string& token);
  // Overwrites the token's bytes in memory and empties it, once no login is due any more. The
  // client also wipes its token and password when it goes.
  void WipeOAuthToken();

  // --- session state ---
  // Whether the connection is encrypted now.
  bool Encrypted() const;
  // The extension keywords of the last EHLO reply (upper case; "STARTTLS", "SIZE", ...).
  bool IsExtensionOffered(const std::string& keyword) const;
  // The largest message the server takes, from "SIZE <bytes>" in the last EHLO reply; 0: none
  // announced.
  int64_t MaxMessageSize() const { return maxMessageSize_; }
  // The login has been done on the current connection.
  bool LoggedIn() const { return loggedIn_; }
  // The login scheme names of the last EHLO reply: upper case, each once, in announced order.
  const TStringList& OfferedSchemes() const { return *offeredSchemes_; }

  // --- session ---
  // Connects (the timeout goes to the connect) and introduces the client. When anything after the
  // connect fails, the session is closed (QUIT while still connected) and the failure passes on.
  virtual void OpenSession(int timeout = -1);
  // Says QUIT while connected (no reply is awaited) and closes the connection.
  virtual void CloseSession();
  // Opening or closing an SMTP client always runs the SMTP dialogue with it.
  void OpenConnection(int timeout = -1) override { OpenSession(timeout); }
  void CloseConnection() override { CloseSession(); }

  // The name that EHLO or HELO gives (see HeloName).
  std::string GreetingName() const;

  // Fills OfferedSchemes from the "AUTH mech ..." and "AUTH=mech ..." lines of LastReply, and the
  // extension keywords from its lines after the first.
  void CollectAuthSchemes();
  virtual bool IsSchemeOffered(TAuthenticationType type);

  // VRFY: answers the first line of the server's reply (codes 250, 251 accepted).
  virtual std::string VerifyMailbox(const std::string& name);
  // EXPN: codes 250, 251 accepted; the reply stays in LastReply.
  virtual void ExpandList(const std::string& name);

  // --- mail transaction ---
  // Delivers `message` over the open session. Refuses first, before sending anything, a sender or
  // recipient address that holds a control character or is not a mailbox (see IdSMTPAddress).
  // MAIL FROM carries BODY=8BITMIME when the server offered 8BITMIME and the message's text
  // travels as 8bit, and SMTPUTF8 when an address needs it.
  virtual void SendMessage(TIdMessage& message);
  // The login dialogue of the scheme AuthenticationType chooses among the offered ones; answers
  // whether it ran. LoggedIn becomes true when it completed without failure. Raises
  // EIdSMTPSecurityError, before anything is sent, when the secret would go over an unencrypted
  // connection that Security does not allow it on.
  virtual bool PerformLogin();

 protected:
  // Writes commands that go out together (PIPELINING) in one write, each with CR LF.
  virtual void WritePipelined(const std::vector<std::string>& commands);

  // Inside a mail transaction, a reply that does not come within ReadTimeout leaves the session
  // in an unknown state (it may still come, and would be read as the answer to the next command):
  // the connection is dropped before the time-out passes up. A reply of 421, to any command and
  // whatever the command accepts, closes the connection and raises EIdSMTPServiceClosing.
  int16_t AwaitReply(const TIdReplyCodes& accepted = {}) override;
  // The SMTP verb of a command line ("MAIL FROM", "EHLO"); a line that starts with none is a
  // login's answer, which may be a secret, and is named "AUTH" alone.
  std::string CommandName(const std::string& line) const override;

  // Whether the server of this session takes UTF-8 addresses (it offered SMTPUTF8).
  bool SmtpUtf8Offered() const { return smtpUtf8_; }

 private:
  // The addresses of a transaction as MAIL FROM and RCPT TO carry them.
  struct Envelope {
    std::string from;
    std::vector<std::string> recipients;
    bool utf8 = false;  // an address holds UTF-8: MAIL FROM asks for SMTPUTF8
  };
  Envelope MakeEnvelope(const TIdMessage& message) const;

  // Marks the mail transaction for its length.
  class TransactionScope {
   public:
    explicit TransactionScope(TIdSMTP& smtp) : smtp_(smtp) { smtp_.inTransaction_ = true; }
    ~TransactionScope() { smtp_.inTransaction_ = false; }
    TransactionScope(const TransactionScope&) = delete;
    TransactionScope& operator=(const TransactionScope&) = delete;

   private:
    TIdSMTP& smtp_;
  };

  void CloseWithoutQuit() noexcept;
  // The TLS transport of the session (made when none is set), set up from the settings.
  void PrepareTLS();
  // EHLO (or HELO) with `name`; whether EHLO was answered 250.
  bool Introduce(const std::string& name);
  // STARTTLS when Security asks for it and the server offers it, then EHLO again.
  void SecureSession(bool extended, const std::string& name);
  void LogInWith(TAuthenticationType scheme);
  // Sends `prefix` followed by the base64 of `secret` as one command line. Every copy made of
  // the secret on the way (the encoded line, the line with its line break) is wiped once sent, and
  // when the sending fails.
  int16_t IssueEncoded(std::string_view prefix, const std::string& secret,
                       const TIdReplyCodes& accepted);
  // A bearer login with the initial `response`: a 334 challenge (the error) is answered as the
  // scheme says, then refused.
  void BearerLogin(std::string_view command, const std::string& response,
                   const std::string& challengeAnswer);
  // "MAIL FROM:<...>" with the parameters the message and the server call for.
  std::string MailFromCommand(const Envelope& envelope, TIdMessage& message);
  // " SIZE=<bytes>" for MAIL FROM when the server offers SIZE (empty otherwise); raises
  // EIdSMTPMessageTooLarge when the message is larger than the server's limit.
  std::string SizeParameter(TIdMessage& message);
  // With PIPELINING: (RSET,) MAIL, every RCPT and DATA in one write, then their replies in order.
  void SendEnvelopePipelined(const Envelope& envelope, const std::string& mailFrom, bool withReset);

  TSMTPSecurity security_ = secAuto;
  std::string caFile_;
  std::string tlsFingerprint_;
  std::string oauthToken_;
  std::unique_ptr<TStringList> extensions_;
  int64_t maxMessageSize_ = 0;

  bool loggedIn_ = false;
  bool inTransaction_ = false;
  bool smtpUtf8_ = false;
  TAuthenticationType authenticationType_ = atNone;
  std::unique_ptr<TStringList> offeredSchemes_;
  std::string mailAgent_;
  std::string heloName_;
  bool useEhlo_ = true;
};
