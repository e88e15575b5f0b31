// A loopback SMTP sink for the whole-process send benchmark. It answers the SMTP dialogue of one
// client at a time (greeting, EHLO/HELO, AUTH LOGIN, MAIL, RCPT, DATA, RSET, NOOP, QUIT), reads the
// message text in large blocks, discards it and counts it, so that it never limits what is
// measured. With --raw it speaks no protocol and only counts what arrives until the peer closes:
// the receiving half of the physical reference (encoder output pushed through a loopback socket).
//
// With --tls CERT KEY it offers STARTTLS and speaks TLS after it, and prints "CIPHER <protocol>
// <suite>" after each handshake. With --delay MS every flight of
// replies leaves MS milliseconds after the commands it answers arrived, as over a distant network;
// with --pipelining it offers PIPELINING and answers the commands that arrived together in one
// flight. It then prints "FLIGHTS <n>" per connection, the flights of replies after the greeting
// (the round trips the client waited for).
//
// Usage: smtp_sink [--port P] [--raw] [--count N] [--tls CERT KEY] [--delay MS] [--pipelining]
// Prints "READY <port>" once it listens, then one line per message (or raw connection):
// "RECEIVED <bytes>", the bytes between DATA's 354 and the terminating line (exclusive). With
// --count N it exits after N messages; otherwise it serves until killed.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackListener.h"

namespace {

constexpr size_t kBlock = 1 << 20;

// What the sink offers and how it answers.
struct SinkOptions {
  SSL_CTX* tls = nullptr;  // offers STARTTLS when set
  int delayMs = 0;
  bool pipelining = false;
};

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd), buffer_(kBlock) {}
  ~Connection() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The TLS handshake on the connection (after STARTTLS); false when it fails. The session reads
  // the socket through this connection's own block of raw bytes, filled by large receives as in
  // plaintext, and writes to the socket directly.
  bool StartTls(SSL_CTX* context) {
    ssl_ = SSL_new(context);
    BIO* in = BIO_new(RawBlockMethod());
    BIO_set_data(in, this);
    BIO_set_init(in, 1);
    SSL_set_bio(ssl_, in, BIO_new_socket(fd_, BIO_NOCLOSE));
    return SSL_accept(ssl_) == 1;
  }

  // The protocol and the suite the handshake agreed on.
  const char* TlsVersion() const { return SSL_get_version(ssl_); }
  const char* TlsSuite() const { return SSL_get_cipher_name(ssl_); }

  // Whether a whole command line is already buffered.
  bool HasLine() const { return memchr(buffer_.data() + start_, '\n', end_ - start_) != nullptr; }

  bool Send(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n =
          ssl_ != nullptr
              ? SSL_write(ssl_, text.data() + done, static_cast<int>(text.size() - done))
              : send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // One command line without its CR LF; false when the peer closed.
  bool ReadLine(std::string& line) {
    for (;;) {
      for (size_t i = start_; i < end_; ++i) {
        if (buffer_[i] == '\n') {
          size_t stop = i;
          if (stop > start_ && buffer_[stop - 1] == '\r') --stop;
          line.assign(buffer_.data() + start_, stop - start_);
          start_ = i + 1;
          return true;
        }
      }
      if (!Fill()) return false;
    }
  }

  // Message text up to the line ".": answers the count of bytes before it, or -1 when the peer
  // closed first. The text is scanned in place and never kept.
  long long ReadData() {
    static const char kEnd[] = "\r\n.\r\n";
    long long count = 0;
    // A message that is empty ends with ".\r\n" right away; otherwise the terminator is "\r\n.\r\n"
    // and its leading CR LF belongs to the message's last line.
    int matched = 2;  // as if a CR LF had just been seen
    for (;;) {
      while (start_ < end_) {
        const char c = buffer_[start_++];
        ++count;
        if (c == kEnd[matched]) {
          if (++matched == 5) return count - 3;
        } else {
          matched = (c == '\r') ? 1 : 0;
          // Fast path: skip to the next CR in the buffer.
          if (matched == 0) {
            const void* cr = memchr(buffer_.data() + start_, '\r', end_ - start_);
            const size_t next = cr ? static_cast<const char*>(cr) - buffer_.data() : end_;
            count += static_cast<long long>(next - start_);
            start_ = next;
          }
        }
      }
      if (!Fill()) return -1;
    }
  }

  // Everything until the peer closes.
  long long ReadAll() {
    auto count = static_cast<long long>(end_ - start_);
    start_ = end_ = 0;
    for (;;) {
      const ssize_t n = recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return count;
      count += n;
    }
  }

 private:
  bool Fill() {
    if (start_ == end_) start_ = end_ = 0;
    if (end_ == buffer_.size()) {
      memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
      if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);  // an absurd command line
    }
    for (;;) {
      const ssize_t n =
          ssl_ != nullptr
              ? SSL_read(ssl_, buffer_.data() + end_, static_cast<int>(buffer_.size() - end_))
              : recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
      if (n < 0 && errno == EINTR && ssl_ == nullptr) continue;
      if (n <= 0) return false;
      end_ += static_cast<size_t>(n);
      return true;
    }
  }

  // What the TLS session reads: the bytes of the last large receive, handed out without moving
  // them. (The library's own read-ahead would move what is left of its buffer to the front after
  // every record, a copy of up to the whole block per 16 KiB record.)
  int ReadRaw(char* data, int length) {
    if (rawStart_ == rawEnd_) {
      ssize_t n;
      do {
        n = recv(fd_, raw_.data(), raw_.size(), 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return static_cast<int>(n);
      rawStart_ = 0;
      rawEnd_ = static_cast<size_t>(n);
    }
    const size_t count = std::min(rawEnd_ - rawStart_, static_cast<size_t>(length));
    memcpy(data, raw_.data() + rawStart_, count);
    rawStart_ += count;
    return static_cast<int>(count);
  }

  static const BIO_METHOD* RawBlockMethod() {
    static BIO_METHOD* const method = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "sink block");
      BIO_meth_set_read(m, [](BIO* bio, char* data, int length) {
        return static_cast<Connection*>(BIO_get_data(bio))->ReadRaw(data, length);
      });
      BIO_meth_set_ctrl(m, [](BIO*, int command, long, void*) -> long {
        return command == BIO_CTRL_FLUSH ? 1 : 0;
      });
      return m;
    }();
    return method;
  }

  int fd_;
  SSL* ssl_ = nullptr;
  std::vector<char> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
  std::vector<char> raw_ = std::vector<char>(kBlock);  // received, not yet read by the session
  size_t rawStart_ = 0;
  size_t rawEnd_ = 0;
};

bool StartsWithNoCase(const std::string& line, const char* word) {
  return strncasecmp(line.c_str(), word, strlen(word)) == 0;
}

// Replies waiting to leave in one flight, after the delay.
class Flights {
 public:
  explicit Flights(int delayMs) : delayMs_(delayMs) {}
  void Add(const std::string& reply) { pending_ += reply; }
  bool Flush(Connection& c) {
    if (pending_.empty()) return true;
    if (delayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
    ++count_;
    const bool sent = c.Send(pending_);
    pending_.clear();
    return sent;
  }
  int Count() const { return count_; }

 private:
  int delayMs_;
  std::string pending_;
  int count_ = 0;
};

std::string EhloReply(const SinkOptions& options, bool encrypted) {
  std::string reply = "250-hongyan-sink\r\n250-8BITMIME\r\n";
  if (options.tls != nullptr && !encrypted) reply += "250-STARTTLS\r\n";
  if (options.pipelining) reply += "250-PIPELINING\r\n";
  return reply + "250-AUTH LOGIN PLAIN\r\n250 SIZE 0\r\n";
}

// Serves one client; answers the number of messages it delivered.
int Serve(int fd, const SinkOptions& options) {
  Connection c(fd);
  Flights out(options.delayMs);
  int delivered = 0;
  bool encrypted = false;
  if (!c.Send("220 hongyan-sink ESMTP\r\n")) return 0;
  std::string line;
  while (c.ReadLine(line)) {
    if (StartsWithNoCase(line, "EHLO")) {
      out.Add(EhloReply(options, encrypted));
    } else if (StartsWithNoCase(line, "HELO")) {
      out.Add("250 hongyan-sink\r\n");
    } else if (StartsWithNoCase(line, "STARTTLS") && options.tls != nullptr && !encrypted) {
      out.Add("220 2.0.0 Ready to start TLS\r\n");
      if (!out.Flush(c) || !c.StartTls(options.tls)) return delivered;
      printf("CIPHER %s %s\n", c.TlsVersion(), c.TlsSuite());
      fflush(stdout);
      encrypted = true;
      continue;
    } else if (StartsWithNoCase(line, "AUTH")) {
      // An initial response ends the login at once; otherwise two challenge answers (user,
      // password), whatever they hold.
      if (line.find(' ', 5) == std::string::npos) {
        std::string answer;
        out.Add("334 VXNlcm5hbWU6\r\n");
        if (!out.Flush(c) || !c.ReadLine(answer)) return delivered;
        out.Add("334 UGFzc3dvcmQ6\r\n");
        if (!out.Flush(c) || !c.ReadLine(answer)) return delivered;
      }
      out.Add("235 2.7.0 Authentication successful\r\n");
    } else if (StartsWithNoCase(line, "DATA")) {
      out.Add("354 End data with <CR><LF>.<CR><LF>\r\n");
      if (!out.Flush(c)) return delivered;
      const long long count = c.ReadData();
      if (count < 0) return delivered;
      printf("RECEIVED %lld\n", count);
      fflush(stdout);
      ++delivered;
      out.Add("250 2.0.0 Ok: queued\r\n");
    } else if (StartsWithNoCase(line, "QUIT")) {
      out.Add("221 2.0.0 Bye\r\n");
      out.Flush(c);
      break;
    } else if (StartsWithNoCase(line, "VRFY")) {
      out.Add("252 2.0.0 Cannot VRFY user\r\n");
    } else {
      out.Add("250 2.0.0 Ok\r\n");  // MAIL, RCPT, RSET, NOOP and anything else
    }
    // Commands that came together are answered together only by a pipelining server.
    if ((!options.pipelining || !c.HasLine()) && !out.Flush(c)) break;
  }
  if (options.delayMs > 0 || options.pipelining) {
    printf("FLIGHTS %d\n", out.Count());
    fflush(stdout);
  }
  return delivered;
}

SSL_CTX* ServerContext(const char* cert, const char* key) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, cert) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, key, SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    exit(1);
  }
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  bool raw = false;
  long count = -1;
  SinkOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = atoi(argv[++i]);
    } else if (arg == "--raw") {
      raw = true;
    } else if (arg == "--count" && i + 1 < argc) {
      count = atol(argv[++i]);
    } else if (arg == "--tls" && i + 2 < argc) {
      options.tls = ServerContext(argv[i + 1], argv[i + 2]);
      i += 2;
    } else if (arg == "--delay" && i + 1 < argc) {
      options.delayMs = atoi(argv[++i]);
    } else if (arg == "--pipelining") {
      options.pipelining = true;
    } else {
      fprintf(stderr,
              "usage: smtp_sink [--port P] [--raw] [--count N] [--tls CERT KEY] [--delay MS] "
              "[--pipelining]\n");
      return 2;
    }
  }

  std::unique_ptr<LoopbackListener> listener;
  try {
    listener = std::make_unique<LoopbackListener>(
        LoopbackListener::Options{.port = port, .backlog = 16, .reuseAddress = true});
  } catch (const std::exception& error) {
    fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  printf("READY %d\n", listener->Port());
  fflush(stdout);

  const int on = 1;
  long served = 0;
  while (count < 0 || served < count) {
    const int fd = listener->Accept(-1);
    if (fd < 0) {
      perror("accept");
      return 1;
    }
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (raw) {
      Connection c(fd);
      printf("RECEIVED %lld\n", c.ReadAll());
      fflush(stdout);
      ++served;
    } else {
      served += Serve(fd, options);
    }
  }
  return 0;
}
