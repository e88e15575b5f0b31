#include "net/IdAntiFreeze.h"

#include <algorithm>
#include <atomic>

#include "net/IdStack.h"
#include "platform/Application.h"

namespace {

std::atomic<TIdAntiFreezeBase*> g_activeAntiFreeze{nullptr};

// The longest connect slice, and the slice used without an active anti-freeze.
constexpr int kConnectStep = 125;

int ReadSlice() {
  TIdAntiFreezeBase* active = g_activeAntiFreeze.load();
  const int idle = active != nullptr ? active->IdleTimeOut() : 250;
  return std::max(idle, 1);
}

// The anti-freeze as the socket layer sees it: each call asks the active anti-freeze anew.
class AntiFreezeWaitHook final : public TIdSocketWaitHook {
 public:
  bool SlicesWaits() const override { return TIdAntiFreezeBase::IsAntiFreezeActive(); }
  bool WaitSliced(TIdSocketHandle& handle, TIdSocketWait direction,
                  int milliseconds) const override {
    return TIdAntiFreezeBase::WaitSliced(handle, direction, milliseconds);
  }
  void AfterWait(bool idle) const override { TIdAntiFreezeBase::AntiFreezeStep(idle); }
};

}  // namespace

TIdAntiFreezeBase* TIdAntiFreezeBase::ActiveAntiFreeze() { return g_activeAntiFreeze.load(); }

void TIdAntiFreezeBase::Register(TIdAntiFreezeBase* antiFreeze) {
  // Installed once and kept: with no anti-freeze active the hook leaves waits as they are.
  static const AntiFreezeWaitHook hook;
  SetSocketWaitHook(&hook);
  g_activeAntiFreeze = antiFreeze;
}

void TIdAntiFreezeBase::Unregister() { g_activeAntiFreeze = nullptr; }

bool TIdAntiFreezeBase::IsAntiFreezeActive() {
  TIdAntiFreezeBase* active = g_activeAntiFreeze.load();
  return active != nullptr && IsMainThread() && active->Active();
}

void TIdAntiFreezeBase::AntiFreezeStep(bool idle, bool override) {
  if (!IsAntiFreezeActive()) return;
  TIdAntiFreezeBase* active = g_activeAntiFreeze.load();
  if ((idle || !active->OnlyWhenIdle() || override) && active->Active()) active->PumpMessages();
}

bool TIdAntiFreezeBase::WaitSliced(TIdSocketHandle& handle, TIdSocketWait direction,
                                   int milliseconds) {
  const bool unlimited = milliseconds < 0;
  int64_t remaining = milliseconds;
  for (;;) {
    if (!handle.Allocated()) throw EIdConnClosedGracefully();
    const int idle = ReadSlice();
    int slice = idle;
    if (!unlimited) {
      // The first slice takes the remainder, so that the rest are whole slices.
      slice = remaining > idle ? static_cast<int>((remaining - 1) % idle) + 1
                               : static_cast<int>(remaining);
      remaining -= slice;
    }
    const bool ready = handle.Select(slice, direction);
    AntiFreezeStep(!ready);
    if (ready) return true;
    if (!unlimited && remaining <= 0) return false;
  }
}

void TIdAntiFreezeBase::ConnectWithTimeout(TIdSocketHandle* handle, int milliseconds) {
  if (handle == nullptr || !handle->Allocated()) throw EIdConnClosedGracefully();
  const bool infinite = milliseconds < 0;
  TIdConnectThread thread(*handle);
  thread.Start();

  int step = kConnectStep;
  if (IsAntiFreezeActive()) step = std::max(std::min(ReadSlice(), kConnectStep), 1);
  int64_t remaining = infinite ? step + 1 : milliseconds;
  while (remaining > step) {
    SleepMs(step);
    remaining -= step;
    if (infinite) remaining = step + 1;
    AntiFreezeStep(true);
    // A window handler that closed the socket during the step has ended the connect: the close
    // wakes the thread, which is then waited for below rather than slice by slice.
    if (thread.Finished() || !handle->Allocated()) {
      remaining = 0;
      break;
    }
  }
  SleepMs(static_cast<int>(remaining));

  if (!handle->Allocated()) thread.WaitFor();
  if (thread.Finished()) {
    thread.WaitFor();
    if (!thread.FailureMessage().empty()) throw EIdConnectException(thread.FailureMessage());
    // The socket was closed under the connect (by a window handler during a slice).
    if (!handle->Allocated()) throw EIdConnClosedGracefully();
    return;
  }
  handle->CloseSocket();
  thread.WaitFor();
  throw EIdConnectTimeout();
}

// --- TIdAntiFreeze ---

TIdAntiFreeze::TIdAntiFreeze(TComponent* owner) : TIdAntiFreezeBase(owner) {
  if (Designing()) {
    if (ActiveAntiFreeze() != nullptr) {
      throw EIdException("Only one TIdAntiFreeze can exist per application.");
    }
    return;
  }
  Register(this);
}

TIdAntiFreeze::~TIdAntiFreeze() { Unregister(); }

void TIdAntiFreeze::PumpMessages() {
  if (ApplicationHasPriority()) {
    Application::ProcessMessages();
  } else {
    Application::HandleOneMessage();
  }
}

// --- TIdConnectThread ---

TIdConnectThread::~TIdConnectThread() { WaitFor(); }

void TIdConnectThread::Start() {
  thread_ = std::thread([this] { Execute(); });
}

void TIdConnectThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TIdConnectThread::Execute() {
  try {
    // A socket closed under the connect (10009, 10038) is not a failure of the connect itself.
    GStack().CheckSocketResult(handle_.Connect(true), {Id_WSAEBADF, Id_WSAENOTSOCK});
  } catch (const std::exception& error) {
    failureMessage_ = error.what();
    if (failureMessage_.empty()) failureMessage_ = "Connect failed.";
  } catch (...) {
    failureMessage_ = "Connect failed.";
  }
  finished_.store(true, std::memory_order_release);
}
