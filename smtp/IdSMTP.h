#pragma once
// The SMTP client. The session frames every mail transaction: the greeting, the introduction with
// EHLO (falling back to HELO) and the login schemes the server announces, and QUIT; VRFY and EXPN
// query addresses. The mail transaction delivers one message: RSET, the AUTH LOGIN login when the
// settings ask for it and the server allows it, MAIL FROM, RCPT TO for every recipient, DATA, the
// message text written by the message writer, and the terminating line ".".

#include <memory>
#include <string>
#include <vector>

#include "platform/StringList.h"
#include "writer/IdMessageClient.h"

class TIdMessage;

enum TAuthenticationType { atNone, atLogin };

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
  // atLogin also turns UseEhlo on: a login scheme is only announced in an EHLO reply.
  void SetAuthenticationType(TAuthenticationType value);
  bool UseEhlo() const { return useEhlo_; }
  // Off also turns the login off (AuthenticationType atNone).
  void SetUseEhlo(bool value);
  // The name given with EHLO or HELO; empty means this machine's host name.
  const std::string& HeloName() const { return heloName_; }
  void SetHeloName(std::string value) { heloName_ = std::move(value); }
  // The X-Mailer header the mail transaction writes; empty writes none.
  const std::string& MailAgent() const { return mailAgent_; }
  void SetMailAgent(std::string value) { mailAgent_ = std::move(value); }

  // --- session state ---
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

  // Fills OfferedSchemes from the "AUTH mech ..." and "AUTH=mech ..." lines of LastReply.
  void CollectAuthSchemes();
  virtual bool IsSchemeOffered(TAuthenticationType type);

  // VRFY: answers the first line of the server's reply (codes 250, 251 accepted).
  virtual std::string VerifyMailbox(const std::string& name);
  // EXPN: codes 250, 251 accepted; the reply stays in LastReply.
  virtual void ExpandList(const std::string& name);

  // --- mail transaction ---
  // Delivers `message` over the open session. Refuses first, before sending anything, a sender or
  // recipient address that holds a control character or is not a mailbox (see IdSMTPAddress).
  virtual void SendMessage(TIdMessage& message);
  // The AUTH LOGIN dialogue for AuthenticationType; answers whether it ran. LoggedIn becomes true
  // when it completed without failure.
  virtual bool PerformLogin();

  // Inside a mail transaction, a reply that does not come within ReadTimeout leaves the session
  // in an unknown state (it may still come, and would be read as the answer to the next command):
  // the connection is dropped before the time-out passes up.
  int16_t AwaitReply(const TIdReplyCodes& accepted = {}) override;

  // Whether the EHLO reply in LastReply names the extension `keyword` (upper case).
  bool OffersExtension(const std::string& keyword);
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

  bool loggedIn_ = false;
  bool inTransaction_ = false;
  bool smtpUtf8_ = false;
  TAuthenticationType authenticationType_ = atNone;
  std::unique_ptr<TStringList> offeredSchemes_;
  std::string mailAgent_;
  std::string heloName_;
  bool useEhlo_ = true;
};
