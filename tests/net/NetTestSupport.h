#pragma once
// Small helpers shared by the network tests: opening a client on a scripted peer, loopback ports
// that refuse or never answer a connect, and application hooks that count message processing.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <functional>
#include <string>

#include "net/IdTCPClient.h"
#include "platform/Application.h"
#include "support/LoopbackListener.h"
#include "support/ScriptedPeer.h"

// The number of file descriptors the process holds (to show that failed connects leak none).
inline int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

inline void OpenOn(TIdTCPClient& client, ScriptedPeer& peer, int timeout = -1) {
  peer.Start();
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.OpenConnection(timeout);
}

// A loopback socket bound to a port, optionally listening with a backlog of 0 whose one place is
// taken: a connect to a bound, non-listening port is refused at once; a connect to the full
// listener is never answered (its SYN is dropped).
class LoopbackPort {
 public:
  enum Kind { kRefusing, kSilent };
  explicit LoopbackPort(Kind kind)
      : socket_(LoopbackListener::Options{.backlog = 0, .listen = kind == kSilent}) {
    if (kind == kSilent) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(socket_.Port()));
      filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      (void)::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
      // Let the filler's handshake complete so that the accept queue is full.
      pollfd wait{filler_, POLLOUT, 0};
      ::poll(&wait, 1, 2000);
    }
  }
  ~LoopbackPort() {
    if (filler_ >= 0) ::close(filler_);
  }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;
  int Port() const { return socket_.Port(); }

 private:
  LoopbackListener socket_;
  int filler_ = -1;
};

// Counts the anti-freeze's message processing and runs a test's action inside it, as a window
// handler would run. `waiting` is the number of window messages queued.
class CountingHooks : public TApplicationHooks {
 public:
  CountingHooks() { previous_ = SetApplicationHooks(this); }
  ~CountingHooks() override { SetApplicationHooks(previous_); }
  CountingHooks(const CountingHooks&) = delete;
  CountingHooks& operator=(const CountingHooks&) = delete;

  void ProcessMessages() override {
    ++processCalls;
    waiting = 0;
    RunHandler();
  }
  bool MessageWaiting() override { return waiting > 0; }
  void HandleMessage() override {
    ++handledOne;
    --waiting;
    RunHandler();
  }
  void ShowException(const std::exception&) override {}

  int Pumps() const { return processCalls + handledOne; }

  int processCalls = 0;
  int handledOne = 0;
  int waiting = 0;
  // Runs inside message processing with the number of that processing (1 for the first).
  std::function<void(int pump)> handler;

 private:
  void RunHandler() {
    if (handler) handler(Pumps());
  }
  TApplicationHooks* previous_ = nullptr;
};
