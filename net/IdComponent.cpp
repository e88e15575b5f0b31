#include "net/IdComponent.h"

#include <memory>
#include <mutex>

#include "net/IdStack.h"
#include "platform/Application.h"

const char* const StatusTexts[9] = {
    "Resolving hostname %s.",
    "Connecting to %s.",
    "Connected.",
    "Disconnecting.",
    "Disconnected.",
    "%s",
    "%s",
    "%s",
    "%s",
};

namespace {

// Guarded by ProcessLock(). The socket layer reads the stack through TIdStack::Shared() without
// the lock, which is safe while a component (and so the stack) is alive.
std::unique_ptr<TIdStack> g_stackOwner;
int g_stackUserCount = 0;

}  // namespace

TIdComponent::TIdComponent(TComponent* owner) : TIdBaseComponent(owner) {
  std::lock_guard<std::mutex> guard(ProcessLock());
  ++g_stackUserCount;
  if (g_stackUserCount == 1) {
    g_stackOwner = std::make_unique<TIdStack>();
    TIdStack::SetShared(g_stackOwner.get());
  }
}

TIdComponent::~TIdComponent() {
  std::lock_guard<std::mutex> guard(ProcessLock());
  --g_stackUserCount;
  if (g_stackUserCount == 0) {
    TIdStack::SetShared(nullptr);
    g_stackOwner.reset();
  }
}

TIdStack* TIdComponent::SharedStack() { return TIdStack::Shared(); }

int TIdComponent::StackUserCount() {
  std::lock_guard<std::mutex> guard(ProcessLock());
  return g_stackUserCount;
}

void TIdComponent::DoReportStatus(TIdStatus status, const std::vector<std::string>& args) {
  // Each "%s" takes the next argument (an empty text when they run out). The arguments are
  // inserted as they stand, never read as a format.
  const std::string format = StatusTexts[status];
  std::string text;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      if (next < args.size()) text += args[next++];
      ++i;
    } else {
      text += format[i];
    }
  }
  onStatus_(this, status, text);
}

void TIdComponent::StartWork(TWorkMode mode, int64_t maximum) {
  WorkState& state = work_[mode];
  ++state.level;
  if (state.level == 1) {
    state.maximum = maximum;
    state.count = 0;
    if (onWorkBegin_) onWorkBegin_(this, mode, maximum);
  }
}

void TIdComponent::ReportWork(TWorkMode mode, int64_t delta) {
  WorkState& state = work_[mode];
  if (state.level < 1) return;
  state.count += delta;
  if (onWork_) onWork_(this, mode, state.count);
}

void TIdComponent::FinishWork(TWorkMode mode) {
  WorkState& state = work_[mode];
  if (state.level == 1 && onWorkEnd_) onWorkEnd_(this, mode);
  if (state.level > 0) --state.level;
}

std::string TIdComponent::LocalHostName() const { return TIdStack::LocalHostName(); }
