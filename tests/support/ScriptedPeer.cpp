#include "support/ScriptedPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

ScriptedPeer::ScriptedPeer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listenFd_ < 0 || stopFd_ < 0) throw std::runtime_error("ScriptedPeer: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 1) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("ScriptedPeer: cannot listen");
  }
  port_ = ntohs(address.sin_port);
}

ScriptedPeer::~ScriptedPeer() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  const uint64_t one = 1;
  (void)!::write(stopFd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  if (connFd_ >= 0) ::close(connFd_);
  ::close(listenFd_);
  ::close(stopFd_);
}

ScriptedPeer& ScriptedPeer::Send(std::string bytes) {
  steps_.push_back({Step::kSend, std::move(bytes)});
  return *this;
}

ScriptedPeer& ScriptedPeer::ExpectLine() {
  steps_.push_back({Step::kExpectLine, {}});
  return *this;
}

ScriptedPeer& ScriptedPeer::ExpectLines(int count) {
  for (int i = 0; i < count; ++i) ExpectLine();
  return *this;
}

ScriptedPeer& ScriptedPeer::WaitCue() {
  steps_.push_back({Step::kWaitCue, {}});
  return *this;
}

ScriptedPeer& ScriptedPeer::Close() {
  steps_.push_back({Step::kClose, {}});
  return *this;
}

ScriptedPeer& ScriptedPeer::Reset() {
  steps_.push_back({Step::kReset, {}});
  return *this;
}

ScriptedPeer& ScriptedPeer::ReadUntilClosed() {
  steps_.push_back({Step::kReadUntilClosed, {}});
  return *this;
}

void ScriptedPeer::Start() {
  thread_ = std::thread([this] { Run(); });
}

void ScriptedPeer::Cue() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++cues_;
  }
  changed_.notify_all();
}

bool ScriptedPeer::Join() {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, std::chrono::milliseconds(kBoundMs),
                           [this] { return finished_; });
}

std::string ScriptedPeer::Received() const {
  std::lock_guard<std::mutex> guard(lock_);
  return received_;
}

std::string ScriptedPeer::WaitReceived(size_t count) const {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait_for(guard, std::chrono::milliseconds(kBoundMs),
                    [&] { return received_.size() >= count || finished_; });
  return received_;
}

std::vector<std::string> ScriptedPeer::Lines() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_;
}

std::string ScriptedPeer::Error() const {
  std::lock_guard<std::mutex> guard(lock_);
  return error_;
}

void ScriptedPeer::Fail(const std::string& what) {
  std::lock_guard<std::mutex> guard(lock_);
  if (error_.empty()) error_ = what;
}

bool ScriptedPeer::Accept() {
  pollfd waits[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  const int ready = ::poll(waits, 2, kBoundMs);
  if (ready <= 0 || (waits[1].revents & POLLIN) != 0) return false;
  connFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  return connFd_ >= 0;
}

bool ScriptedPeer::ReadSome(int boundMs) {
  if (connFd_ < 0) return false;
  pollfd waits[2] = {{connFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  int ready;
  do {
    ready = ::poll(waits, 2, boundMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  if ((waits[1].revents & POLLIN) != 0) return false;
  char block[65536];
  const ssize_t n = ::recv(connFd_, block, sizeof block, 0);
  if (n <= 0) return false;
  pending_.append(block, static_cast<size_t>(n));
  {
    std::lock_guard<std::mutex> guard(lock_);
    received_.append(block, static_cast<size_t>(n));
  }
  changed_.notify_all();
  return true;
}

bool ScriptedPeer::SendAll(const std::string& bytes) {
  size_t offset = 0;
  while (offset < bytes.size()) {
    const ssize_t n = ::send(connFd_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    offset += static_cast<size_t>(n);
  }
  return true;
}

void ScriptedPeer::CloseConnection(bool reset) {
  if (connFd_ < 0) return;
  if (reset) {
    linger hard{1, 0};
    ::setsockopt(connFd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  ::close(connFd_);
  connFd_ = -1;
}

void ScriptedPeer::Run() {
  if (!Accept()) {
    Fail("no client connected");
  } else {
    for (const Step& step : steps_) {
      bool ok = true;
      switch (step.kind) {
        case Step::kSend:
          ok = SendAll(step.bytes);
          if (!ok) Fail("send failed");
          break;
        case Step::kExpectLine: {
          size_t lf;
          while ((lf = pending_.find('\n')) == std::string::npos) {
            if (!ReadSome(kBoundMs)) {
              ok = false;
              Fail("expected a line, got " + pending_);
              break;
            }
          }
          if (ok) {
            std::string line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::lock_guard<std::mutex> guard(lock_);
            lines_.push_back(line);
          }
          break;
        }
        case Step::kWaitCue: {
          std::unique_lock<std::mutex> guard(lock_);
          ok = changed_.wait_for(guard, std::chrono::milliseconds(kBoundMs), [this] {
            return cues_ > 0 || stopping_;
          }) && !stopping_;
          if (ok) --cues_;
          if (!ok && error_.empty()) error_ = "no cue";
          break;
        }
        case Step::kClose: CloseConnection(false); break;
        case Step::kReset: CloseConnection(true); break;
        case Step::kReadUntilClosed:
          while (ReadSome(kBoundMs)) {
          }
          CloseConnection(false);
          break;
      }
      if (!ok) break;
    }
    // Silent from here on: keep recording until the client closes or the peer is stopped.
    while (connFd_ >= 0 && ReadSome(-1)) {
    }
    CloseConnection(false);
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    finished_ = true;
  }
  changed_.notify_all();
}
