#pragma once
// The socket layer over the system's IPv4 stream sockets. Failures carry the Windows Sockets error
// numbers and texts that users of this program know; the system's own error codes are mapped
// onto them. Sends never raise SIGPIPE.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>

#include "platform/Exceptions.h"

// A socket call failed: "Socket Error # <number>\r\n<text>".
class EIdSocketError : public EIdException {
 public:
  EIdSocketError(int errorCode, std::string message)
      : EIdException(std::move(message)), errorCode_(errorCode) {}
  int ErrorCode() const { return errorCode_; }

 private:
  int errorCode_;
};

class EIdSocketHandleError : public EIdException {
 public:
  using EIdException::EIdException;
};

class EIdStackError : public EIdException {
 public:
  using EIdException::EIdException;
};

class EIdAlreadyConnected : public EIdException {
 public:
  EIdAlreadyConnected() : EIdException("Already connected.") {}
};

class EIdInvalidSocket : public EIdException {
 public:
  EIdInvalidSocket() : EIdException("Cannot allocate socket.") {}
};

class EIdCouldNotBindSocket : public EIdSocketHandleError {
 public:
  EIdCouldNotBindSocket()
      : EIdSocketHandleError("Could not bind socket. Address and port are already in use.") {}
};

class EIdClosedSocket : public EIdException {
 public:
  EIdClosedSocket() : EIdException("Disconnected.") {}
};

// The peer, or this program, has closed the connection.
class EIdConnClosedGracefully : public EIdSilentException {
 public:
  EIdConnClosedGracefully() : EIdSilentException("Connection Closed Gracefully.") {}
};

// The socket library could not be started. The C library is always present here, so this and the
// library-loading failure below exist for completeness and are never raised.
class EIdStackInitializationFailed : public EIdStackError {
 public:
  EIdStackInitializationFailed() : EIdStackError("Winsock Initialization Error.") {}
};

class EIdWS2StubError : public EIdException {
 public:
  EIdWS2StubError(std::string title, int systemErrorCode, std::string systemErrorText)
      : EIdException(systemErrorCode != 0 ? title + ": " + systemErrorText : title),
        title_(std::move(title)),
        systemErrorCode_(systemErrorCode),
        systemErrorText_(std::move(systemErrorText)) {}
  const std::string& Title() const { return title_; }
  int SystemErrorCode() const { return systemErrorCode_; }
  const std::string& SystemErrorText() const { return systemErrorText_; }

 private:
  std::string title_;
  int systemErrorCode_;
  std::string systemErrorText_;
};

// Windows Sockets error numbers used by the connection layer.
enum : int {
  Id_WSAEINTR = 10004,
  Id_WSAEBADF = 10009,
  Id_WSAENOTSOCK = 10038,
  Id_WSAEADDRINUSE = 10048,
  Id_WSAECONNABORTED = 10053,
  Id_WSAECONNRESET = 10054,
  Id_WSAESHUTDOWN = 10058,
  Id_WSAETIMEDOUT = 10060,
  Id_WSAECONNREFUSED = 10061,
  Id_WSAHOST_NOT_FOUND = 11001,
};

// The Windows Sockets number for a system error code (errno); a code without one stays as it is.
int SocketErrorFromErrno(int error);

// The socket error of the calling thread's last failed socket call, as a Windows Sockets number.
int PlatformLastSocketError();
void SetPlatformLastSocketError(int code);

// The process's socket stack: error checking and texts, name resolution, the host name.
class TIdStack {
 public:
  TIdStack() = default;
  ~TIdStack() = default;
  TIdStack(const TIdStack&) = delete;
  TIdStack& operator=(const TIdStack&) = delete;

  // False for any result but -1. For -1 the calling thread's last socket error is recorded as
  // LastSocketError; True when it is one of `ignored`, otherwise EIdSocketError is raised for it.
  bool CheckSocketResult(int result, std::initializer_list<int> ignored = {});
  [[noreturn]] void ThrowSocketError(int code);
  // The text of a socket error number; empty for a number without one.
  static std::string SocketErrorText(int code);
  // "Socket Error # <code>\r\n<text>".
  static std::string SocketErrorMessage(int code);

  int LastSocketError() const { return lastSocketError_.load(); }

  // The process's stack; none while no network component lives. TIdComponent makes it with the
  // first network component, installs it here, and removes and destroys it with the last one.
  static TIdStack* Shared() { return shared_.load(); }
  static void SetShared(TIdStack* stack) { shared_.store(stack); }

  // "LOCALHOST" in any case gives 127.0.0.1, an IPv4 literal itself, any other name the first
  // IPv4 address the system resolver gives; a failed lookup raises socket error 11001.
  std::string ResolveHostAddress(const std::string& host);
  // Four decimal numbers 0 to 255 joined by three dots, nothing else.
  static bool IsIPv4Literal(const std::string& text);
  // This machine's host name; "localhost" when the system cannot tell.
  static std::string LocalHostName();

 private:
  std::atomic<int> lastSocketError_{0};
  // Read without a lock by the socket layer, which is safe while a component (and so the stack)
  // is alive; written only under the process lock, by TIdComponent.
  static inline std::atomic<TIdStack*> shared_{nullptr};
};

// The stack of the process, for the socket layer's own use (valid while a network component
// lives); raises EIdException "No network component exists." when there is none.
TIdStack& GStack();

class TIdSocketHandle;

// What a socket wait waits for: bytes (or the peer's close) to read, or room to send.
enum TIdSocketWait { swReadable, swWritable };

// What a socket wait does so that the window stays responsive meanwhile. The socket layer only
// calls it; the anti-freeze (net/IdAntiFreeze) implements it and installs it when one is first
// registered. Without a hook a wait is one plain readiness wait.
class TIdSocketWaitHook {
 public:
  virtual ~TIdSocketWaitHook() = default;
  // Whether waits of the calling thread are to be cut into slices with message processing.
  virtual bool SlicesWaits() const = 0;
  // The sliced wait on `handle` for `direction` (-2: no limit).
  virtual bool WaitSliced(TIdSocketHandle& handle, TIdSocketWait direction,
                          int milliseconds) const = 0;
  // The message-processing turn after a plain wait; `idle`: the socket did not become ready.
  virtual void AfterWait(bool idle) const = 0;
};

// The installed hook, none at start. The hook must live until the program ends.
void SetSocketWaitHook(const TIdSocketWaitHook* hook);
const TIdSocketWaitHook* SocketWaitHook();

// One operating-system socket and its local and remote address. Created empty; a socket is
// allocated, bound and connected, and CloseSocket makes it empty again. A connect may run on a
// helper thread; closing the socket from the owning thread meanwhile cancels that connect, and the
// descriptor is released only when the connect has let go of it.
class TIdSocketHandle {
 public:
  TIdSocketHandle();
  ~TIdSocketHandle();
  TIdSocketHandle(const TIdSocketHandle&) = delete;
  TIdSocketHandle& operator=(const TIdSocketHandle&) = delete;

  int SocketId() const { return socketId_.load(); }
  bool Allocated() const { return allocated_.load(); }
  const std::string& IP() const { return ip_; }
  int Port() const { return port_; }
  const std::string& RemoteIP() const { return remoteIP_; }
  int RemotePort() const { return remotePort_; }
  void SetPeer(const std::string& ip, int port);

  // Back to empty: no socket, addresses and ports cleared (closes a socket still held).
  void Reset();
  // Closes any socket held and creates a new IPv4 stream socket; EIdInvalidSocket on failure.
  void AllocateSocket();
  // Binds to `ip` (empty: any) and `port` (0: any); EIdCouldNotBindSocket when in use, otherwise
  // EIdSocketError. Reads the local address back.
  void Bind(const std::string& ip, int port);
  // Sets TCP no-delay; EIdSocketError on failure.
  void SetNoDelay(bool on);
  // Connects to RemoteIP:RemotePort. Answers 0, or -1 with the thread's socket error set (10009
  // when the socket was closed under the connect). On success reads both addresses back. A
  // cancellable connect (on a helper thread) ends at once when CloseSocket runs meanwhile.
  int Connect(bool cancellable = false);
  // Reads the local and the remote address back from the socket; EIdSocketError on failure.
  void UpdateBindings();

  // One readiness wait of at most `milliseconds` (-2: no limit): whether data or the peer's close
  // can be read (swReadable), or whether there is room to send or an error to report (swWritable).
  // A failing wait counts as not ready.
  bool Select(int milliseconds, TIdSocketWait direction = swReadable);
  // The transport's waits: EIdConnClosedGracefully without a socket; sliced with window-message
  // processing while an anti-freeze is active, else one Select followed by an anti-freeze step.
  bool WaitReadable(int milliseconds);
  bool WaitWritable(int milliseconds);
  // One receive; the count, 0 when the peer has closed, -1 on error.
  int Recv(void* buffer, int length);
  // A receive that does not wait: as Recv, or -2 when nothing is waiting.
  int RecvIfWaiting(void* buffer, int length);
  // A send that does not wait: the count taken (possibly fewer than given), -2 when the socket has
  // no room for any, -1 on error.
  int SendIfRoom(const void* buffer, int length);
  // Marks the handle empty, shuts down the sending direction and closes the socket (cancelling a
  // connect in progress on another thread).
  void CloseSocket();

 private:
  // Registers a connect on the socket held and answers its descriptor, with `cancel` the eventfd
  // that CloseSocket signals (-1 when not cancellable); -1 when no socket is held.
  int EnterConnect(bool cancellable, int& cancel);
  bool Wait(TIdSocketWait direction, int milliseconds);
  // Ends a connect registered on `fd`, closing the descriptor whose close waited for the last
  // connect; answers whether the socket was closed meanwhile.
  bool LeaveConnect(int fd);

  std::mutex lock_;
  std::atomic<int> socketId_{-1};
  std::atomic<bool> allocated_{false};
  int connectUsers_ = 0;    // connects in progress on the socket (under lock_)
  int deferredClose_ = -1;  // descriptor to close once the connect lets go (under lock_)
  int cancelFd_ = -1;       // eventfd that wakes a connect in progress (under lock_)
  std::string ip_;
  int port_ = 0;
  std::string remoteIP_;
  int remotePort_ = 0;
};
