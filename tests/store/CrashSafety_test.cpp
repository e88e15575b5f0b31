// A process killed with SIGKILL at any file-system step while it stores leaves only whole
// messages in new/ and cur/, every queued message with its envelope, and nothing the next open
// cannot clean up. The child stops itself through the store's step hook after its Nth step, for
// every N until it runs to the end: no timing is involved.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>

#include "StoreFixture.h"

namespace {

const TOutboxEnvelope kEnvelope{
    "ming@example.com.tw", {"mei@example.com.tw", "boss@hidden.tw"}, "work"};

// The messages the child stores, by a short name; each different, several times a disk block.
std::map<std::string, std::string> Messages() {
  std::map<std::string, std::string> messages;
  for (const char* name :
       {"queued-sent", "queued-failed", "removed", "sent-copy", "draft-1", "draft-2"}) {
    std::string body;
    for (int line = 0; line < 400; ++line)
      body += std::string(name) + " line " + std::to_string(line) + "\r\n";
    messages[name] = "Subject: " + std::string(name) + "\r\n\r\n" + body;
  }
  return messages;
}

int gSteps = 0;
int gKillAt = 0;
void CountStep() {
  if (++gSteps == gKillAt) ::raise(SIGKILL);
}

// What the child does: every kind of write the store makes.
void StoreEverything(const std::string& root) {
  auto messages = Messages();
  TMailStore store(root);
  TOutbox& outbox = store.Outbox();
  outbox.Enqueue(messages["queued-sent"], kEnvelope, "");
  outbox.Enqueue(messages["queued-failed"], kEnvelope, "421 4.3.2 busy");
  for (int round = 0; round < 2; ++round) {
    auto flush = outbox.Flush(fmAll, true);
    while (auto message = flush->Next()) {
      if (message->Bytes == messages["queued-sent"])
        flush->Sent(*message);
      else if (round == 0)
        flush->TemporaryFailure(*message, "451 4.7.1 later");
      else
        flush->PermanentFailure(*message, "550 5.1.1 no such user");
    }
  }
  outbox.Remove(outbox.Enqueue(messages["removed"], kEnvelope, ""));
  store.SaveSent(messages["sent-copy"]);
  store.SaveDraft(messages["draft-1"]);
  store.SaveDraft(messages["draft-2"]);
}

// Runs StoreEverything in a child killed after its `killAt`-th step; answers whether it was
// killed (false: it finished first).
bool RunChild(const std::string& root, int killAt) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    gKillAt = killAt;
    SetStoreStepHook(CountStep);
    try {
      StoreEverything(root);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return false;
}

// Every file in new/ and cur/ of the four folders, by the name of the message it holds; a file
// that is not one whole message fails the test.
std::multimap<std::string, std::string> WholeMessages(const std::string& root) {
  std::map<std::string, std::string> byStored;
  for (const auto& [name, message] : Messages()) byStored[StoredLineEnds(message)] = name;
  std::multimap<std::string, std::string> found;
  for (const char* folder : {"outbox", "sent", "failed", "drafts"}) {
    for (const char* sub : {"/new", "/cur"}) {
      const std::string dir = root + "/" + folder + sub;
      for (const std::string& file : ListStoreDir(dir)) {
        const auto it = byStored.find(ReadStoreFile(dir + "/" + file));
        EXPECT_NE(it, byStored.end()) << "partial message " << dir << "/" << file;
        if (it != byStored.end()) found.emplace(it->second, std::string(folder) + sub);
      }
    }
  }
  return found;
}

// What a store opened after the stop sees: whole messages, each queued one with its envelope,
// each at one place; and once the 36 hours have passed, no leftover at all; and a flush works.
void CheckRecoverable(const std::string& root) {
  const auto found = WholeMessages(root);
  for (const auto& [name, message] : Messages()) EXPECT_LE(found.count(name), 1u) << name;

  TMailStore later(root, [] { return SystemClock() + kStoreTmpLifetime + 60; });
  for (const auto& entries : {later.Outbox().List(), later.Outbox().ListFailed()}) {
    for (const TOutboxEntry& entry : entries) EXPECT_EQ(entry.Envelope, kEnvelope) << entry.Id;
  }
  for (const char* folder : {"outbox", "sent", "failed", "drafts"})
    EXPECT_TRUE(ListStoreDir(root + "/" + folder + "/tmp").empty()) << folder;
  EXPECT_EQ(ListStoreDir(root + "/outbox/queue"), ListStoreDir(root + "/outbox/new"));
  EXPECT_EQ(ListStoreDir(root + "/failed/queue"), ListStoreDir(root + "/failed/new"));

  auto flush = later.Outbox().Flush(fmAll, false);
  while (auto message = flush->Next()) flush->Sent(*message);
  EXPECT_TRUE(later.Outbox().List().empty());
}

TEST_F(StoreTest, AKillAtAnyStepLeavesOnlyWholeMessagesAndARecoverableStore) {
  int killAt = 1;
  for (; killAt < 1000; ++killAt) {
    SCOPED_TRACE("killed after step " + std::to_string(killAt));
    const std::string root = dir_ + "/run" + std::to_string(killAt);
    if (!RunChild(root, killAt)) break;
    CheckRecoverable(root);
    if (HasFailure()) return;
  }
  // The hook saw the writes: many steps, and the run that was not stopped finished the work.
  EXPECT_GT(killAt, 40);
  const auto found = WholeMessages(dir_ + "/run" + std::to_string(killAt));
  EXPECT_EQ(found, (std::multimap<std::string, std::string>{{"draft-2", "drafts/cur"},
                                                            {"queued-failed", "failed/new"},
                                                            {"queued-sent", "sent/cur"},
                                                            {"sent-copy", "sent/cur"}}));
}

}  // namespace
