/*
 * Wraps the system's IPv4 stream sockets and reports every failure as a Windows Sockets error
 * number. Each failing call records its errno, mapped through kErrnoCodes, in a per-thread slot.
 * TIdStack reads that slot to raise EIdSocketError with a text from kErrorTexts. TIdSocketHandle
 * owns one descriptor under lock_. A connect registers itself through EnterConnect and
 * LeaveConnect. CloseSocket, run from another thread meanwhile, wakes the connect through an
 * eventfd and leaves the descriptor for LeaveConnect to close.
 */
#include "net/IdStack.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace {

// The slot is per thread, so a failure on one thread never overwrites the error another thread is
// about to read.
thread_local int t_lastSocketError = 0;

// Must run right after the failing call, before anything else can change errno.
void RecordErrno() { t_lastSocketError = SocketErrorFromErrno(errno); }

struct ErrorText {
  int code;
  const char* text;
};

// SocketErrorText searches this table by number; a number that is not listed has no text.
constexpr ErrorText kErrorTexts[] = {
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Access denied."},
    {10014, "Bad address."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block. "},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Net dropped connection or reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send or receive after socket is closed."},
    {10059, "Too many references, cannot splice."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty"},
    {11001, "Host not found."},
};

struct ErrnoCode {
  int error;
  int code;
};

// The platform's error numbers and the socket error numbers they stand for; numbers not listed
// pass unchanged. EAGAIN and EWOULDBLOCK are the same number on Linux, two on some systems.
constexpr ErrnoCode kErrnoCodes[] = {
    {EINTR, 10004},           {EBADF, 10009},        {EACCES, 10013},
    {EPERM, 10013},           {EFAULT, 10014},       {EINVAL, 10022},
    {EMFILE, 10024},          {ENFILE, 10024},       {EAGAIN, 10035},
    {EWOULDBLOCK, 10035},     {EINPROGRESS, 10036},  {EALREADY, 10037},
    {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},        {ENETUNREACH, 10051},  {ENETRESET, 10052},
    {ECONNABORTED, 10053},    {ECONNRESET, 10054},   {ENOBUFS, 10055},
    {ENOMEM, 10055},          {EISCONN, 10056},      {ENOTCONN, 10057},
    {EPIPE, 10058},           {ESHUTDOWN, 10058},    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061}, {ELOOP, 10062},
    {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},
};

// Parses four decimal numbers 0..255 joined by dots into a network-order address.
bool ParseIPv4(const std::string& text, in_addr& address) {
  // The literal check runs first, so the loop below meets only digits and dots, with exactly four
  // parts.
  if (!TIdStack::IsIPv4Literal(text)) return false;
  uint32_t value = 0;
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    size_t end = text.find('.', start);
    if (end == std::string::npos) end = text.size();
    int number = 0;
    for (size_t i = start; i < end; ++i) number = number * 10 + (text[i] - '0');
    value = (value << 8) | static_cast<uint32_t>(number);
    start = end + 1;
  }
  address.s_addr = htonl(value);
  return true;
}

std::string AddressText(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  // The buffer is zeroed first, so a failed conversion gives an empty string.
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// A decimal integer from 0 to 255: digits only, leading zeros allowed.
bool IsDecimalByte(const std::string& text) {
  if (text.empty()) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // The check runs after each digit, so a long run of digits stops before the value can
    // overflow. For "0255" the value reaches 255 and is accepted; "256" fails on its last digit.
    if (value > 255) return false;
  }
  return true;
}

}  // namespace

// The search is linear, and the first matching entry wins. For example, ECONNREFUSED gives 10061,
// while an error number that is not listed comes back unchanged.
int SocketErrorFromErrno(int error) {
  for (const ErrnoCode& entry : kErrnoCodes) {
    if (entry.error == error) return entry.code;
  }
  return error;
}

int PlatformLastSocketError() { return t_lastSocketError; }
void SetPlatformLastSocketError(int code) { t_lastSocketError = code; }

TIdStack& GStack() {
  TIdStack* stack = TIdStack::Shared();
  // Socket-layer calls made while no network component is alive fail here instead of using a null
  // stack.
  if (stack == nullptr) throw EIdException("No network component exists.");
  return *stack;
}

namespace {

// Atomic, so threads that wait can read the hook while the anti-freeze installs it.
std::atomic<const TIdSocketWaitHook*> g_socketWaitHook{nullptr};

}  // namespace

void SetSocketWaitHook(const TIdSocketWaitHook* hook) { g_socketWaitHook.store(hook); }

const TIdSocketWaitHook* SocketWaitHook() { return g_socketWaitHook.load(); }

// --- TIdStack ---

bool TIdStack::CheckSocketResult(int result, std::initializer_list<int> ignored) {
  // Any result but -1 counts as success and raises nothing.
  if (result != -1) return false;
  const int code = PlatformLastSocketError();
  // The error is kept on the stack whether it is ignored or raised, so LastSocketError shows it
  // either way.
  lastSocketError_ = code;
  if (std::find(ignored.begin(), ignored.end(), code) != ignored.end()) return true;
  ThrowSocketError(code);
}

// For code 10061 the message is "Socket Error # 10061\r\nConnection refused.".
void TIdStack::ThrowSocketError(int code) { throw EIdSocketError(code, SocketErrorMessage(code)); }

std::string TIdStack::SocketErrorText(int code) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  return std::string();
}

std::string TIdStack::SocketErrorMessage(int code) {
  // A code with no text still yields the number and the line break, followed by nothing.
  return "Socket Error # " + std::to_string(code) + "\r\n" + SocketErrorText(code);
}

namespace {

// Whether `host`, though not four decimal bytes, has the form of an address. Short or hexadecimal
// forms ("1.2.3", "127.1", "0x7f.0.0.1") are names, and no host has such a name: the system
// resolver would read them as addresses and connect somewhere the user never wrote. A name whose
// last label is all digits ("256.1.1.1") cannot be a host name either, as no top-level domain is
// numeric. Both are answered as not found without asking the resolver.
bool IsAddressLike(const std::string& host) {
  in_addr numeric{};
  // inet_aton also accepts short and hexadecimal forms. For example, "127.1" parses here, so it is
  // reported as not found instead of reaching the resolver.
  if (inet_aton(host.c_str(), &numeric) != 0) return true;
  const size_t lastDot = host.rfind('.');
  const std::string lastLabel = lastDot == std::string::npos ? host : host.substr(lastDot + 1);
  return !lastLabel.empty() && std::all_of(lastLabel.begin(), lastLabel.end(),
                                           [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// The first IPv4 address the system resolver answers for `host`; empty when it answers none.
std::string LookUpIPv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A resolver failure is treated like an answer with no IPv4 address: the result is empty.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::string();
  std::string result;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      result = AddressText(reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr);
      break;
    }
  }
  // The list is freed whether or not an IPv4 entry was found.
  freeaddrinfo(found);
  return result;
}

}  // namespace

std::string TIdStack::ResolveHostAddress(const std::string& host) {
  if (SameTextAscii(host, "LOCALHOST")) return "127.0.0.1";
  if (IsIPv4Literal(host)) return host;
  std::string result;
  // An empty host, or one holding a NUL byte that c_str would cut short, is never passed to the
  // resolver and so ends as not found.
  if (!host.empty() && host.find('\0') == std::string::npos && !IsAddressLike(host)) {
    result = LookUpIPv4(host);
  }
  if (result.empty()) {
    // The error is set both for the thread and on the stack before raising, so either reader sees
    // 11001.
    SetPlatformLastSocketError(Id_WSAHOST_NOT_FOUND);
    lastSocketError_ = Id_WSAHOST_NOT_FOUND;
    ThrowSocketError(Id_WSAHOST_NOT_FOUND);
  }
  return result;
}

bool TIdStack::IsIPv4Literal(const std::string& text) {
  std::string rest = text;
  for (int i = 0; i < 3; ++i) {
    // Each of the first three parts must be followed by a dot. With a fourth dot, the last part
    // keeps a dot, and IsDecimalByte refuses it.
    if (rest.find('.') == std::string::npos) return false;
    if (!IsDecimalByte(CutToken(rest, "."))) return false;
  }
  return IsDecimalByte(rest);
}

std::string TIdStack::LocalHostName() {
  char name[250] = {};
  // One byte is held back so that the terminator written next always fits, even when the name is
  // truncated.
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  name[sizeof name - 1] = '\0';
  return name[0] != '\0' ? std::string(name) : std::string("localhost");
}

// --- TIdSocketHandle ---

TIdSocketHandle::TIdSocketHandle() = default;

TIdSocketHandle::~TIdSocketHandle() {
  CloseSocket();
  std::lock_guard<std::mutex> guard(lock_);
  // After CloseSocket, a descriptor whose close waited for a connect, and the eventfd, are
  // released here.
  if (deferredClose_ >= 0) ::close(deferredClose_);
  if (cancelFd_ >= 0) ::close(cancelFd_);
}

void TIdSocketHandle::SetPeer(const std::string& ip, int port) {
  remoteIP_ = ip;
  remotePort_ = port;
}

void TIdSocketHandle::Reset() {
  CloseSocket();
  ip_.clear();
  port_ = 0;
  remoteIP_.clear();
  remotePort_ = 0;
}

void TIdSocketHandle::AllocateSocket() {
  CloseSocket();
  // SOCK_CLOEXEC keeps the descriptor out of any child processes that are started.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    RecordErrno();
    throw EIdInvalidSocket();
  }
  std::lock_guard<std::mutex> guard(lock_);
  if (cancelFd_ >= 0) {
    uint64_t drained = 0;
    (void)!::read(cancelFd_, &drained, sizeof drained);
  }
  socketId_ = fd;
  allocated_ = true;
}

void TIdSocketHandle::Bind(const std::string& ip, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (ip.empty()) {
    address.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (!ParseIPv4(ip, address.sin_addr)) {
    // 10049 means the address cannot be assigned; the error is set for the thread before raising.
    SetPlatformLastSocketError(10049);
    GStack().ThrowSocketError(10049);
  }
  // The range is checked after the port was already narrowed into the address, but the error is
  // raised before any bind takes place.
  if (port < 0 || port > 65535) {
    SetPlatformLastSocketError(10022);
    GStack().ThrowSocketError(10022);
  }
  if (::bind(SocketId(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    RecordErrno();
    // An address already in use gets its own exception. Any other failure is raised by
    // CheckSocketResult, as -1 with no ignored codes always raises.
    if (PlatformLastSocketError() == Id_WSAEADDRINUSE) throw EIdCouldNotBindSocket();
    GStack().CheckSocketResult(-1);
  }
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // The address is read back so that a port of 0 becomes the port the system chose.
  if (::getsockname(SocketId(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    RecordErrno();
    GStack().CheckSocketResult(-1);
  }
  ip_ = AddressText(local.sin_addr);
  port_ = ntohs(local.sin_port);
}

void TIdSocketHandle::SetNoDelay(bool on) {
  const int value = on ? 1 : 0;
  if (::setsockopt(SocketId(), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) {
    RecordErrno();
    GStack().CheckSocketResult(-1);
  }
}

namespace {

// `ip`:`port` as a socket address; false when `ip` is not four decimal bytes or the port is out of
// range.
bool PeerAddress(const std::string& ip, int port, sockaddr_in& address) {
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  // The port check comes after the address is parsed. For port 70000 the function returns false,
  // and the truncated value written above is never used.
  return ParseIPv4(ip, address.sin_addr) && port >= 0 && port <= 65535;
}

// Waits until a connect in progress on `fd` ends or `cancel` (-1: none) is signalled. Answers the
// connect's error number (0: connected), EBADF when cancelled.
int AwaitConnect(int fd, int cancel) {
  pollfd waits[2] = {{fd, POLLOUT, 0}, {cancel, POLLIN, 0}};
  for (;;) {
    // The wait has no time limit; a connect ends only by completing, failing, or being cancelled.
    const int ready = ::poll(waits, cancel >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    // The cancel check comes first, so a close that wakes the wait ends it even when the socket
    // itself also reports an event.
    if (cancel >= 0 && (waits[1].revents & POLLIN) != 0) return EBADF;
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR holds the connect's own result: 0 when connected, otherwise its errno.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    return error;
  }
}

// A non-blocking connect waited out with poll, so that closing the socket from another thread
// (the eventfd `cancel`) ends it at once and the descriptor is never closed under a running call.
// Answers the error number, 0 when connected; the socket's flags are restored.
int ConnectCancellably(int fd, const sockaddr_in& address, int cancel) {
  int error = 0;
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = errno;
    // An interrupted non-blocking connect keeps going in the background, so it is waited out like
    // one in progress.
    if (error == EINPROGRESS || error == EINTR) error = AwaitConnect(fd, cancel);
  }
  ::fcntl(fd, F_SETFL, flags);
  return error;
}

}  // namespace

int TIdSocketHandle::Connect(bool cancellable) {
  sockaddr_in address{};
  if (!PeerAddress(remoteIP_, remotePort_, address)) {
    SetPlatformLastSocketError(10049);
    return -1;
  }
  int cancel = -1;
  const int fd = EnterConnect(cancellable, cancel);
  if (fd < 0) {
    // No socket is held, so there is nothing to connect.
    SetPlatformLastSocketError(Id_WSAEBADF);
    return -1;
  }
  int error = ConnectCancellably(fd, address, cancel);
  // A socket closed under the connect answers for whatever the connect saw: shutting down a
  // socket that is still connecting resets it, which is the close's doing, not the peer's.
  if (LeaveConnect(fd)) error = EBADF;
  if (error != 0) {
    // System errno values are mapped here. EBADF from a close under the connect becomes 10009.
    SetPlatformLastSocketError(SocketErrorFromErrno(error));
    return -1;
  }
  // Only a completed connect reads back the local and remote addresses; any failure there raises
  // EIdSocketError.
  UpdateBindings();
  return 0;
}

int TIdSocketHandle::EnterConnect(bool cancellable, int& cancel) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!allocated_) return -1;
  // The eventfd is created lazily, once per handle. If its creation fails, cancelFd_ stays -1 and
  // the connect runs without cancellation.
  if (cancellable && cancelFd_ < 0) cancelFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  cancel = cancellable ? cancelFd_ : -1;
  ++connectUsers_;
  // The descriptor is taken under the lock, so it cannot change between the allocated check and
  // its use.
  return socketId_;
}

bool TIdSocketHandle::LeaveConnect(int fd) {
  std::lock_guard<std::mutex> guard(lock_);
  --connectUsers_;
  // A socket that was reallocated during the connect has a new descriptor, so it also counts as
  // closed.
  const bool closedMeanwhile = !allocated_ || socketId_ != fd;
  // The parked descriptor is closed only when the last connect leaves, so no running connect ever
  // loses its descriptor.
  if (connectUsers_ == 0 && deferredClose_ >= 0) {
    ::close(deferredClose_);
    deferredClose_ = -1;
  }
  return closedMeanwhile;
}

void TIdSocketHandle::UpdateBindings() {
  sockaddr_in local{};
  sockaddr_in remote{};
  socklen_t localLength = sizeof local;
  socklen_t remoteLength = sizeof remote;
  const int fd = SocketId();
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0) {
    RecordErrno();
    GStack().CheckSocketResult(-1);
  }
  ip_ = AddressText(local.sin_addr);
  port_ = ntohs(local.sin_port);
  remoteIP_ = AddressText(remote.sin_addr);
  remotePort_ = ntohs(remote.sin_port);
}

bool TIdSocketHandle::Select(int milliseconds, TIdSocketWait direction) {
  const int fd = SocketId();
  if (fd < 0) return false;
  using Clock = std::chrono::steady_clock;
  // Every negative value, not only -2, means no limit. For example, -5 waits with poll's -1.
  const bool unlimited = milliseconds == -2 || milliseconds < 0;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(unlimited ? 0 : milliseconds);
  int wait = unlimited ? -1 : milliseconds;
  for (;;) {
    const short events = direction == swReadable ? POLLIN : POLLOUT;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, wait);
    // A hang-up or an error also counts as ready, so the following Recv or send reports what
    // happened.
    if (ready == 1) return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
    if (ready == 0) return false;
    // Any failure other than a signal reports not ready.
    if (errno != EINTR) return false;
    // A signal cut the wait short: wait out the rest.
    if (!unlimited) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // For a 1000 ms wait interrupted after 400 ms, the next poll waits about the 600 ms that are
      // left; once the deadline has passed, the result is not ready.
      if (left.count() <= 0) return false;
      wait = static_cast<int>(left.count());
    }
  }
}

bool TIdSocketHandle::WaitReadable(int milliseconds) { return Wait(swReadable, milliseconds); }

bool TIdSocketHandle::WaitWritable(int milliseconds) { return Wait(swWritable, milliseconds); }

bool TIdSocketHandle::Wait(TIdSocketWait direction, int milliseconds) {
  if (!Allocated()) throw EIdConnClosedGracefully();
  // The hook is read once, so a single wait never mixes two hooks.
  const TIdSocketWaitHook* hook = SocketWaitHook();
  if (hook != nullptr && hook->SlicesWaits()) {
    return hook->WaitSliced(*this, direction, milliseconds);
  }
  const bool ready = Select(milliseconds, direction);
  // After a plain wait the hook gets a turn whether or not the socket became ready.
  if (hook != nullptr) hook->AfterWait(!ready);
  return ready;
}

int TIdSocketHandle::Recv(void* buffer, int length) {
  for (;;) {
    // A negative length is clamped to 0 instead of being cast to a huge size.
    const ssize_t n = ::recv(SocketId(), buffer, static_cast<size_t>(std::max(length, 0)), 0);
    if (n >= 0) return static_cast<int>(n);
    // A receive interrupted by a signal is retried instead of being reported as an error.
    if (errno == EINTR) continue;
    RecordErrno();
    return -1;
  }
}

int TIdSocketHandle::RecvIfWaiting(void* buffer, int length) {
  for (;;) {
    const ssize_t n =
        ::recv(SocketId(), buffer, static_cast<size_t>(std::max(length, 0)), MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    // Nothing is waiting, and the thread's recorded error is left unchanged.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -2;
    RecordErrno();
    return -1;
  }
}

int TIdSocketHandle::SendIfRoom(const void* buffer, int length) {
  for (;;) {
    // MSG_NOSIGNAL makes a send to a closed peer return EPIPE, recorded as 10058, instead of
    // raising SIGPIPE.
    const ssize_t n = ::send(SocketId(), buffer, static_cast<size_t>(std::max(length, 0)),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -2;
    RecordErrno();
    return -1;
  }
}

void TIdSocketHandle::CloseSocket() {
  std::lock_guard<std::mutex> guard(lock_);
  // Closing an empty handle twice does nothing.
  if (!allocated_) return;
  const int fd = socketId_;
  allocated_ = false;
  socketId_ = -1;
  ::shutdown(fd, SHUT_WR);
  if (connectUsers_ > 0) {
    // A connect on another thread still uses the descriptor: wake it, and close once it lets go.
    const uint64_t one = 1;
    if (cancelFd_ >= 0) (void)!::write(cancelFd_, &one, sizeof one);
    if (deferredClose_ >= 0) ::close(deferredClose_);
    // The descriptor is parked here, and LeaveConnect closes it once the last connect has let go.
    deferredClose_ = fd;
  } else {
    ::close(fd);
  }
}
