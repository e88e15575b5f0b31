// The outbox: queueing with the envelope, the listing, the flush and its lock, the back-off on
// the test's clock, the lifetime, and where a message goes after each kind of result.

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "StoreFixture.h"

namespace {

// The message has a Bcc header, an encoded subject, lines "." and ".." that must come back
// unstuffed, and CRLF line ends.
const char kMessage[] =
    "From: ming@example.com.tw\r\nTo: mei@example.com.tw\r\nBcc: boss@hidden.tw\r\n"
    "Message-ID: <q1@example.com.tw>\r\nSubject: =?UTF-8?B?5pyD6K2w?=\r\n\r\n.\r\n..\r\nbody\r\n";

// The envelope carries a non-ASCII recipient, which must survive the sidecar write and read
// intact.
const TOutboxEnvelope kEnvelope{
    "ming@example.com.tw", {"mei@example.com.tw", "boss@hidden.tw", "王@例子.台灣"}, "work"};

// Everything one flush hands out, each reported with `report`.
template <typename Report>
std::vector<TQueuedMessage> FlushAll(TOutbox& outbox, TFlushMode mode, bool saveSent,
                                     Report report) {
  std::vector<TQueuedMessage> handed;
  // The flush object lives until this function returns, so the outbox stays locked for the whole
  // loop.
  auto flush = outbox.Flush(mode, saveSent);
  while (auto message = flush->Next()) {
    report(*flush, *message);
    handed.push_back(*message);
  }
  return handed;
}

TEST_F(StoreTest, AQueuedMessageIsListedAndFlushedWithItsBytesAndEnvelope) {
  auto store = OpenStore();
  const std::string id =
      store->Outbox().Enqueue(kMessage, kEnvelope, "Socket Error # 10061 Connection refused.");
  const std::vector<TOutboxEntry> list = store->Outbox().List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Id, id);
  EXPECT_EQ(list[0].Envelope, kEnvelope);
  // Size is the stored size, with LF line ends, not the size of the CRLF input.
  EXPECT_EQ(list[0].Size, static_cast<int64_t>(StoredLineEnds(kMessage).size()));
  // Queueing with an error counts as one attempt, made now. The message is due again after
  // RetryDelay(1) = 60 seconds.
  EXPECT_EQ(list[0].State,
            (TQueueState{1, now_, now_, now_ + 60, "Socket Error # 10061 Connection refused."}));
  EXPECT_EQ(Names("outbox/new"), std::vector<std::string>{id});
  EXPECT_TRUE(Names("outbox/tmp").empty());

  const auto handed = FlushAll(store->Outbox(), fmAll, true,
                               [](TOutboxFlush& flush, const TQueuedMessage& m) { flush.Sent(m); });
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].Bytes, kMessage);
  EXPECT_EQ(handed[0].Envelope, kEnvelope);
  EXPECT_TRUE(store->Outbox().List().empty());
  EXPECT_TRUE(Names("outbox/queue").empty());
  // The sent copy keeps the queue id as its name, with the seen flag added.
  ASSERT_EQ(Names("sent/cur"), std::vector<std::string>{id + ":2,S"});
  EXPECT_EQ(WireLineEnds(ReadStoreFile(DefaultStoreRoot() + "/sent/cur/" + id + ":2,S")), kMessage);
}

TEST_F(StoreTest, WithoutSentCopiesASentMessageIsDeleted) {
  auto store = OpenStore();
  store->Outbox().Enqueue(kMessage, kEnvelope, "");
  FlushAll(store->Outbox(), fmDue, false,
           [](TOutboxFlush& flush, const TQueuedMessage& m) { flush.Sent(m); });
  EXPECT_TRUE(Names("outbox/new").empty());
  EXPECT_TRUE(Names("outbox/queue").empty());
  EXPECT_TRUE(Names("sent/cur").empty());
  EXPECT_TRUE(Names("sent/new").empty());
}

TEST_F(StoreTest, RetryDelayIsOneFiveFifteenSixtyMinutesThenHourly) {
  // Index 0 is a message never tried, which is due at once. From the fourth attempt on, the delay
  // stays at one hour.
  const int64_t expected[] = {0, 60, 300, 900, 3600, 3600, 3600, 3600};
  for (int attempts = 0; attempts < 8; ++attempts)
    EXPECT_EQ(RetryDelay(attempts), expected[attempts]) << attempts;
}

// Each row: after the failure that makes attempt `attempts`, the message is not due one second
// before `wait` has passed and is due at `wait`; `all` hands it out at any time.
TEST_F(StoreTest, ADueFlushHonoursTheBackOffOnTheClock) {
  const struct {
    int attempts;
    int64_t wait;
  } rows[] = {{1, 60}, {2, 300}, {3, 900}, {4, 3600}, {5, 3600}, {6, 3600}};
  auto store = OpenStore();
  store->Outbox().Enqueue(kMessage, kEnvelope, "421 4.3.2 Shutting down");
  const auto deferred = [](TOutboxFlush& f, const TQueuedMessage& m) {
    // False means the message stays queued; it is not given up.
    EXPECT_FALSE(f.TemporaryFailure(m, "451 4.7.1 Greylisted"));
  };
  // A message handed out but not reported keeps its state, which is why the attempt count at the
  // next row has grown only by the one deferred failure.
  const auto none = [](TOutboxFlush&, const TQueuedMessage&) {};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.attempts);
    const int64_t last = now_;
    ASSERT_EQ(store->Outbox().List().at(0).State.Attempts, row.attempts);
    now_ = last + row.wait - 1;
    EXPECT_TRUE(FlushAll(store->Outbox(), fmDue, false, deferred).empty());
    EXPECT_EQ(FlushAll(store->Outbox(), fmAll, false, none).size(), 1u);
    now_ = last + row.wait;
    EXPECT_EQ(FlushAll(store->Outbox(), fmDue, false, deferred).size(), 1u);
    const TQueueState state = store->Outbox().List().at(0).State;
    EXPECT_EQ(state.LastAttempt, now_);
    EXPECT_EQ(state.NextDue, now_ + RetryDelay(row.attempts + 1));
    EXPECT_EQ(state.LastError, "451 4.7.1 Greylisted");
  }
}

TEST_F(StoreTest, QueuedWithoutAnAttemptItIsDueAtOnce) {
  auto store = OpenStore();
  store->Outbox().Enqueue(kMessage, kEnvelope, "");
  const TQueueState state = store->Outbox().List().at(0).State;
  // With no error given, no attempt is counted, LastAttempt is 0, and NextDue is the queueing
  // time.
  EXPECT_EQ(state, (TQueueState{0, now_, 0, now_, ""}));
  EXPECT_EQ(
      FlushAll(store->Outbox(), fmDue, false, [](TOutboxFlush&, const TQueuedMessage&) {}).size(),
      1u);
}

TEST_F(StoreTest, PastItsLifetimeATemporaryFailureGivesTheMessageUp) {
  auto store = OpenStore();
  const std::string id = store->Outbox().Enqueue(kMessage, kEnvelope, "Connection timed out");
  const int64_t queued = now_;
  // The lifetime counts from queueing. One second before it ends, a temporary failure still keeps
  // the message.
  now_ = queued + kDefaultQueueLifetime - 1;
  FlushAll(store->Outbox(), fmAll, false, [](TOutboxFlush& f, const TQueuedMessage& m) {
    EXPECT_FALSE(f.TemporaryFailure(m, "421 still busy"));
  });
  ASSERT_EQ(store->Outbox().List().size(), 1u);
  now_ = queued + kDefaultQueueLifetime;
  FlushAll(store->Outbox(), fmAll, false, [](TOutboxFlush& f, const TQueuedMessage& m) {
    EXPECT_TRUE(f.TemporaryFailure(m, "421 4.4.2 gave up waiting"));
  });
  EXPECT_TRUE(store->Outbox().List().empty());
  EXPECT_TRUE(Names("outbox/queue").empty());
  const auto failed = store->Outbox().ListFailed();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Id, id);
  EXPECT_EQ(failed[0].Envelope, kEnvelope);
  EXPECT_EQ(failed[0].State.LastError, "421 4.4.2 gave up waiting");
  // Three attempts: one for the error given at queueing, and one for each of the two temporary
  // failures.
  EXPECT_EQ(failed[0].State.Attempts, 3);
  EXPECT_EQ(WireLineEnds(ReadStoreFile(DefaultStoreRoot() + "/failed/new/" + id)), kMessage);

  // A shorter lifetime set by the caller counts the same way.
  store->Outbox().SetLifetime(3600);
  // This message is queued at the current clock, so 3600 seconds later its lifetime ends and the
  // next temporary failure gives it up.
  store->Outbox().Enqueue(kMessage, kEnvelope, "x");
  now_ += 3600;
  FlushAll(store->Outbox(), fmAll, false, [](TOutboxFlush& f, const TQueuedMessage& m) {
    EXPECT_TRUE(f.TemporaryFailure(m, "y"));
  });
  EXPECT_EQ(store->Outbox().ListFailed().size(), 2u);
}

TEST_F(StoreTest, APermanentFailureMovesTheMessageToFailedWithTheReply) {
  auto store = OpenStore();
  const std::string keep = store->Outbox().Enqueue("Subject: keep\r\n\r\n", kEnvelope, "");
  const std::string bad = store->Outbox().Enqueue(kMessage, kEnvelope, "");
  // Only the bad message is reported; the other is handed out, left unreported, and stays queued.
  FlushAll(store->Outbox(), fmAll, false, [&](TOutboxFlush& f, const TQueuedMessage& m) {
    if (m.Id == bad) f.PermanentFailure(m, "550 5.1.1 <王@例子.台灣>: Recipient address rejected");
  });
  const auto queued = store->Outbox().List();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].Id, keep);
  const auto failed = store->Outbox().ListFailed();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Id, bad);
  EXPECT_EQ(failed[0].State.LastError, "550 5.1.1 <王@例子.台灣>: Recipient address rejected");
  EXPECT_EQ(Names("outbox/queue"), std::vector<std::string>{keep});
}

TEST_F(StoreTest, RemoveDeletesOneQueuedMessageAndRefusesOthers) {
  auto store = OpenStore();
  const std::string a = store->Outbox().Enqueue(kMessage, kEnvelope, "");
  const std::string b = store->Outbox().Enqueue(kMessage, kEnvelope, "");
  store->Outbox().Remove(a);
  EXPECT_EQ(Names("outbox/new"), std::vector<std::string>{b});
  EXPECT_EQ(Names("outbox/queue"), std::vector<std::string>{b});
  // Each of these ids must be refused with EStoreError and leave b untouched: one already removed,
  // one unknown, one containing a path, an empty one, and ".lock".
  for (const std::string& id : {a, std::string("nonexistent"), std::string("../queue/") + b,
                                std::string(""), std::string(".lock")}) {
    SCOPED_TRACE(id);
    EXPECT_THROW(store->Outbox().Remove(id), EStoreError);
  }
  EXPECT_EQ(Names("outbox/new"), std::vector<std::string>{b});
  EXPECT_EQ(Names("outbox/queue"), std::vector<std::string>{b});
}

TEST_F(StoreTest, ADamagedSidecarIsListedAndGivenUpNotSent) {
  auto store = OpenStore();
  const std::string good = store->Outbox().Enqueue(kMessage, kEnvelope, "");
  const std::string bad = store->Outbox().Enqueue(kMessage, kEnvelope, "");
  const std::string sidecar = DefaultStoreRoot() + "/outbox/queue/" + bad;
  // The sidecar is replaced with a truncated one. The entry is still listed, with a "Damaged queue
  // file" error, but the flush never hands it out; it moves to failed with the reason.
  RemoveSynced(sidecar);
  WriteSyncedFile(sidecar, "hongyan-queue 1\nfrom a@b\nto c@");  // cut short
  for (const TOutboxEntry& entry : store->Outbox().List()) {
    if (entry.Id == bad)
      EXPECT_NE(entry.State.LastError.find("Damaged queue file"), std::string::npos);
    else
      EXPECT_EQ(entry.Envelope, kEnvelope);
  }
  const auto handed = FlushAll(store->Outbox(), fmAll, false,
                               [](TOutboxFlush& f, const TQueuedMessage& m) { f.Sent(m); });
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].Id, good);
  const auto failed = store->Outbox().ListFailed();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Id, bad);
  EXPECT_NE(failed[0].State.LastError.find("cut short"), std::string::npos);
}

TEST_F(StoreTest, ASecondFlushIsToldTheOutboxIsBusy) {
  auto store = OpenStore();
  auto other = OpenStore();  // another open of the same outbox, as another process has
  auto first = store->Outbox().Flush(fmAll, false);
  // A second flush is refused while the first exists, whether it comes from another store on the
  // same outbox or from the same one.
  EXPECT_THROW(other->Outbox().Flush(fmAll, false), EOutboxBusy);
  EXPECT_THROW(store->Outbox().Flush(fmDue, false), EOutboxBusy);
  // Releasing the first flush frees the outbox for the next one.
  first.reset();
  EXPECT_NO_THROW(other->Outbox().Flush(fmAll, false));
}

// Two flushers race over one outbox, each through its own store (its own lock descriptor): every
// message is sent exactly once, whatever the interleaving.
TEST_F(StoreTest, TwoConcurrentFlushesSendEachMessageOnce) {
  constexpr int kMessages = 40;
  std::set<std::string> queued;
  {
    auto store = OpenStore();
    for (int i = 0; i < kMessages; ++i)
      queued.insert(
          store->Outbox().Enqueue("Subject: " + std::to_string(i) + "\r\n\r\n", kEnvelope, ""));
  }
  std::mutex mutex;
  std::map<std::string, int> sends;
  const auto flusher = [&] {
    // Each thread opens its own store on a fixed clock, so the two flushes contend through
    // separate lock descriptors.
    TMailStore store(DefaultStoreRoot(), [] { return int64_t{1'800'000'000}; });
    // A flusher told the outbox is busy yields and tries again until nothing is left queued.
    while (!store.Outbox().List().empty()) {
      try {
        auto flush = store.Outbox().Flush(fmAll, true);
        while (auto message = flush->Next()) {
          {
            // The map is shared by both threads, so each count is taken under the mutex.
            std::lock_guard<std::mutex> lock(mutex);
            ++sends[message->Id];
          }
          flush->Sent(*message);
        }
      } catch (const EOutboxBusy&) {
        std::this_thread::yield();
      }
    }
  };
  std::thread a(flusher);
  std::thread b(flusher);
  a.join();
  b.join();
  ASSERT_EQ(sends.size(), queued.size());
  for (const auto& [id, count] : sends) {
    EXPECT_TRUE(queued.count(id)) << id;
    EXPECT_EQ(count, 1) << id;
  }
  // saveSent is on, so each of the 40 messages leaves exactly one copy in sent/cur.
  EXPECT_EQ(Names("sent/cur").size(), static_cast<size_t>(kMessages));
}

TEST_F(StoreTest, AMessageRemovedDuringAFlushIsNotHandedOutOrResurrected) {
  auto store = OpenStore();
  const std::string a = store->Outbox().Enqueue(kMessage, kEnvelope, "");
  const std::string b = store->Outbox().Enqueue(kMessage, kEnvelope, "");
  auto flush = store->Outbox().Flush(fmAll, true);
  auto first = flush->Next();
  ASSERT_TRUE(first.has_value());
  const std::string other = first->Id == a ? b : a;
  store->Outbox().Remove(first->Id);  // removed while being sent
  store->Outbox().Remove(other);      // removed before its turn
  // A failure reported for a message already removed returns false and does not put it back.
  EXPECT_FALSE(flush->TemporaryFailure(*first, "451 later"));
  // The other message, removed before its turn, is skipped, so Next has nothing left.
  EXPECT_FALSE(flush->Next().has_value());
  EXPECT_TRUE(Names("outbox/new").empty());
  EXPECT_TRUE(Names("outbox/queue").empty());
  EXPECT_TRUE(Names("sent/cur").empty());
}

}  // namespace

namespace {

// A delivery that fails (here outbox/new/ is a file, not a folder) reports why and leaves no
// sidecar that would outlive it.
TEST_F(StoreTest, AFailedEnqueueLeavesNoSidecarBehind) {
  auto store = OpenStore();
  const std::string newDir = DefaultStoreRoot() + "/outbox/new";
  // Replacing outbox/new with a regular file makes the delivery step fail after the rest of the
  // store is in place.
  ASSERT_EQ(::rmdir(newDir.c_str()), 0);
  WriteSyncedFile(newDir, "in the way");
  try {
    store->Outbox().Enqueue(kMessage, kEnvelope, "421 busy");
    ADD_FAILURE() << "queued";
  } catch (const EStoreError& error) {
    EXPECT_NE(error.Message().find("outbox/new"), std::string::npos) << error.Message();
  }
  // Neither a sidecar in queue nor a partial file in tmp may remain after the failure.
  EXPECT_TRUE(Names("outbox/queue").empty());
  EXPECT_TRUE(Names("outbox/tmp").empty());
}

}  // namespace
