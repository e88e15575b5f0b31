// A loopback SMTP sink for the whole-process send benchmark. It answers the SMTP dialogue of one
// client at a time (greeting, EHLO/HELO, AUTH LOGIN, MAIL, RCPT, DATA, RSET, NOOP, QUIT), reads the
// message text in large blocks, discards it and counts it, so that it never limits what is
// measured. With --raw it speaks no protocol and only counts what arrives until the peer closes:
// the receiving half of the physical reference (encoder output pushed through a loopback socket).
//
// Usage: smtp_sink [--port P] [--raw] [--count N]
// Prints "READY <port>" once it listens, then one line per message (or raw connection):
// "RECEIVED <bytes>", the bytes between DATA's 354 and the terminating line (exclusive). With
// --count N it exits after N messages; otherwise it serves until killed.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "support/LoopbackListener.h"

namespace {

constexpr size_t kBlock = 1 << 20;

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd), buffer_(kBlock) {}
  ~Connection() { close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Send(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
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
      const ssize_t n = recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      end_ += static_cast<size_t>(n);
      return true;
    }
  }

  int fd_;
  std::vector<char> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
};

bool StartsWithNoCase(const std::string& line, const char* word) {
  return strncasecmp(line.c_str(), word, strlen(word)) == 0;
}

// Serves one client; answers the number of messages it delivered.
int Serve(int fd) {
  Connection c(fd);
  int delivered = 0;
  if (!c.Send("220 hongyan-sink ESMTP\r\n")) return 0;
  std::string line;
  while (c.ReadLine(line)) {
    std::string reply;
    if (StartsWithNoCase(line, "EHLO")) {
      reply = "250-hongyan-sink\r\n250-8BITMIME\r\n250-AUTH LOGIN PLAIN\r\n250 SIZE 0\r\n";
    } else if (StartsWithNoCase(line, "HELO")) {
      reply = "250 hongyan-sink\r\n";
    } else if (StartsWithNoCase(line, "AUTH")) {
      // Two challenge answers (user, password), whatever they hold.
      std::string answer;
      if (!c.Send("334 VXNlcm5hbWU6\r\n") || !c.ReadLine(answer)) return delivered;
      if (!c.Send("334 UGFzc3dvcmQ6\r\n") || !c.ReadLine(answer)) return delivered;
      reply = "235 2.7.0 Authentication successful\r\n";
    } else if (StartsWithNoCase(line, "DATA")) {
      if (!c.Send("354 End data with <CR><LF>.<CR><LF>\r\n")) return delivered;
      const long long count = c.ReadData();
      if (count < 0) return delivered;
      printf("RECEIVED %lld\n", count);
      fflush(stdout);
      ++delivered;
      reply = "250 2.0.0 Ok: queued\r\n";
    } else if (StartsWithNoCase(line, "QUIT")) {
      c.Send("221 2.0.0 Bye\r\n");
      return delivered;
    } else if (StartsWithNoCase(line, "VRFY")) {
      reply = "252 2.0.0 Cannot VRFY user\r\n";
    } else {
      reply = "250 2.0.0 Ok\r\n";  // MAIL, RCPT, RSET, NOOP and anything else
    }
    if (!c.Send(reply)) return delivered;
  }
  return delivered;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  bool raw = false;
  long count = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = atoi(argv[++i]);
    } else if (arg == "--raw") {
      raw = true;
    } else if (arg == "--count" && i + 1 < argc) {
      count = atol(argv[++i]);
    } else {
      fprintf(stderr, "usage: smtp_sink [--port P] [--raw] [--count N]\n");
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
      served += Serve(fd);
    }
  }
  return 0;
}
