#pragma once
// A TCP socket on 127.0.0.1, bound to a port (0: a free one the system picks) and, unless asked
// not to, listening. Every loopback peer of the tests and benchmarks starts from one: the scripted
// peer, the ports that refuse or never answer, the benchmark's SMTP sink.
//
// It needs nothing but the system: no test framework, so that benchmarks and helper programs can
// use it as well.

class LoopbackListener {
 public:
  struct Options {
    int port = 0;        // 0: a free port
    int backlog = 1;     // connections the system completes before they are accepted
    bool listen = true;  // false: only bound, so that a connect to it is refused
    bool reuseAddress = false;
  };

  // Throws std::runtime_error when the socket cannot be made, bound or set listening.
  explicit LoopbackListener(const Options& options);
  LoopbackListener() : LoopbackListener(Options{}) {}
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int Fd() const { return fd_; }
  int Port() const { return port_; }

  // Waits up to `boundMs` (-1: without a bound) for a connection and accepts it. A wait also ends
  // when `stopFd` (an eventfd or pipe, -1 for none) becomes readable. Answers the new connection's
  // descriptor (close-on-exec), or -1 when none came.
  int Accept(int boundMs, int stopFd = -1);

  // Stops listening: connections not yet accepted are reset, and later connects are refused.
  void Shutdown();

 private:
  int fd_ = -1;
  int port_ = 0;
};
