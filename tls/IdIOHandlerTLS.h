#pragma once
// The TLS transport: a socket transport that speaks TLS (OpenSSL) over its socket, either from
// the first byte (implicit TLS) or from StartTLS on, which upgrades the connected socket in place.
// Until then it is the plain socket transport, byte for byte.
//
// The server's certificate is checked against the system's trusted authorities (or the
// authorities of CAFile instead), with the host name checked and sent as SNI; or, when a
// fingerprint is pinned, the certificate must have exactly that SHA-256 fingerprint. There is no
// way to turn the check off. A failed handshake or check closes the socket without sending
// anything further and raises EIdTLSError or EIdTLSCertificateError.
//
// The transport never waits inside a receive or a send: the socket is non-blocking, TLS data
// already decrypted counts as readable, and a handshake that needs the socket readable or
// writable waits through the socket's own waits (and so through the anti-freeze's slices).

#include <memory>
#include <string>

#include "net/IdIOHandlerSocket.h"

// A TLS failure that is not about the certificate: the handshake, a record, the library.
class EIdTLSError : public EIdException {
 public:
  using EIdException::EIdException;
};

// The server's certificate was not accepted. Reason() is what failed ("unknown issuer", "name
// mismatch", "expired", "fingerprint mismatch", ...); Subject() and Issuer() are those of the
// server's certificate (one-line form), empty when the server sent none.
class EIdTLSCertificateError : public EIdTLSError {
 public:
  EIdTLSCertificateError(const std::string& host, std::string reason, std::string subject,
                         std::string issuer);
  const std::string& Reason() const { return reason_; }
  const std::string& Subject() const { return subject_; }
  const std::string& Issuer() const { return issuer_; }

 private:
  std::string reason_;
  std::string subject_;
  std::string issuer_;
};

// A SHA-256 fingerprint as 64 hexadecimal digits in upper case, from a text that may separate the
// byte pairs with colons (or blanks) and use either case; empty when the text is not one.
std::string NormalizeFingerprint(const std::string& text);

// What one handshake set up (the library's objects) and what its certificate check saw.
struct TIdTLSSession;

class TIdIOHandlerTLS : public TIdIOHandlerSocket {
 public:
  explicit TIdIOHandlerTLS(TComponent* owner = nullptr);
  ~TIdIOHandlerTLS() override;
  TIdIOHandlerTLS(const TIdIOHandlerTLS&) = delete;
  TIdIOHandlerTLS& operator=(const TIdIOHandlerTLS&) = delete;
  std::string ClassName() const override { return "TIdIOHandlerTLS"; }

  // --- settings, read at the handshake ---
  // TLS from the first byte: the handshake follows the connect.
  bool ImplicitTLS() const { return implicitTLS_; }
  void SetImplicitTLS(bool on) { implicitTLS_ = on; }
  // A PEM file of trusted authorities used instead of the system's; empty: the system's.
  const std::string& CAFile() const { return caFile_; }
  void SetCAFile(std::string path) { caFile_ = std::move(path); }
  // A pinned SHA-256 fingerprint of the server's certificate (hex, colons allowed); when set the
  // certificate must match it, and the authorities and the name are not consulted.
  const std::string& Fingerprint() const { return fingerprint_; }
  void SetFingerprint(std::string text) { fingerprint_ = std::move(text); }
  // The name the certificate must carry (and the SNI); empty: the host the connect was given.
  const std::string& VerifyHost() const { return verifyHost_; }
  void SetVerifyHost(std::string host) { verifyHost_ = std::move(host); }
  // Longest wait for the server during the handshake, in milliseconds (-2: no limit).
  int HandshakeTimeout() const { return handshakeTimeout_; }
  void SetHandshakeTimeout(int milliseconds) { handshakeTimeout_ = milliseconds; }

  // --- state ---
  // Whether the traffic is encrypted now (a handshake completed on the current socket).
  bool Encrypted() const { return ssl_ != nullptr; }
  // The negotiated protocol ("TLSv1.3") and cipher; empty while not encrypted.
  std::string ProtocolVersion() const;
  std::string CipherName() const;

  // The handshake on the connected socket, with the certificate check. On failure the socket is
  // closed (nothing further is sent) and EIdTLSError / EIdTLSCertificateError raised;
  // EIdReadTimeout when the server is silent longer than HandshakeTimeout.
  void StartTLS();

  // --- transport ---
  void ConnectTransport(const std::string& host, int port, const std::string& boundIP,
                        int boundPort, int timeout) override;
  void CloseTransport() override;
  bool WaitReadable(int milliseconds) override;
  bool WaitWritable(int milliseconds) override;
  int ReceiveBytes(void* buffer, int length) override;
  int ReceiveBytesIfWaiting(void* buffer, int length) override;
  int SendBytes(const void* buffer, int length) override;

 private:
  // Drops the TLS state of the current socket (the socket itself stays as it is).
  void EndSession();
  void Handshake();
  // The library's context: the protocol floor, the trusted authorities, the check's callback.
  void SetUpContext(TIdTLSSession& session) const;
  // The connection object over this transport's socket: SNI and the name the check wants.
  void SetUpConnection(TIdTLSSession& session, const std::string& host);
  // SSL_connect until done, waiting for the socket in between; raises what failed.
  void RunHandshake(TIdTLSSession& session, const std::string& host);
  // The pinned fingerprint against the server's certificate.
  static void CheckPin(const TIdTLSSession& session, const std::string& host,
                       const std::string& pin);
  // One non-blocking TLS read: the count, 0 when the server closed, -1 on a socket error (the
  // thread's socket error set), -2 when no whole record has come yet.
  int ReadRecord(void* buffer, int length);
  int TakeDecrypted(void* buffer, int length);
  int TakeSettled(void* buffer, int length);

  std::unique_ptr<TIdTLSSession> session_;
  void* ssl_ = nullptr;  // the session's SSL object while encrypted
  bool implicitTLS_ = false;
  std::string caFile_;
  std::string fingerprint_;
  std::string verifyHost_;
  std::string connectHost_;
  int handshakeTimeout_ = -2;
  std::string decrypted_;      // bytes a wait decrypted, not yet received
  size_t decryptedStart_ = 0;  // bytes of decrypted_ already handed out
  bool peerClosed_ = false;    // the server closed the TLS session (or the socket)
  int pendingError_ = 0;       // a socket error a wait met, for the next receive
  bool writeWantsRead_ = false;
  bool readWantsWrite_ = false;
};
