/*
 * Runs a TLS client session over the handler's own socket. Connecting opens the plain transport
 * and, in implicit mode, starts TLS at once; otherwise StartTLS upgrades the open connection
 * later. The handshake builds a context, a connection and a custom BIO over the socket handle,
 * then drives SSL_connect to a deadline while the verify callback records the first certificate
 * failure; a SHA-256 pin, when set, is checked afterwards instead of the chain and name. Receiving
 * goes through a decrypted-byte buffer that WaitReadable fills, because a readable socket may not
 * yet hold a whole record, and errors or closes found by a wait are kept for the next receive.
 * EndSession resets all of this shared state.
 */
#include "tls/IdIOHandlerTLS.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "net/IdStack.h"
#include "net/IdTCPConnection.h"
#include "platform/Text.h"

namespace {

// --- the socket under the TLS session ---
// OpenSSL's own socket BIO writes with write(2), which raises SIGPIPE on a connection the server
// has reset; this one goes through the socket handle, whose sends never do, and never waits.

int BioWrite(BIO* bio, const char* data, int length) {
  // Clearing first keeps a retry flag from an earlier call from turning this call's real result
  // into a would-block.
  BIO_clear_retry_flags(bio);
  auto* handle = static_cast<TIdSocketHandle*>(BIO_get_data(bio));
  const int sent = handle->SendIfRoom(data, length);
  // -2 from SendIfRoom becomes the retry-write flag plus -1, which SSL_get_error reports as
  // SSL_ERROR_WANT_WRITE; RunHandshake and SendBytes turn that into a wait. Every other value goes
  // back to OpenSSL unchanged.
  if (sent == -2) {
    BIO_set_retry_write(bio);
    return -1;
  }
  return sent;
}

int BioRead(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  auto* handle = static_cast<TIdSocketHandle*>(BIO_get_data(bio));
  const int received = handle->RecvIfWaiting(data, length);
  // The read side works the same way: -2 becomes SSL_ERROR_WANT_READ, and every other count is
  // passed on as it is.
  if (received == -2) {
    BIO_set_retry_read(bio);
    return -1;
  }
  return received;
}

// Only a flush is reported as done, because writes go straight to the socket with nothing
// buffered; every other control answers 0.
long BioCtrl(BIO* /*bio*/, int command, long /*number*/, void* /*pointer*/) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* bio) {
  // The BIO is marked ready here, but its socket handle is only attached later, by BIO_set_data in
  // SetUpConnection.
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* SocketHandleMethod() {
  // The method is built once, on first use, and kept for the rest of the process.
  // BIO_get_new_index gives it a type number of its own, and the source/sink flag marks it as an
  // endpoint rather than a filter.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "hongyan socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

// --- texts ---

std::string NameText(const X509_NAME* name) {
  if (name == nullptr) return std::string();
  BIO* out = BIO_new(BIO_s_mem());
  if (out == nullptr) return std::string();
  // This is RFC 2253 form without escaping bytes that have the high bit set, so UTF-8 names print
  // as text.
  X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* bytes = nullptr;
  const long length = BIO_get_mem_data(out, &bytes);
  // A memory BIO with nothing in it yields an empty string rather than a null pointer or a
  // negative length.
  std::string text(bytes != nullptr ? bytes : "", static_cast<size_t>(std::max(length, 0L)));
  BIO_free(out);
  return text;
}

// The library's most recent error as text, and the error queue cleared.
std::string LibraryErrorText() {
  // The most recent error is used, not the oldest. Clearing the queue keeps stale errors from
  // being blamed on later calls.
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return std::string();
  const char* reason = ERR_reason_error_string(code);
  // A code that the library has no reason text for is shown by its number.
  return reason != nullptr ? reason : "error " + std::to_string(code);
}

// What failed, in plain words, with the library's own wording after it where they differ.
std::string CertificateFailureText(long verifyError) {
  std::string plain;
  // Several chain failures share one plain word. A self-signed server certificate, for example,
  // gives "unknown issuer (" followed by the library's own text and ")". Codes not listed get the
  // library's wording alone.
  switch (verifyError) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: plain = "unknown issuer"; break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: plain = "name mismatch"; break;
    case X509_V_ERR_CERT_HAS_EXPIRED: plain = "expired"; break;
    case X509_V_ERR_CERT_NOT_YET_VALID: plain = "not yet valid"; break;
    case X509_V_ERR_CERT_REVOKED: plain = "revoked"; break;
    default: return X509_verify_cert_error_string(verifyError);
  }
  return plain + " (" + X509_verify_cert_error_string(verifyError) + ")";
}

// Each byte becomes two hex digits, joined by colons. CheckPin normalises the result, so the case
// of the digits does not matter.
std::string HexFingerprint(const unsigned char* digest, unsigned length) {
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    if (i > 0) text += ':';
    AppendHexByte(text, digest[i]);
  }
  return text;
}

// Only the TLS 1.3 suites are set; the TLS 1.2 ciphers stay at the library default.
constexpr const char* kTls13Suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// One ex-data slot, allocated once and shared by all sessions, lets VerifyCallback find the
// TIdTLSSession from the SSL it is given.
int SessionIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// The two overloads let one deleter type serve both unique_ptrs.
struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

int VerifyCallback(int ok, X509_STORE_CTX* store);

}  // namespace

// The context is declared before the connection, so members are destroyed in reverse order and the
// SSL is freed before the SSL_CTX it was made from.
struct TIdTLSSession {
  std::unique_ptr<SSL_CTX, SslDeleter> context;
  std::unique_ptr<SSL, SslDeleter> ssl;
  bool pinned = false;
  long verifyError = X509_V_OK;  // the first failure of the check
  std::string subject;           // of the server's certificate
  std::string issuer;
};

namespace {

// OpenSSL calls this during the handshake with its own verdict in ok. The subject and issuer are
// taken from the certificate being verified, so that they can be shown if the check fails.
int VerifyCallback(int ok, X509_STORE_CTX* store) {
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* session =
      ssl != nullptr ? static_cast<TIdTLSSession*>(SSL_get_ex_data(ssl, SessionIndex())) : nullptr;
  // With no session attached to the SSL, OpenSSL's own verdict stands.
  if (session == nullptr) return ok;
  if (const X509* leaf = X509_STORE_CTX_get0_cert(store); leaf != nullptr) {
    session->subject = NameText(X509_get_subject_name(leaf));
    session->issuer = NameText(X509_get_issuer_name(leaf));
  }
  // A pinned certificate is judged by its fingerprint once the handshake is done.
  if (session->pinned) return 1;
  // Only the first failure is kept, even when OpenSSL reports several. Returning 0 aborts the
  // handshake, and the stored code lets RunHandshake raise a certificate error rather than a
  // generic one.
  if (ok == 0 && session->verifyError == X509_V_OK) {
    session->verifyError = X509_STORE_CTX_get_error(store);
  }
  return ok;
}

}  // namespace

// The base class is built before the members, so the message reads reason, subject and issuer
// before they are moved from.
EIdTLSCertificateError::EIdTLSCertificateError(const std::string& host, std::string reason,
                                               std::string subject, std::string issuer)
    : EIdTLSError("The certificate of " + host + " is not accepted: " + reason +
                  ". Subject: " + (subject.empty() ? "(none)" : subject) +
                  "; issuer: " + (issuer.empty() ? "(none)" : issuer) + "."),
      reason_(std::move(reason)),
      subject_(std::move(subject)),
      issuer_(std::move(issuer)) {}

// Colons, blanks and tabs are dropped and letters are upper-cased. Any other character, or a count
// other than 64 digits (32 SHA-256 bytes), gives an empty string, which callers treat as invalid.
// For example, "ab:cd:…" with 32 pairs becomes "ABCD…".
std::string NormalizeFingerprint(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c == ':' || c == ' ' || c == '\t') continue;
    const char upper = AsciiUpper(c);
    if (!((upper >= '0' && upper <= '9') || (upper >= 'A' && upper <= 'F'))) return std::string();
    digits += upper;
  }
  return digits.size() == 64 ? digits : std::string();
}

TIdIOHandlerTLS::TIdIOHandlerTLS(TComponent* owner) : TIdIOHandlerSocket(owner) {}

TIdIOHandlerTLS::~TIdIOHandlerTLS() = default;

std::string TIdIOHandlerTLS::ProtocolVersion() const {
  return ssl_ != nullptr ? SSL_get_version(static_cast<SSL*>(ssl_)) : std::string();
}

std::string TIdIOHandlerTLS::CipherName() const {
  return ssl_ != nullptr ? SSL_get_cipher_name(static_cast<SSL*>(ssl_)) : std::string();
}

void TIdIOHandlerTLS::ConnectTransport(const std::string& host, int port,
                                       const std::string& boundIP, int boundPort, int timeout) {
  // A previous session is dropped before the new socket opens, so its buffered bytes and flags
  // cannot leak into the new connection. connectHost_ becomes the default name that Handshake
  // verifies.
  EndSession();
  connectHost_ = host;
  TIdIOHandlerSocket::ConnectTransport(host, port, boundIP, boundPort, timeout);
  // In implicit mode the handshake runs straight after the TCP connect, before any protocol
  // exchange.
  if (implicitTLS_) StartTLS();
}

void TIdIOHandlerTLS::CloseTransport() {
  // No close_notify: closing must not wait for or depend on the server.
  EndSession();
  TIdIOHandlerSocket::CloseTransport();
}

// ssl_ is a raw copy of session_->ssl, so both are cleared together, along with every receive and
// send flag.
void TIdIOHandlerTLS::EndSession() {
  ssl_ = nullptr;
  session_.reset();
  decrypted_.clear();
  decryptedStart_ = 0;
  peerClosed_ = false;
  pendingError_ = 0;
  writeWantsRead_ = false;
  readWantsWrite_ = false;
}

void TIdIOHandlerTLS::StartTLS() {
  if (!TransportOpen()) throw EIdClosedSocket();
  if (Encrypted()) return;
  try {
    Handshake();
  } catch (...) {
    // Nothing more goes to a server that failed the handshake or the check.
    EndSession();
    // The socket is closed as well, so a failed upgrade leaves the handler fully closed; the
    // original exception is then rethrown.
    TIdIOHandlerSocket::CloseTransport();
    throw;
  }
}

void TIdIOHandlerTLS::Handshake() {
  ERR_clear_error();
  auto session = std::make_unique<TIdTLSSession>();
  const std::string pin = NormalizeFingerprint(fingerprint_);
  // Pinning depends on the raw text, so a fingerprint that is set but malformed is an error rather
  // than quietly turning the pin off.
  session->pinned = !fingerprint_.empty();
  if (session->pinned && pin.empty()) {
    throw EIdTLSError("The pinned certificate fingerprint \"" + fingerprint_ +
                      "\" is not a SHA-256 fingerprint (64 hexadecimal digits).");
  }
  SetUpContext(*session);
  // verifyHost_, when set, replaces the connect host both for the SNI name and for the certificate
  // check.
  const std::string host = verifyHost_.empty() ? connectHost_ : verifyHost_;
  SetUpConnection(*session, host);
  RunHandshake(*session, host);
  // The pin has to be checked here because VerifyCallback accepts every certificate when pinned.
  if (session->pinned) CheckPin(*session, host, pin);
  // The session is installed only after every check has passed. Moving the unique_ptr keeps the
  // object's address, so the ex-data pointer set in SetUpConnection stays valid.
  session_ = std::move(session);
  ssl_ = session_->ssl.get();
}

void TIdIOHandlerTLS::SetUpContext(TIdTLSSession& session) const {
  session.context.reset(SSL_CTX_new(TLS_client_method()));
  if (!session.context) throw EIdTLSError("TLS cannot be set up: " + LibraryErrorText());
  SSL_CTX* context = session.context.get();
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // A close by the server without close_notify is then reported as a normal end, which ReadRecord
  // records as peerClosed_.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Partial writes let SSL_write return after sending part of the buffer. A moving buffer lets a
  // retry after WANT_WRITE pass the same bytes from a different address.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // TLS 1.3 suites in the order of their speed on processors with AES instructions (the usual
  // case): AES-GCM with a 128-bit key takes 10 rounds a block against 14 for a 256-bit one, and
  // ChaCha20 has no such help. The server may still choose by its own order.
  if (SSL_CTX_set_ciphersuites(context, kTls13Suites) != 1) {
    throw EIdTLSError("TLS cannot be set up: " + LibraryErrorText());
  }
  // With peer verification on, a bad chain or name fails the handshake unless the callback returns
  // 1.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, VerifyCallback);
  if (!caFile_.empty()) {
    if (SSL_CTX_load_verify_locations(context, caFile_.c_str(), nullptr) != 1) {
      throw EIdTLSError("Cannot read the CA file \"" + caFile_ + "\": " + LibraryErrorText());
    }
  } else if (SSL_CTX_set_default_verify_paths(context) != 1) {
    throw EIdTLSError("Cannot read the system's trusted authorities: " + LibraryErrorText());
  }
}

void TIdIOHandlerTLS::SetUpConnection(TIdTLSSession& session, const std::string& host) {
  session.ssl.reset(SSL_new(session.context.get()));
  if (!session.ssl) throw EIdTLSError("TLS cannot be set up: " + LibraryErrorText());
  SSL* ssl = session.ssl.get();
  SSL_set_ex_data(ssl, SessionIndex(), &session);
  // An IPv4 literal is not sent as SNI, and it is matched against the certificate's IP addresses
  // instead of its names.
  const bool literal = TIdStack::IsIPv4Literal(host);
  if (!literal && !host.empty()) SSL_set_tlsext_host_name(ssl, host.c_str());
  // When pinned, no name check is set: the fingerprint alone decides.
  if (!session.pinned) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    const int named = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                              : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    if (named != 1) throw EIdTLSError("The host name \"" + host + "\" cannot be checked.");
  }
  BIO* bio = BIO_new(SocketHandleMethod());
  if (bio == nullptr) throw EIdTLSError("TLS cannot be set up: " + LibraryErrorText());
  BIO_set_data(bio, Binding());
  // The same BIO serves reading and writing, and SSL_set_bio hands it to the SSL, which frees it.
  SSL_set_bio(ssl, bio, bio);
}

void TIdIOHandlerTLS::RunHandshake(TIdTLSSession& session, const std::string& host) {
  using Clock = std::chrono::steady_clock;
  const bool unlimited = handshakeTimeout_ < 0;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(unlimited ? 0 : handshakeTimeout_);
  SSL* ssl = session.ssl.get();
  for (;;) {
    // Clearing the queue on every attempt lets LibraryErrorText report only this attempt's
    // failure.
    ERR_clear_error();
    const int result = SSL_connect(ssl);
    if (result == 1) return;
    const int error = SSL_get_error(ssl, result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      // A recorded certificate failure takes priority over whatever the library queued.
      if (session.verifyError != X509_V_OK) {
        throw EIdTLSCertificateError(host, CertificateFailureText(session.verifyError),
                                     session.subject, session.issuer);
      }
      std::string why = LibraryErrorText();
      // When the queue is empty, the failure is reported as the server having closed the
      // connection.
      if (why.empty()) why = "the server closed the connection";
      throw EIdTLSError("The TLS handshake with " + host + " failed: " + why + ".");
    }
    int wait = -2;
    if (!unlimited) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // The remaining time is recomputed on each pass. For example, with a 10000 ms timeout and
      // 9400 ms already spent, the next wait is at most 600 ms.
      if (left <= 0) throw EIdReadTimeout();
      wait = static_cast<int>(left);
    }
    const bool ready = error == SSL_ERROR_WANT_READ ? Binding()->WaitReadable(wait)
                                                    : Binding()->WaitWritable(wait);
    // A wait that ends early, before the deadline, simply retries SSL_connect.
    if (!ready && !unlimited && Clock::now() >= deadline) throw EIdReadTimeout();
  }
}

void TIdIOHandlerTLS::CheckPin(const TIdTLSSession& session, const std::string& host,
                               const std::string& pin) {
  const X509* certificate = SSL_get0_peer_certificate(session.ssl.get());
  if (certificate == nullptr) {
    throw EIdTLSCertificateError(host, "the server sent no certificate", "", "");
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  // The digest covers the whole DER certificate, not just its key, so a renewed certificate no
  // longer matches the pin even if it keeps the same key.
  X509_digest(certificate, EVP_sha256(), digest, &length);
  const std::string seen = HexFingerprint(digest, length);
  // Both sides are normalised before they are compared, so the case and separators of the
  // configured pin do not matter.
  if (NormalizeFingerprint(seen) != pin) {
    throw EIdTLSCertificateError(host, "fingerprint mismatch (the certificate's is " + seen + ")",
                                 NameText(X509_get_subject_name(certificate)),
                                 NameText(X509_get_issuer_name(certificate)));
  }
}

// --- receiving ---

int TIdIOHandlerTLS::ReadRecord(void* buffer, int length) {
  // Returns a byte count, -2 when more must arrive (or be sent first), 0 when the peer has closed,
  // and -1 for a socket error with the platform error set. Any other TLS failure throws.
  SSL* ssl = static_cast<SSL*>(ssl_);
  ERR_clear_error();
  readWantsWrite_ = false;
  const int count = SSL_read(ssl, buffer, length);
  if (count > 0) return count;
  switch (SSL_get_error(ssl, count)) {
    case SSL_ERROR_WANT_READ: return -2;
    // The flag tells the waits to wait for the socket to become writable, not readable.
    case SSL_ERROR_WANT_WRITE: readWantsWrite_ = true; return -2;
    case SSL_ERROR_ZERO_RETURN: peerClosed_ = true; return 0;
    case SSL_ERROR_SYSCALL:
      // The socket layer has set the error; none set means the socket was closed under us.
      if (PlatformLastSocketError() == 0) {
        peerClosed_ = true;
        return 0;
      }
      return -1;
    default: throw EIdTLSError("TLS error while receiving: " + LibraryErrorText() + ".");
  }
}

// Bytes are taken from the front by advancing decryptedStart_. The buffer is emptied once drained,
// so it does not keep growing. A negative length counts as 0.
int TIdIOHandlerTLS::TakeDecrypted(void* buffer, int length) {
  const size_t available = decrypted_.size() - decryptedStart_;
  const size_t count = std::min(available, static_cast<size_t>(std::max(length, 0)));
  std::memcpy(buffer, decrypted_.data() + decryptedStart_, count);
  decryptedStart_ += count;
  if (decryptedStart_ == decrypted_.size()) {
    decrypted_.clear();
    decryptedStart_ = 0;
  }
  return static_cast<int>(count);
}

// What a receive answers before it reads the socket: decrypted bytes, an error or the close seen
// by a wait; -2 when none of these.
int TIdIOHandlerTLS::TakeSettled(void* buffer, int length) {
  // Buffered data comes before a stored error or close, so bytes received before either are not
  // lost.
  if (decryptedStart_ < decrypted_.size()) return TakeDecrypted(buffer, length);
  if (pendingError_ != 0) {
    SetPlatformLastSocketError(pendingError_);
    pendingError_ = 0;
    return -1;
  }
  if (peerClosed_) return 0;
  return -2;
}

// Returns true whenever the next receive can answer without blocking, which can be an error or a
// close as well as data.
bool TIdIOHandlerTLS::WaitReadable(int milliseconds) {
  if (!Encrypted()) return TIdIOHandlerSocket::WaitReadable(milliseconds);
  if (!TransportOpen()) throw EIdConnClosedGracefully();
  SSL* ssl = static_cast<SSL*>(ssl_);
  if (decryptedStart_ < decrypted_.size() || pendingError_ != 0 || peerClosed_ ||
      SSL_pending(ssl) > 0) {
    return true;
  }
  using Clock = std::chrono::steady_clock;
  const bool unlimited = milliseconds < 0;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(unlimited ? 0 : milliseconds);
  int wait = milliseconds;
  for (;;) {
    const bool ready =
        readWantsWrite_ ? Binding()->WaitWritable(wait) : Binding()->WaitReadable(wait);
    if (!ready) return false;
    // Readable on the socket is not yet a whole record: decrypt what came to find out.
    char chunk[16384];
    SetPlatformLastSocketError(0);
    const int count = ReadRecord(chunk, sizeof chunk);
    if (count > 0) {
      decrypted_.append(chunk, static_cast<size_t>(count));
      return true;
    }
    if (count == -1) {
      // The error is kept, and the next receive returns it through TakeSettled.
      pendingError_ = PlatformLastSocketError();
      return true;
    }
    // A close counts as readable, so the next receive returns 0.
    if (count == 0) return true;
    // -2 means only part of a record has come, so the loop waits again for whatever time is left.
    if (!unlimited) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      wait = static_cast<int>(left);
    }
  }
}

int TIdIOHandlerTLS::ReceiveBytes(void* buffer, int length) {
  if (!Encrypted()) return TIdIOHandlerSocket::ReceiveBytes(buffer, length);
  if (!TransportOpen()) throw EIdClosedSocket();
  const int settled = TakeSettled(buffer, length);
  if (settled != -2) return settled;
  for (;;) {
    SetPlatformLastSocketError(0);
    const int count = ReadRecord(buffer, length);
    // This loop applies no timeout: it returns only with data, a close, an error or a thrown TLS
    // failure.
    if (count != -2) return count;
    // Only part of a record has come: the rest follows it closely.
    if (readWantsWrite_) {
      Binding()->WaitWritable(-2);
    } else {
      Binding()->WaitReadable(-2);
    }
  }
}

int TIdIOHandlerTLS::ReceiveBytesIfWaiting(void* buffer, int length) {
  if (!Encrypted()) return TIdIOHandlerSocket::ReceiveBytesIfWaiting(buffer, length);
  // A closed transport here gives -2 instead of throwing.
  if (!TransportOpen()) return -2;
  const int settled = TakeSettled(buffer, length);
  if (settled != -2) return settled;
  SetPlatformLastSocketError(0);
  return ReadRecord(buffer, length);
}

// --- sending ---

int TIdIOHandlerTLS::SendBytes(const void* buffer, int length) {
  if (!Encrypted()) return TIdIOHandlerSocket::SendBytes(buffer, length);
  if (!TransportOpen()) throw EIdClosedSocket();
  // A zero or negative length returns 0 without calling SSL_write.
  if (length <= 0) return 0;
  SSL* ssl = static_cast<SSL*>(ssl_);
  ERR_clear_error();
  SetPlatformLastSocketError(0);
  writeWantsRead_ = false;
  const int sent = SSL_write(ssl, buffer, length);
  if (sent > 0) return sent;
  switch (SSL_get_error(ssl, sent)) {
    case SSL_ERROR_WANT_WRITE: return -2;
    // The wait for this write must be a wait for readability; WaitWritable checks this flag.
    case SSL_ERROR_WANT_READ: writeWantsRead_ = true; return -2;
    case SSL_ERROR_ZERO_RETURN: return 0;
    case SSL_ERROR_SYSCALL:
      // A failure with no socket error recorded is reported as a connection reset, so that a -1
      // always has an error behind it.
      if (PlatformLastSocketError() == 0) SetPlatformLastSocketError(Id_WSAECONNRESET);
      return -1;
    default: throw EIdTLSError("TLS error while sending: " + LibraryErrorText() + ".");
  }
}

bool TIdIOHandlerTLS::WaitWritable(int milliseconds) {
  // After SSL_write has asked for a read, waiting for writability would not help, so this waits
  // for the socket to become readable.
  if (Encrypted() && writeWantsRead_) return Binding()->WaitReadable(milliseconds);
  return TIdIOHandlerSocket::WaitWritable(milliseconds);
}
