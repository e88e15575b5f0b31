#pragma once
// What the core asks of the running program: processing of waiting window messages (all of them,
// or one) while a network call waits, and the default display of an error that a window handler
// let escape. Without a window the hooks do nothing; the window installs its own, and tests may
// install counting ones.
//
// Also here: the main-thread test, the process-wide lock and sleeping.

#include <exception>
#include <mutex>

class TApplicationHooks {
 public:
  virtual ~TApplicationHooks() = default;
  // Processes every window message waiting in the queue; returns when it is empty.
  virtual void ProcessMessages() = 0;
  // Whether at least one window message is waiting (looked at without removing it).
  virtual bool MessageWaiting() = 0;
  // Handles exactly one waiting window message.
  virtual void HandleMessage() = 0;
  // Shows an error that a window handler let escape, and lets the program go on.
  virtual void ShowException(const std::exception& error) = 0;
};

// Installs `hooks` (not owned; nullptr restores the default that does nothing). Answers the hooks
// that were installed before.
TApplicationHooks* SetApplicationHooks(TApplicationHooks* hooks);
TApplicationHooks* ApplicationHooks();

// The application object's operations, forwarded to the installed hooks.
namespace Application {
void ProcessMessages();
// Handles one waiting message if there is one; answers whether there was.
bool HandleOneMessage();
void ShowException(const std::exception& error);
}  // namespace Application

// The program's main thread is the one that called MarkMainThread (at start-up, before any
// component exists). Until then the thread that first asks counts as the main thread.
void MarkMainThread();
bool IsMainThread();

// The one process-wide lock (guards the count of network components and the shared socket stack).
std::mutex& ProcessLock();

// Sleeps the calling thread for `milliseconds` (0 or less: yields).
void SleepMs(int milliseconds);
