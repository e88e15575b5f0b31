#pragma once
// The outbox: messages waiting to be sent again, each a Maildir message in outbox/new/ with its
// sidecar in outbox/queue/ (the envelope and the queue state, see QueueFile.h).
//
// Enqueue writes the sidecar first (tmp/, sync, rename into queue/) and then delivers the message
// (tmp/, sync, rename into new/): a message in new/ always has its sidecar, and a process killed
// between the two steps leaves only a sidecar without a message, which nothing lists and Clean
// removes after 36 hours. A state change writes a new sidecar and renames it over the old one.
//
// A flush holds an exclusive lock on outbox/.lock (flock, not waiting: a second flush is told the
// outbox is busy), takes the list of queued messages after it has the lock, and hands them out one
// by one; the caller sends each and reports how it went.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/Maildir.h"
#include "store/QueueFile.h"
#include "store/StoreFiles.h"

// The time, in seconds since the epoch; tests give a clock of their own.
using TStoreClock = std::function<int64_t()>;
int64_t SystemClock();

// Another process or thread is flushing the outbox.
class EOutboxBusy : public EStoreError {
 public:
  using EStoreError::EStoreError;
};

// Which queued messages a flush hands out: those whose back-off has passed, or all of them.
enum TFlushMode { fmDue, fmAll };

// How long a `due` flush waits after the `attempts`-th failed attempt before the next: 1, 5, 15
// and 60 minutes, then hourly. No wait before the first attempt.
int64_t RetryDelay(int attempts);

// How long a message may wait in the outbox before it is given up (5 days).
constexpr int64_t kDefaultQueueLifetime = 5 * 24 * 3600;

// One line of the queue listing: enough for a mailq-like view.
struct TOutboxEntry {
  std::string Id;  // the message's file name in new/
  TOutboxEnvelope Envelope;
  TQueueState State;  // a damaged sidecar shows as LastError
  int64_t Size = 0;   // bytes of the stored message
};

// A queued message handed out by a flush: its bytes with CR LF line ends, ready to send.
struct TQueuedMessage {
  std::string Id;
  TOutboxEnvelope Envelope;
  TQueueState State;
  std::string Bytes;
};

class TOutboxFlush;

class TOutbox {
 public:
  // `root` is the store's folder: outbox/, sent/ and failed/ are under it.
  TOutbox(const std::string& root, TStoreClock clock);

  // Queues `message` (any line ends) for `envelope`. A non-empty `reason` records the failed
  // attempt that led here (attempt 1, due again after RetryDelay(1)); an empty one queues it due
  // now. Answers the queue id.
  std::string Enqueue(std::string_view message, const TOutboxEnvelope& envelope,
                      const std::string& reason);
  std::vector<TOutboxEntry> List() const;
  // The messages given up, with the last reply each got.
  std::vector<TOutboxEntry> ListFailed() const;
  // Deletes one queued message; EStoreError "No queued message <id>" when there is none. It does
  // not wait for a flush: a flush that has the message in hand finds it gone and leaves it so.
  void Remove(const std::string& id);
  // Starts a flush (EOutboxBusy when another one runs). With `saveSent`, a message sent moves to
  // sent/, else it is deleted.
  std::unique_ptr<TOutboxFlush> Flush(TFlushMode mode, bool saveSent);

  void SetLifetime(int64_t seconds) { lifetime_ = seconds; }
  int64_t Lifetime() const { return lifetime_; }
  int64_t Now() const { return clock_(); }
  // Removes leftovers of interrupted writes older than 36 hours (tmp/ files, lone sidecars).
  void Clean() const;

 private:
  friend class TOutboxFlush;
  std::string MessagePath(const std::string& id) const;
  std::string QueuePath(const std::string& id) const;
  void WriteQueueFile(const TMaildir& folder, const std::string& id,
                      const TOutboxEnvelope& envelope, const TQueueState& state) const;
  std::vector<TOutboxEntry> ListFolder(const TMaildir& folder) const;
  void MoveToFailed(const TOutboxEntry& entry) const;
  void Finish(const std::string& id, bool saveSent) const;

  TMaildir outbox_;
  TMaildir sent_;
  TMaildir failed_;
  TStoreClock clock_;
  int64_t lifetime_ = kDefaultQueueLifetime;
};

// One flush of the outbox: holds the lock from its start until it goes. It refers to the outbox
// that made it, which must outlive it.
class TOutboxFlush {
 public:
  TOutboxFlush(const TOutbox& outbox, TFlushMode mode, bool saveSent, int lockFd);
  ~TOutboxFlush();
  TOutboxFlush(const TOutboxFlush&) = delete;
  TOutboxFlush& operator=(const TOutboxFlush&) = delete;

  // The next message to try, or none when the flush is done. A message whose sidecar is missing
  // or damaged is not handed out: it moves to failed/ with the reason.
  std::optional<TQueuedMessage> Next();
  // The server accepted it: to sent/ or deleted.
  void Sent(const TQueuedMessage& message);
  // A temporary failure (`reply` is the server's reply or the local reason): the attempt is
  // recorded and the message waits its back-off; past its lifetime it moves to failed/ instead.
  // Answers whether it was given up.
  bool TemporaryFailure(const TQueuedMessage& message, const std::string& reply);
  // A permanent failure: the message moves to failed/ with `reply`.
  void PermanentFailure(const TQueuedMessage& message, const std::string& reply);

 private:
  TQueueState Attempted(const TQueuedMessage& message, const std::string& reply) const;

  const TOutbox& outbox_;
  TFlushMode mode_;
  bool saveSent_;
  int lockFd_;
  std::vector<std::string> ids_;
  size_t next_ = 0;
};
