#pragma once
// A loopback SMTP peer for the client's tests: it accepts connections on 127.0.0.1, plays one
// script per connection (send a reply, read a command line, read message text up to ".", close,
// or fall silent) and records every byte the client sent on each connection. Every wait is
// bounded, so a client that misbehaves makes a test fail, never hang.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

struct PeerStep {
  enum Kind { kSend, kLine, kData, kClose, kSilent } kind;
  std::string text;
};

inline PeerStep Reply(std::string text) { return {PeerStep::kSend, std::move(text)}; }
inline PeerStep Line() { return {PeerStep::kLine, {}}; }
// A command line, then the reply.
inline std::vector<PeerStep> Answer(std::string reply) { return {Line(), Reply(std::move(reply))}; }
// Message text up to and including the terminating ".".
inline PeerStep Data() { return {PeerStep::kData, {}}; }
// Closes the connection at once.
inline PeerStep Close() { return {PeerStep::kClose, {}}; }
// Reads and records without answering until the client closes.
inline PeerStep Silent() { return {PeerStep::kSilent, {}}; }

using PeerScript = std::vector<PeerStep>;

// Joins script pieces: Script(Reply("220 hi\r\n"), Answer("250 ok\r\n"), ...).
template <class... Pieces>
PeerScript Script(Pieces&&... pieces) {
  PeerScript script;
  auto add = [&script](auto&& piece) {
    if constexpr (std::is_same_v<std::decay_t<decltype(piece)>, PeerStep>) {
      script.push_back(piece);
    } else {
      script.insert(script.end(), piece.begin(), piece.end());
    }
  };
  (add(std::forward<Pieces>(pieces)), ...);
  return script;
}

class SmtpPeer {
 public:
  static constexpr int kBoundMs = 10000;

  explicit SmtpPeer(std::vector<PeerScript> scripts) : scripts_(std::move(scripts)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    received_.resize(scripts_.size());
    thread_ = std::thread([this] { Run(); });
  }
  explicit SmtpPeer(PeerScript script) : SmtpPeer(std::vector<PeerScript>{std::move(script)}) {}

  ~SmtpPeer() {
    Finish();
    close(listener_);
  }
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  int Port() const { return port_; }

  // Waits (bounded) until every script has run and its client has closed; answers what the
  // client sent on connection `index`.
  std::string Received(size_t index = 0) {
    Finish();
    return received_.at(index);
  }

 private:
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }

  static bool Wait(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, kBoundMs) == 1;
  }

  void Run() {
    for (size_t i = 0; i < scripts_.size(); ++i) {
      if (!Wait(listener_)) return;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      Play(fd, scripts_[i], received_[i]);
      close(fd);
    }
  }

  // Reads one block into `got`; false on close, error or the bound.
  static bool ReadSome(int fd, std::string& got) {
    if (!Wait(fd)) return false;
    char buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    got.append(buffer, static_cast<size_t>(n));
    return true;
  }

  static void Play(int fd, const PeerScript& script, std::string& got) {
    size_t consumed = 0;  // bytes of `got` taken by Line and Data steps
    for (const PeerStep& step : script) {
      switch (step.kind) {
        case PeerStep::kSend: send(fd, step.text.data(), step.text.size(), MSG_NOSIGNAL); break;
        case PeerStep::kLine:
        case PeerStep::kData: {
          const std::string end = step.kind == PeerStep::kLine ? "\n" : "\r\n.\r\n";
          for (;;) {
            // The data's terminator may follow the DATA line's CR LF directly.
            const size_t from =
                step.kind == PeerStep::kData && consumed >= 2 ? consumed - 2 : consumed;
            const size_t at = got.find(end, from);
            if (at != std::string::npos) {
              consumed = at + end.size();
              break;
            }
            if (!ReadSome(fd, got)) return;
          }
          break;
        }
        case PeerStep::kClose: return;
        case PeerStep::kSilent: break;
      }
    }
    while (ReadSome(fd, got)) {
    }
  }

  std::vector<PeerScript> scripts_;
  std::vector<std::string> received_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};
