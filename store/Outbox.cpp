/*
 * Keeps the outgoing queue on disk: each queued message is a file in outbox/new/ with a same-named
 * sidecar in outbox/queue/. Enqueue writes the sidecar before the message, while Remove, Finish
 * and MoveToFailed handle the message before dropping the outbox sidecar, so a stop leaves at most
 * a lone sidecar or a tmp/ file, which Clean sweeps. Flush takes a non-blocking flock on
 * outbox/.lock and gives the descriptor to a TOutboxFlush; the caller answers each message from
 * Next with Sent, TemporaryFailure or PermanentFailure. Those steps first check that the message
 * is still there, because Remove does not take the lock.
 */
#include "store/Outbox.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// A queue id names a file in new/: no path, no hidden file.
void CheckId(const std::string& id) {
  // Ids become file names under new/ and queue/, so an empty or hidden name, a slash or a NUL is
  // refused as an unknown message.
  if (id.empty() || id[0] == '.' || id.find('/') != std::string::npos ||
      id.find('\0') != std::string::npos)
    throw EStoreError("No queued message " + EscapeStoreValue(id));
}

bool Exists(const std::string& path) {
  int64_t modified = 0;
  int64_t size = 0;
  return StatStoreFile(path, modified, size);
}

}  // namespace

int64_t SystemClock() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t RetryDelay(int attempts) {
  static const int64_t kMinutes[] = {1, 5, 15, 60};
  // Example: attempts 3 gives kMinutes[2], 15 minutes or 900 seconds; from attempt 5 on the wait
  // stays 3600.
  if (attempts <= 0) return 0;
  if (attempts > 4) return 3600;
  return kMinutes[attempts - 1] * 60;
}

TOutbox::TOutbox(const std::string& root, TStoreClock clock)
    : outbox_(root + "/outbox"),
      sent_(root + "/sent"),
      failed_(root + "/failed"),
      clock_(std::move(clock)) {}

std::string TOutbox::MessagePath(const std::string& id) const { return outbox_.New() + "/" + id; }
std::string TOutbox::QueuePath(const std::string& id) const {
  return outbox_.Path() + "/queue/" + id;
}

void TOutbox::WriteQueueFile(const TMaildir& folder, const std::string& id,
                             const TOutboxEnvelope& envelope, const TQueueState& state) const {
  folder.Create();
  MakeStoreDirs(folder.Path() + "/queue");
  const std::string tmp = folder.Tmp() + "/" + UniqueStoreName() + ".queue";
  WriteSyncedFile(tmp, FormatQueueFile(envelope, state));
  RenameSynced(tmp, folder.Path() + "/queue/" + id);
}

std::string TOutbox::Enqueue(std::string_view message, const TOutboxEnvelope& envelope,
                             const std::string& reason) {
  // Without a reason the message is due now; with one it is attempt 1, due again 60 seconds later.
  const int64_t now = Now();
  TQueueState state;
  state.FirstQueued = now;
  state.NextDue = now;
  if (!reason.empty()) {
    state.Attempts = 1;
    state.LastAttempt = now;
    state.NextDue = now + RetryDelay(1);
    state.LastError = reason;
  }
  std::string id = UniqueStoreName();
  WriteQueueFile(outbox_, id, envelope, state);
  try {
    outbox_.Deliver(id, StoredLineEnds(message));
  } catch (const EStoreError&) {
    try {
      // Drops the sidecar just written, since its message never arrived.
      RemoveSynced(QueuePath(id));
    } catch (const EStoreError&) {
      // The delivery's failure is the one to report; a lone sidecar goes with Clean.
    }
    throw;
  }
  return id;
}

std::vector<TOutboxEntry> TOutbox::ListFolder(const TMaildir& folder) const {
  std::vector<TOutboxEntry> entries;
  for (const std::string& id : ListStoreDir(folder.New())) {
    TOutboxEntry entry;
    entry.Id = id;
    int64_t modified = 0;
    if (!StatStoreFile(folder.New() + "/" + id, modified, entry.Size)) continue;  // just went
    try {
      ParseQueueFile(ReadStoreFile(folder.Path() + "/queue/" + id), id, entry.Envelope,
                     entry.State);
    } catch (const EStoreError& error) {
      // The parse may have filled the fields partly, so they are reset; the entry still shows,
      // with the parse error in LastError.
      entry.Envelope = TOutboxEnvelope{};
      entry.State = TQueueState{};
      entry.State.LastError = error.Message();
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<TOutboxEntry> TOutbox::List() const { return ListFolder(outbox_); }
std::vector<TOutboxEntry> TOutbox::ListFailed() const { return ListFolder(failed_); }

void TOutbox::Remove(const std::string& id) {
  CheckId(id);
  // The message goes before its sidecar, so a stop between the two leaves only a lone sidecar for
  // Clean.
  if (!RemoveSynced(MessagePath(id))) throw EStoreError("No queued message " + id);
  RemoveSynced(QueuePath(id));
}

// The sidecar goes to failed/ first, then the message, then the outbox's sidecar: a stop between
// any two steps leaves the message in one folder with a sidecar beside it.
void TOutbox::MoveToFailed(const TOutboxEntry& entry) const {
  WriteQueueFile(failed_, entry.Id, entry.Envelope, entry.State);
  RenameSynced(MessagePath(entry.Id), failed_.New() + "/" + entry.Id);
  RemoveSynced(QueuePath(entry.Id));
}

void TOutbox::Finish(const std::string& id, bool saveSent) const {
  if (saveSent) {
    sent_.Create();
    RenameSynced(MessagePath(id), sent_.Cur() + "/" + id + ":2,S");
  } else {
    RemoveSynced(MessagePath(id));
  }
  RemoveSynced(QueuePath(id));
}

void TOutbox::Clean() const {
  const int64_t now = Now();
  for (const TMaildir* folder : {&outbox_, &sent_, &failed_}) {
    folder->Clean(now);
    for (const std::string& id : ListStoreDir(folder->Path() + "/queue")) {
      const std::string path = folder->Path() + "/queue/" + id;
      int64_t modified = 0;
      int64_t size = 0;
      // A sidecar is swept only when new/ holds no message of that name and it was last changed
      // over 36 hours ago; one beside a message is kept at any age.
      if (!Exists(folder->New() + "/" + id) && StatStoreFile(path, modified, size) &&
          modified < now - kStoreTmpLifetime)
        RemoveSynced(path);
    }
  }
}

std::unique_ptr<TOutboxFlush> TOutbox::Flush(TFlushMode mode, bool saveSent) {
  outbox_.Create();
  const std::string lock = outbox_.Path() + "/.lock";
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw EStoreError("Cannot open " + lock + ": " + std::strerror(errno));
  // LOCK_NB makes a second flush fail at once with EWOULDBLOCK instead of waiting; the descriptor
  // is closed before any throw.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) throw EOutboxBusy("The outbox is being flushed by another process");
    throw EStoreError("Cannot lock " + lock + ": " + std::strerror(error));
  }
  // From here the flush owns the descriptor; its destructor closes it, which releases the lock.
  return std::make_unique<TOutboxFlush>(*this, mode, saveSent, fd);
}

TOutboxFlush::TOutboxFlush(const TOutbox& outbox, TFlushMode mode, bool saveSent, int lockFd)
    : outbox_(outbox), mode_(mode), saveSent_(saveSent), lockFd_(lockFd) {
  // Listed under the lock: what an earlier flush sent is gone from new/ by now.
  ids_ = ListStoreDir(outbox_.outbox_.New());
}

TOutboxFlush::~TOutboxFlush() { ::close(lockFd_); }

std::optional<TQueuedMessage> TOutboxFlush::Next() {
  while (next_ < ids_.size()) {
    TQueuedMessage message;
    message.Id = ids_[next_++];
    const std::string path = outbox_.MessagePath(message.Id);
    if (!Exists(path)) continue;  // removed since the flush began
    try {
      ParseQueueFile(ReadStoreFile(outbox_.QueuePath(message.Id)), message.Id, message.Envelope,
                     message.State);
    } catch (const EStoreError& error) {
      // An unreadable or damaged sidecar sends a still-present message to failed/ with the error,
      // instead of handing it out.
      if (!Exists(path)) continue;
      TOutboxEntry broken{message.Id, message.Envelope, message.State, 0};
      broken.State.LastError = error.Message();
      outbox_.MoveToFailed(broken);
      continue;
    }
    // In due mode NextDue must have come: with NextDue 1000 and the clock at 999 the message is
    // skipped and left untouched.
    if (mode_ == fmDue && message.State.NextDue > outbox_.Now()) continue;
    try {
      message.Bytes = WireLineEnds(ReadStoreFile(path));
    } catch (const EStoreError&) {
      if (!Exists(path)) continue;  // removed since it was listed
      throw;
    }
    return message;
  }
  return std::nullopt;
}

void TOutboxFlush::Sent(const TQueuedMessage& message) {
  if (!Exists(outbox_.MessagePath(message.Id))) return;  // removed while it was being sent
  outbox_.Finish(message.Id, saveSent_);
}

TQueueState TOutboxFlush::Attempted(const TQueuedMessage& message, const std::string& reply) const {
  TQueueState state = message.State;
  const int64_t now = outbox_.Now();
  // Example: Attempts 2 becomes 3, and NextDue becomes now plus RetryDelay(3), 900 seconds.
  state.Attempts += 1;
  state.LastAttempt = now;
  state.NextDue = now + RetryDelay(state.Attempts);
  state.LastError = reply;
  return state;
}

bool TOutboxFlush::TemporaryFailure(const TQueuedMessage& message, const std::string& reply) {
  // Answers false, and writes nothing, for a message removed meanwhile.
  if (!Exists(outbox_.MessagePath(message.Id))) return false;
  const TQueueState state = Attempted(message, reply);
  // Age runs from first queueing to this attempt: with the default lifetime of 432000 seconds, a
  // message queued at 0 and failing at 432000 is given up.
  const bool expired = state.LastAttempt - state.FirstQueued >= outbox_.Lifetime();
  if (expired) {
    outbox_.MoveToFailed(TOutboxEntry{message.Id, message.Envelope, state, 0});
  } else {
    outbox_.WriteQueueFile(outbox_.outbox_, message.Id, message.Envelope, state);
  }
  return expired;
}

void TOutboxFlush::PermanentFailure(const TQueuedMessage& message, const std::string& reply) {
  if (!Exists(outbox_.MessagePath(message.Id))) return;
  // Gives up at once, whatever the count, with this attempt recorded in the failed sidecar.
  outbox_.MoveToFailed(TOutboxEntry{message.Id, message.Envelope, Attempted(message, reply), 0});
}
