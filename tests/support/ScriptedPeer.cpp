/*
 * PeerScript builds a list of steps, and ScriptedPeer plays them in order on its own thread
 * against a client on its listener. Start launches Run, which accepts a connection, executes each
 * step, then keeps reading until the client closes. The thread and the test share received bytes,
 * lines, discarded counts, cues, the first error and the finished flag under lock_, and changed_
 * wakes waiters after each update. The eventfd stopFd_ is polled beside every socket wait, so the
 * destructor can end any blocked step. Add belongs before Start, since Run walks script_.steps_
 * without the lock.
 */
#include "support/ScriptedPeer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

// --- PeerScript ---

PeerScript& PeerScript::Send(std::string bytes) {
  steps_.push_back({Step::kSend, std::move(bytes)});
  return *this;
}

PeerScript& PeerScript::ExpectLine() {
  steps_.push_back({Step::kExpectLine, {}});
  return *this;
}

// A count of zero or less adds no step.
PeerScript& PeerScript::ExpectLines(int count) {
  for (int i = 0; i < count; ++i) ExpectLine();
  return *this;
}

// Reads one line, then sends the reply. For example, Answer("250 ok\r\n") adds kExpectLine
// followed by kSend.
PeerScript& PeerScript::Answer(std::string reply) { return ExpectLine().Send(std::move(reply)); }

PeerScript& PeerScript::ExpectData() {
  steps_.push_back({Step::kExpectData, {}});
  return *this;
}

PeerScript& PeerScript::WaitCue() {
  steps_.push_back({Step::kWaitCue, {}});
  return *this;
}

PeerScript& PeerScript::Close() {
  steps_.push_back({Step::kClose, {}});
  return *this;
}

PeerScript& PeerScript::Reset() {
  steps_.push_back({Step::kReset, {}});
  return *this;
}

PeerScript& PeerScript::ReadUntilClosed() {
  steps_.push_back({Step::kReadUntilClosed, {}});
  return *this;
}

PeerScript& PeerScript::DiscardUntilClosed() {
  steps_.push_back({Step::kDiscardUntilClosed, {}});
  return *this;
}

PeerScript& PeerScript::SendUntilClosed(std::string block) {
  steps_.push_back({Step::kSendUntilClosed, std::move(block)});
  return *this;
}

PeerScript& PeerScript::Trickle(std::string bytes, int intervalMs) {
  steps_.push_back({Step::kTrickle, std::move(bytes), intervalMs});
  return *this;
}

PeerScript& PeerScript::NextConnection() {
  steps_.push_back({Step::kNextConnection, {}});
  return *this;
}

PeerScript& PeerScript::Play(const PeerScript& more) {
  steps_.insert(steps_.end(), more.steps_.begin(), more.steps_.end());
  return *this;
}

// --- ScriptedPeer ---

ScriptedPeer::ScriptedPeer() {
  // The counter starts at zero, so the descriptor becomes readable only once the destructor writes
  // to it.
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) throw std::runtime_error("ScriptedPeer: no eventfd");
}

// Order matters here. stopping_ wakes a WaitCue step, the eventfd write ends any poll, and the
// join must finish before connFd_ is closed under the thread.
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
  ::close(stopFd_);
}

ScriptedPeer& ScriptedPeer::Add(const PeerScript& script) {
  script_.Play(script);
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

// Waits up to kBoundMs for Run to finish. False means the script was still running at the bound.
bool ScriptedPeer::Join() {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, std::chrono::milliseconds(kBoundMs),
                           [this] { return finished_; });
}

// An index with no connection answers the same empty string as a connection that sent nothing.
std::string ScriptedPeer::Received(size_t index) const {
  std::lock_guard<std::mutex> guard(lock_);
  return index < received_.size() ? received_[index] : std::string();
}

// Returns once connection `index` holds at least `count` bytes, once Run has finished, or at the
// bound. The caller has to check the size of what comes back.
std::string ScriptedPeer::WaitReceived(size_t count, size_t index) const {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait_for(guard, std::chrono::milliseconds(kBoundMs), [&] {
    return (index < received_.size() && received_[index].size() >= count) || finished_;
  });
  return index < received_.size() ? received_[index] : std::string();
}

int64_t ScriptedPeer::Discarded() const {
  std::lock_guard<std::mutex> guard(lock_);
  return discarded_;
}

std::vector<std::string> ScriptedPeer::Lines() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_;
}

std::string ScriptedPeer::Error() const {
  std::lock_guard<std::mutex> guard(lock_);
  return error_;
}

// Later failures never overwrite the first one.
void ScriptedPeer::Fail(const std::string& what) {
  std::lock_guard<std::mutex> guard(lock_);
  if (error_.empty()) error_ = what;
}

// Each accepted connection opens a new slot in received_. pending_ is cleared so that bytes from
// an earlier connection never satisfy a step on this one.
bool ScriptedPeer::Accept() {
  connFd_ = listener_.Accept(kBoundMs, stopFd_);
  if (connFd_ < 0) return false;
  pending_.clear();
  {
    std::lock_guard<std::mutex> guard(lock_);
    received_.emplace_back();
  }
  changed_.notify_all();
  return true;
}

// Does one recv of up to 64 KiB, and answers false on timeout, stop, close or error. With keep
// false, the bytes only add to discarded_ and touch neither pending_ nor received_.
bool ScriptedPeer::ReadSome(int boundMs, bool keep) {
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
  if (!keep) {
    std::lock_guard<std::mutex> guard(lock_);
    discarded_ += n;
    return true;
  }
  pending_.append(block, static_cast<size_t>(n));
  {
    std::lock_guard<std::mutex> guard(lock_);
    received_.back().append(block, static_cast<size_t>(n));
  }
  changed_.notify_all();
  return true;
}

// Waits out `ms` while still reading whatever the client sends, so its writes do not stall.
// Answers false on stop, on close, or when poll fails with anything but EINTR.
bool ScriptedPeer::Pause(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return true;
    pollfd waits[2] = {{connFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    const int ready = ::poll(waits, 2, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return false;
    // EINTR or the end of this round: the loop works out the time left again.
    if (ready <= 0) continue;
    if ((waits[1].revents & POLLIN) != 0 || !ReadSome(0)) return false;
  }
}

// Sends one byte at a time with a pause after each. A failure closes the connection and ends only
// this step. Later steps then find connFd_ below zero.
void ScriptedPeer::TrickleStep(const std::string& bytes, int intervalMs) {
  for (char byte : bytes) {
    if (!SendAll(std::string(1, byte)) || !Pause(intervalMs)) {
      CloseConnection(false);
      return;
    }
  }
}

bool ScriptedPeer::WaitWritable() {
  pollfd waits[2] = {{connFd_, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
  int ready;
  do {
    ready = ::poll(waits, 2, kBoundMs);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (waits[1].revents & POLLIN) == 0;
}

// Sends with MSG_DONTWAIT so a client that stops reading cannot block the thread. MSG_NOSIGNAL
// turns a closed client into an error return instead of SIGPIPE.
bool ScriptedPeer::SendAll(const std::string& bytes) {
  if (connFd_ < 0) return false;
  size_t offset = 0;
  while (offset < bytes.size()) {
    const ssize_t n =
        ::send(connFd_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The client is not reading: wait for room, but never past the bound or the peer's end.
      if (!WaitWritable()) return false;
      continue;
    }
    if (n <= 0) return false;
    offset += static_cast<size_t>(n);
  }
  return true;
}

// SO_LINGER with a zero timeout makes close send RST instead of FIN, so the client sees a reset
// connection.
void ScriptedPeer::CloseConnection(bool reset) {
  if (connFd_ < 0) return;
  if (reset) {
    linger hard{1, 0};
    ::setsockopt(connFd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  ::close(connFd_);
  connFd_ = -1;
}

bool ScriptedPeer::ExpectLineStep() {
  size_t lf;
  // Uses bytes already buffered in pending_ first. Bytes past the line stay there for the next
  // step.
  while ((lf = pending_.find('\n')) == std::string::npos) {
    if (!ReadSome(kBoundMs)) {
      Fail("expected a line, got " + pending_);
      return false;
    }
  }
  std::string line = pending_.substr(0, lf);
  pending_.erase(0, lf + 1);
  // A trailing CR is dropped, so CRLF and bare LF lines are stored alike, both without their
  // ending.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::lock_guard<std::mutex> guard(lock_);
  lines_.push_back(line);
  return true;
}

// Consumes the message text up to and including the end marker. The text itself goes into no list
// beyond the received bytes.
bool ScriptedPeer::ExpectDataStep() {
  static const std::string kEnd = "\r\n.\r\n";
  size_t searched = 0;  // where the next search for the end may begin
  for (;;) {
    // An empty text: the marker sits at the very start, with no CRLF of its own before it.
    if (pending_.compare(0, 3, ".\r\n") == 0) {  // an empty text
      pending_.erase(0, 3);
      return true;
    }
    const size_t at = pending_.find(kEnd, searched);
    if (at != std::string::npos) {
      pending_.erase(0, at + kEnd.size());
      return true;
    }
    // The next search resumes where a marker split across two reads could begin, four bytes before
    // the end. With 100 bytes pending, it starts at 96.
    if (pending_.size() >= kEnd.size()) searched = pending_.size() - (kEnd.size() - 1);
    if (!ReadSome(kBoundMs)) {
      Fail("expected a message text ending in a line \".\"");
      return false;
    }
  }
}

// Stops at the first failed step. Close and Reset leave ok true, so a later step that needs the
// connection fails on connFd_ below zero.
void ScriptedPeer::Run() {
  bool ok = Accept();
  if (!ok) Fail("no client connected");
  for (const PeerScript::Step& step : script_.steps_) {
    if (!ok) break;
    switch (step.kind) {
      case PeerScript::Step::kSend:
        ok = SendAll(step.bytes);
        if (!ok) Fail("send failed");
        break;
      case PeerScript::Step::kExpectLine: ok = ExpectLineStep(); break;
      case PeerScript::Step::kExpectData: ok = ExpectDataStep(); break;
      case PeerScript::Step::kWaitCue: {
        std::unique_lock<std::mutex> guard(lock_);
        // Each WaitCue consumes one cue, so cues given before the step is reached are kept and
        // counted.
        ok = changed_.wait_for(guard, std::chrono::milliseconds(kBoundMs), [this] {
          return cues_ > 0 || stopping_;
        }) && !stopping_;
        if (ok) --cues_;
        // Writes error_ directly because lock_ is already held here, and Fail would take it again.
        if (!ok && error_.empty()) error_ = "no cue";
        break;
      }
      case PeerScript::Step::kClose: CloseConnection(false); break;
      case PeerScript::Step::kReset: CloseConnection(true); break;
      case PeerScript::Step::kReadUntilClosed:
      case PeerScript::Step::kDiscardUntilClosed: {
        const bool keep = step.kind == PeerScript::Step::kReadUntilClosed;
        while (ReadSome(kBoundMs, keep)) {
        }
        CloseConnection(false);
        break;
      }
      case PeerScript::Step::kSendUntilClosed:
        while (SendAll(step.bytes)) {
        }
        CloseConnection(false);
        break;
      case PeerScript::Step::kTrickle: TrickleStep(step.bytes, step.intervalMs); break;
      case PeerScript::Step::kNextConnection:
        // Reads whatever the client still sends on this connection until it closes or the bound
        // passes, then accepts the next one.
        while (connFd_ >= 0 && ReadSome(kBoundMs)) {
        }
        CloseConnection(false);
        ok = Accept();
        if (!ok) Fail("no next client connected");
        break;
    }
  }
  // Silent from here on: keep recording until the client closes or the peer is stopped.
  while (connFd_ >= 0 && ReadSome(-1)) {
  }
  CloseConnection(false);
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Set under the lock before the notify, so Join and WaitReceived see it when they wake.
    finished_ = true;
  }
  changed_.notify_all();
}
