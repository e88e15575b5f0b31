/*
 * Bounds a whole run. The constructor starts a thread that waits until the deadline, or until the
 * destructor sets finished_ and notifies. On timeout the thread kills any running password
 * command, writes its line with write() and ends with _exit(1). Neither of those runs C++ stream
 * or exit-time cleanup while the main thread may still be busy.
 */
#include "RunLimit.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/ChildProcess.h"

RunLimit::RunLimit(long long milliseconds) {
  if (milliseconds <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  watch_ = std::thread([this, deadline, milliseconds] {
    std::unique_lock<std::mutex> hold(lock_);
    // The predicate form ignores spurious wakeups. It answers true once finished_ is set, and then
    // the thread leaves without acting.
    if (done_.wait_until(hold, deadline, [this] { return finished_; })) return;
    // A password command that runs now goes with the process, its whole group.
    const bool command = KillRunningCommand();
    const std::string text = "hongyan-send: the run took longer than --max-time (" +
                             std::to_string(milliseconds) + " ms) and was stopped" +
                             (command ? ", the password command with it" : "") +
                             "; the message was not confirmed as sent\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    ::_exit(1);
  });
}

RunLimit::~RunLimit() {
  if (!watch_.joinable()) return;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    finished_ = true;
  }
  done_.notify_all();
  watch_.join();
}

bool ParseSeconds(const std::string& text, long long& milliseconds) {
  // Only digits and dots pass, so signs, exponents and spaces are refused before strtod runs.
  // strtod's end check then catches "1.2.3", and "1.5" gives 1500 ms.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || seconds < 0 || seconds > 86400) return false;
  milliseconds = std::llround(seconds * 1000);
  return true;
}
