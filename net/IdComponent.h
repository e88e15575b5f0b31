#pragma once
// The base of every network component: status and work events, and the process-wide socket stack
// that lives as long as at least one network component does.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Component.h"
#include "platform/Exceptions.h"

class TIdStack;

enum TIdStatus {
  hsResolving,
  hsConnecting,
  hsConnected,
  hsDisconnecting,
  hsDisconnected,
  hsStatusText,
  ftpTransfer,
  ftpReady,
  ftpAborted,
};

// The text of each status, filled with the report's arguments ("%s" takes the next one).
extern const char* const StatusTexts[9];

enum TWorkMode { wmRead, wmWrite };

using TIdStatusEvent =
    std::function<void(TComponent* sender, TIdStatus status, const std::string& statusText)>;
using TWorkBeginEvent =
    std::function<void(TComponent* sender, TWorkMode mode, int64_t workCountMax)>;
using TWorkEvent = std::function<void(TComponent* sender, TWorkMode mode, int64_t workCount)>;
using TWorkEndEvent = std::function<void(TComponent* sender, TWorkMode mode)>;
using TNotifyEvent = std::function<void(TComponent* sender)>;

// A network component: reports its status and the progress of its reads and writes. Creating the
// first one creates the shared socket stack; destroying the last one destroys it.
class TIdComponent : public TIdBaseComponent {
 public:
  explicit TIdComponent(TComponent* owner = nullptr);
  ~TIdComponent() override;
  TIdComponent(const TIdComponent&) = delete;
  TIdComponent& operator=(const TIdComponent&) = delete;
  std::string ClassName() const override { return "TIdComponent"; }

  void SetOnStatus(TIdStatusEvent handler) { onStatus_ = std::move(handler); }
  const TIdStatusEvent& OnStatus() const { return onStatus_; }
  void SetOnWorkBegin(TWorkBeginEvent handler) { onWorkBegin_ = std::move(handler); }
  void SetOnWork(TWorkEvent handler) { onWork_ = std::move(handler); }
  void SetOnWorkEnd(TWorkEndEvent handler) { onWorkEnd_ = std::move(handler); }

  // Fires OnStatus, when assigned, with the status text filled with `args` (no args: one empty
  // text). Arguments are texts or numbers.
  template <class... Args>
  void ReportStatus(TIdStatus status, const Args&... args) {
    if (!onStatus_) return;
    DoReportStatus(status, std::vector<std::string>{ArgText(args)...});
  }

  // Work phases per mode. Nested phases of one mode give one begin and one end event, for the
  // outermost phase; the work event receives the running total of the phase.
  virtual void StartWork(TWorkMode mode, int64_t maximum);
  virtual void ReportWork(TWorkMode mode, int64_t delta);
  virtual void FinishWork(TWorkMode mode);

  // The work state of a mode: bytes so far in the current phase, its announced maximum, and the
  // nesting level (0 outside any phase).
  int64_t WorkCount(TWorkMode mode) const { return work_[mode].count; }
  int64_t WorkMaximum(TWorkMode mode) const { return work_[mode].maximum; }
  int WorkLevel(TWorkMode mode) const { return work_[mode].level; }

  // This machine's host name ("localhost" when the system cannot tell).
  std::string LocalHostName() const;

  // The shared socket stack (none while no network component exists) and the number of live
  // network components.
  static TIdStack* SharedStack();
  static int StackUserCount();

 private:
  static std::string ArgText(const std::string& text) { return text; }
  static std::string ArgText(const char* text) { return text == nullptr ? std::string() : text; }
  template <class T>
  static std::string ArgText(const T& number) {
    return std::to_string(number);
  }
  void DoReportStatus(TIdStatus status, const std::vector<std::string>& args);

  struct WorkState {
    int64_t count = 0;
    int64_t maximum = 0;
    int level = 0;
  };

  TIdStatusEvent onStatus_;
  TWorkEvent onWork_;
  TWorkBeginEvent onWorkBegin_;
  TWorkEndEvent onWorkEnd_;
  WorkState work_[2];
};
