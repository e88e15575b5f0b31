#pragma once
// A real SMTP server (aiosmtpd, tests/tools/smtp_server.py) run for one test on a free loopback
// port, stopped on every path by the destructor. Messages it accepted are read back from its
// outbox folder.

#include <string>
#include <vector>

struct ReceivedMessage {
  std::string path;                 // the .eml file
  std::string data;                 // the message as received (dot-unstuffed)
  std::string mailFrom;             // MAIL FROM address
  std::vector<std::string> rcptTo;  // RCPT TO addresses, in order
  std::string authUser;             // the user that logged in, empty when none
  std::string mechanism;            // the login's mechanism (LOGIN, PLAIN, ...), empty when none
};

struct SmtpServerOptions {
  std::string authUser;                 // offer AUTH LOGIN for this user (empty: no AUTH)
  std::string authPassword;             // that user's password
  bool requireAuth = false;             // refuse MAIL before login
  std::vector<std::string> refuseRcpt;  // answer 550 to these RCPT addresses
  bool authPlain = false;               // offer PLAIN besides LOGIN
  std::string authToken;                // accept this bearer token (XOAUTH2, OAUTHBEARER)
  // TLS with this certificate chain and key (PEM files): after STARTTLS, or from the first byte.
  std::string tlsCert;
  std::string tlsKey;
  bool implicitTLS = false;
  bool requireStartTLS = false;  // refuse every command but EHLO, NOOP, QUIT before STARTTLS
  std::string refuseStartTLS;    // answer STARTTLS with this reply line instead
};

class SmtpServer {
 public:
  explicit SmtpServer(const SmtpServerOptions& options = SmtpServerOptions());
  ~SmtpServer();
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  int Port() const { return port_; }
  const std::string& Outbox() const { return outbox_; }

  // Every message accepted so far, oldest first.
  std::vector<ReceivedMessage> Messages() const;

 private:
  int pid_ = -1;
  int stdinFd_ = -1;
  int port_ = 0;
  std::string folder_;
  std::string outbox_;
};

// A fresh empty folder under /tmp, removed with its contents by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Writes `data` to Path()/name and answers the full path.
  std::string WriteFile(const std::string& name, const std::string& data, int mode = 0644) const;

 private:
  std::string path_;
};

std::string ReadWholeFile(const std::string& path);

// Removes a folder with everything in it.
void RemoveTree(const std::string& path);

// Runs a program with arguments, feeding `input` on its standard input; answers its exit status
// (or 128 + signal) and fills `out` and `err`.
int RunProcess(const std::vector<std::string>& argv, const std::string& input, std::string& out,
               std::string& err);

// The SHA-256 of a file's bytes in hex, as Python's hashlib gives it; empty when it cannot.
std::string Sha256Of(const std::string& path);
