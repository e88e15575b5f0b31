#pragma once
// The bound on a whole run of hongyan-send (--max-time): however the server trickles its bytes or
// holds the connection, the program ends when the time is up. The check runs on a thread of its
// own, since the main thread may be inside any wait; when the time runs out it kills the process
// group of a password command that runs then, says so on standard error and ends the process with
// status 1. The connection is closed by the process's end, so a
// message text cut off there is never completed with "." and the server discards it.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class RunLimit {
 public:
  // `milliseconds` above 0 starts the watch; 0 watches nothing.
  explicit RunLimit(long long milliseconds);
  // The run ended in time: the watch stops.
  ~RunLimit();
  RunLimit(const RunLimit&) = delete;
  RunLimit& operator=(const RunLimit&) = delete;

 private:
  std::mutex lock_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread watch_;
};

// Milliseconds in a --max-time value: seconds, with a fraction if wanted ("2", "0.5"). False for
// anything else, and for more than a day.
bool ParseSeconds(const std::string& text, long long& milliseconds);
