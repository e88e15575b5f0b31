#pragma once
// Keeps the window alive while a network call on the main thread waits: reads wait in slices with
// window-message processing after each empty one, and a connect runs on a helper thread while the
// main thread sleeps in slices and processes messages between them.

#include <atomic>
#include <string>
#include <thread>

#include "net/IdComponent.h"
#include "net/IdStack.h"

class EIdConnectTimeout : public EIdException {
 public:
  EIdConnectTimeout() : EIdException("Connect timed out.") {}
};

// A connect that failed on the connect thread; the message is that failure's message.
class EIdConnectException : public EIdException {
 public:
  using EIdException::EIdException;
};

class TIdAntiFreezeBase : public TIdBaseComponent {
 public:
  explicit TIdAntiFreezeBase(TComponent* owner = nullptr) : TIdBaseComponent(owner) {}
  std::string ClassName() const override { return "TIdAntiFreezeBase"; }

  bool Active() const { return active_.load(); }
  void SetActive(bool active) { active_ = active; }
  bool ApplicationHasPriority() const { return applicationHasPriority_; }
  void SetApplicationHasPriority(bool on) { applicationHasPriority_ = on; }
  int IdleTimeOut() const { return idleTimeOut_; }
  void SetIdleTimeOut(int milliseconds) { idleTimeOut_ = milliseconds; }
  bool OnlyWhenIdle() const { return onlyWhenIdle_; }
  void SetOnlyWhenIdle(bool on) { onlyWhenIdle_ = on; }

  // Processes waiting window messages.
  virtual void PumpMessages() = 0;

  // The active anti-freeze, or none.
  static TIdAntiFreezeBase* ActiveAntiFreeze();
  // True when an anti-freeze is registered, the caller is the main thread, and it is Active.
  static bool IsAntiFreezeActive();
  // Pumps messages when active and (idle, or not OnlyWhenIdle, or override).
  static void AntiFreezeStep(bool idle = true, bool override = false);

  // The sliced wait for bytes to read or room to send (-2: no limit): slices of IdleTimeOut, the
  // first one the remainder, each followed by an anti-freeze step; EIdConnClosedGracefully when
  // the socket is closed before a slice.
  static bool WaitSliced(TIdSocketHandle& handle, TIdSocketWait direction, int milliseconds);
  // Connects an I/O handler's socket handle to its stored remote address on a connect thread,
  // waiting at most `milliseconds` (-2: no limit) in slices of min(IdleTimeOut, 125); on time-out
  // the socket is closed. Raises EIdConnectTimeout, EIdConnectException with the thread's failure,
  // or EIdConnClosedGracefully when the socket was closed meanwhile.
  static void ConnectWithTimeout(TIdSocketHandle* handle, int milliseconds);

 protected:
  // Makes `antiFreeze` the active one, and lets the socket layer's waits reach it.
  static void Register(TIdAntiFreezeBase* antiFreeze);
  static void Unregister();

 private:
  std::atomic<bool> active_{true};
  bool applicationHasPriority_ = true;
  int idleTimeOut_ = 250;
  bool onlyWhenIdle_ = true;
};

// The anti-freeze of a running program: constructing one (outside design state) makes it the
// active one; destroying any leaves none active.
class TIdAntiFreeze : public TIdAntiFreezeBase {
 public:
  explicit TIdAntiFreeze(TComponent* owner = nullptr);
  ~TIdAntiFreeze() override;
  TIdAntiFreeze(const TIdAntiFreeze&) = delete;
  TIdAntiFreeze& operator=(const TIdAntiFreeze&) = delete;
  std::string ClassName() const override { return "TIdAntiFreeze"; }

  // All waiting messages when ApplicationHasPriority, else at most one.
  void PumpMessages() override;
};

// The helper thread of a connect with a time-out. It touches only its socket handle, its failure
// message and its finished mark; the object waits for the thread when destroyed.
class TIdConnectThread {
 public:
  explicit TIdConnectThread(TIdSocketHandle& handle) : handle_(handle) {}
  ~TIdConnectThread();
  TIdConnectThread(const TIdConnectThread&) = delete;
  TIdConnectThread& operator=(const TIdConnectThread&) = delete;

  void Start();
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  // Valid once Finished() is true: empty when the connect did not fail.
  const std::string& FailureMessage() const { return failureMessage_; }
  // Waits for the thread to end.
  void WaitFor();

 private:
  void Execute();

  TIdSocketHandle& handle_;
  std::string failureMessage_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};
