#pragma once
// A scripted TCP peer on 127.0.0.1 for connection tests: it listens on a free port, accepts one
// connection on its own thread and plays a script (send bytes, wait for and record a line, wait
// for the test's cue, close, reset). Everything the client sends is recorded byte for byte. When
// the script ends with the connection still open the peer falls silent: it keeps the connection
// open and goes on recording until the client closes it or the peer is destroyed.
//
// Every wait of the peer is bounded (kBoundMs), so a test that goes wrong fails instead of hanging.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedPeer {
 public:
  static constexpr int kBoundMs = 10000;

  ScriptedPeer();
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  int Port() const { return port_; }

  // --- the script, built before Start() ---
  ScriptedPeer& Send(std::string bytes);
  // Waits for one line from the client (through its LF) and records it without CR LF.
  ScriptedPeer& ExpectLine();
  // Expects `count` lines in a row.
  ScriptedPeer& ExpectLines(int count);
  // Waits until the test calls Cue().
  ScriptedPeer& WaitCue();
  // Closes the connection in order (FIN).
  ScriptedPeer& Close();
  // Closes the connection with a reset (RST).
  ScriptedPeer& Reset();
  // Records everything until the client closes, then closes.
  ScriptedPeer& ReadUntilClosed();

  // Accepts one connection and plays the script on the peer's thread.
  void Start();
  // Lets a WaitCue step go on.
  void Cue();
  // Waits (bounded) until the script has ended and the connection is closed; whether it has.
  bool Join();

  // Everything the client sent so far.
  std::string Received() const;
  // Waits (bounded) until at least `count` bytes have arrived; answers what has.
  std::string WaitReceived(size_t count) const;
  // The lines recorded by ExpectLine steps.
  std::vector<std::string> Lines() const;
  // What went wrong in the script (a bound ran out, the client went away early); empty if nothing.
  std::string Error() const;

 private:
  struct Step {
    enum Kind { kSend, kExpectLine, kWaitCue, kClose, kReset, kReadUntilClosed } kind;
    std::string bytes;
  };

  void Run();
  bool Accept();
  // Reads once into pending_ and received_; false on close, error, stop or bound.
  bool ReadSome(int boundMs);
  bool SendAll(const std::string& bytes);
  void CloseConnection(bool reset);
  void Fail(const std::string& what);

  int listenFd_ = -1;
  int connFd_ = -1;
  int stopFd_ = -1;  // eventfd: the destructor wakes every wait
  int port_ = 0;
  std::vector<Step> steps_;
  std::string pending_;  // received bytes not yet consumed by a line step

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::string received_;
  std::vector<std::string> lines_;
  std::string error_;
  int cues_ = 0;
  bool stopping_ = false;
  bool finished_ = false;
  std::thread thread_;
};
