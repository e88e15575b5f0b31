#pragma once
// A scripted TCP peer on 127.0.0.1 for connection tests and benchmarks: it listens on a free port,
// accepts a connection on its own thread and plays a script (send bytes, wait for and record a
// line or a message text, wait for the test's cue, close, reset, move on to the next connection).
// Everything the client sends is recorded byte for byte, per connection. When the script ends with
// the connection still open the peer falls silent: it keeps the connection open and goes on
// recording until the client closes it or the peer is destroyed.
//
// Every wait of the peer is bounded (kBoundMs), so a test that goes wrong fails instead of hanging.
// It needs nothing but the system (no test framework), so that benchmarks can use it too.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackListener.h"

// The steps a peer plays, as a value: built with the same calls as a ScriptedPeer's own script,
// kept in tables of cases, joined with Play() and handed to a peer with ScriptedPeer::Play().
class PeerScript {
 public:
  PeerScript& Send(std::string bytes);
  // Waits for one line from the client (through its LF) and records it without CR LF.
  PeerScript& ExpectLine();
  // Expects `count` lines in a row.
  PeerScript& ExpectLines(int count);
  // Waits for a command line, then sends `reply`.
  PeerScript& Answer(std::string reply);
  // Waits for a message text through its terminating line "." (the text begins at a line start,
  // so an empty text is the line "." alone).
  PeerScript& ExpectData();
  // Waits until the test calls Cue().
  PeerScript& WaitCue();
  // Closes the connection in order (FIN).
  PeerScript& Close();
  // Closes the connection with a reset (RST).
  PeerScript& Reset();
  // Records everything until the client closes, then closes.
  PeerScript& ReadUntilClosed();
  // Reads and drops everything until the client closes, then closes; only the count is kept
  // (for large transfers whose bytes nobody looks at).
  PeerScript& DiscardUntilClosed();
  // Sends `block` again and again until the client goes away, then closes (a source without end).
  PeerScript& SendUntilClosed(std::string block);
  // Sends `bytes` one at a time, `intervalMs` apart (a server that trickles its answer), recording
  // what the client sends meanwhile; when the client goes away it closes and the rest is not sent.
  PeerScript& Trickle(std::string bytes, int intervalMs);
  // Lets the client end the connection (silent and recording until it closes, unless closed
  // already), then accepts the next connection; what it sends is recorded apart.
  PeerScript& NextConnection();
  // Appends the steps of `more`.
  PeerScript& Play(const PeerScript& more);

 private:
  friend class ScriptedPeer;
  struct Step {
    enum Kind {
      kSend,
      kExpectLine,
      kExpectData,
      kWaitCue,
      kClose,
      kReset,
      kReadUntilClosed,
      kDiscardUntilClosed,
      kSendUntilClosed,
      kNextConnection,
      kTrickle,
    } kind;
    std::string bytes;
    int intervalMs = 0;
  };
  std::vector<Step> steps_;
};

class ScriptedPeer {
 public:
  static constexpr int kBoundMs = 10000;

  ScriptedPeer();
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  int Port() const { return listener_.Port(); }

  // --- the script, built before Start(); the steps are PeerScript's ---
  ScriptedPeer& Send(std::string bytes) { return Add(PeerScript().Send(std::move(bytes))); }
  ScriptedPeer& ExpectLine() { return Add(PeerScript().ExpectLine()); }
  ScriptedPeer& ExpectLines(int count) { return Add(PeerScript().ExpectLines(count)); }
  ScriptedPeer& Answer(std::string reply) { return Add(PeerScript().Answer(std::move(reply))); }
  ScriptedPeer& ExpectData() { return Add(PeerScript().ExpectData()); }
  ScriptedPeer& WaitCue() { return Add(PeerScript().WaitCue()); }
  ScriptedPeer& Close() { return Add(PeerScript().Close()); }
  ScriptedPeer& Reset() { return Add(PeerScript().Reset()); }
  ScriptedPeer& ReadUntilClosed() { return Add(PeerScript().ReadUntilClosed()); }
  ScriptedPeer& DiscardUntilClosed() { return Add(PeerScript().DiscardUntilClosed()); }
  ScriptedPeer& SendUntilClosed(std::string block) {
    return Add(PeerScript().SendUntilClosed(std::move(block)));
  }
  ScriptedPeer& Trickle(std::string bytes, int intervalMs) {
    return Add(PeerScript().Trickle(std::move(bytes), intervalMs));
  }
  ScriptedPeer& NextConnection() { return Add(PeerScript().NextConnection()); }
  ScriptedPeer& Play(const PeerScript& script) { return Add(script); }

  // Accepts a connection and plays the script on the peer's thread.
  void Start();
  // Lets a WaitCue step go on.
  void Cue();
  // Waits (bounded) until the script has ended and the last connection is closed; whether it has.
  bool Join();

  // Everything the client sent so far on connection `index` (0 for the first).
  std::string Received(size_t index = 0) const;
  // Waits (bounded) until at least `count` bytes have arrived on connection `index`; answers what
  // has.
  std::string WaitReceived(size_t count, size_t index = 0) const;
  // The number of bytes dropped by DiscardUntilClosed steps.
  int64_t Discarded() const;
  // The lines recorded by ExpectLine steps, over all connections.
  std::vector<std::string> Lines() const;
  // What went wrong in the script (a bound ran out, the client went away early); empty if nothing.
  std::string Error() const;

 private:
  ScriptedPeer& Add(const PeerScript& script);
  void Run();
  bool Accept();
  // Reads once; false on close, error, stop or bound. Kept bytes go to pending_ and the record.
  bool ReadSome(int boundMs, bool keep = true);
  // Waits (bounded) until the connection takes more bytes; false on error, stop or bound.
  bool WaitWritable();
  bool SendAll(const std::string& bytes);
  // Waits `ms`, recording what arrives; false when the client closes or the peer is stopped.
  bool Pause(int ms);
  void TrickleStep(const std::string& bytes, int intervalMs);
  bool ExpectLineStep();
  bool ExpectDataStep();
  void CloseConnection(bool reset);
  void Fail(const std::string& what);

  LoopbackListener listener_;
  int connFd_ = -1;
  int stopFd_ = -1;  // eventfd: the destructor wakes every wait
  PeerScript script_;
  std::string pending_;  // received bytes not yet consumed by a line or data step

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::string> received_;  // per connection
  int64_t discarded_ = 0;
  std::vector<std::string> lines_;
  std::string error_;
  int cues_ = 0;
  bool stopping_ = false;
  bool finished_ = false;
  std::thread thread_;
};
