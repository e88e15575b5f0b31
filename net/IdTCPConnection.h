#pragma once
// The blocking TCP connection every protocol client stands on: an input buffer from which lines
// and exact byte counts are taken, writes that have handed all their bytes to the transport before
// they return, the life of the connection, and the command/reply exchange of text protocols.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "net/IdComponent.h"
#include "net/IdIOHandlerSocket.h"
#include "net/IdRFCReply.h"
#include "net/IdStack.h"
#include "platform/Streams.h"
#include "platform/StringList.h"

class EIdTCPConnectionError : public EIdException {
 public:
  using EIdException::EIdException;
};

class EIdNotConnected : public EIdTCPConnectionError {
 public:
  EIdNotConnected() : EIdTCPConnectionError("Not Connected") {}
};

class EIdNotEnoughDataInBuffer : public EIdTCPConnectionError {
 public:
  EIdNotEnoughDataInBuffer() : EIdTCPConnectionError("Not enough data in buffer.") {}
};

class EIdNoDataToRead : public EIdTCPConnectionError {
 public:
  EIdNoDataToRead() : EIdTCPConnectionError("No data to read.") {}
};

class EIdFileNotFound : public EIdTCPConnectionError {
 public:
  explicit EIdFileNotFound(const std::string& path)
      : EIdTCPConnectionError("File \"" + path + "\" not found") {}
};

class EIdObjectTypeNotSupported : public EIdTCPConnectionError {
 public:
  EIdObjectTypeNotSupported() : EIdTCPConnectionError("Object type not supported.") {}
};

class EIdReadTimeout : public EIdException {
 public:
  EIdReadTimeout() : EIdException("Read Timeout") {}

 protected:
  explicit EIdReadTimeout(std::string message) : EIdException(std::move(message)) {}
};

// A reply did not come whole within ReadTimeout: the time-out bounds the whole of a reply, not
// each wait for its bytes, so a server that trickles its answer cannot hold the client. The
// message names the time-out and what the reply was to answer.
class EIdReplyTimeout : public EIdReadTimeout {
 public:
  EIdReplyTimeout(int timeoutMs, const std::string& awaited);
  int TimeoutMs() const { return timeoutMs_; }

 private:
  int timeoutMs_;
};

// A send found no room for WriteTimeout milliseconds; the connection was dropped.
class EIdWriteTimeout : public EIdException {
 public:
  EIdWriteTimeout() : EIdException("Write Timeout") {}
};

class EIdReadLnMaxLineLengthExceeded : public EIdException {
 public:
  EIdReadLnMaxLineLengthExceeded() : EIdException("Max line length exceeded.") {}
};

// A network operation started on a connection while another operation of the same connection is
// waiting and processing window messages (from a handler run by that processing).
class EIdConnectionBusy : public EIdException {
 public:
  EIdConnectionBusy() : EIdException("Connection is busy.") {}
};

// Time-outs in milliseconds: the connection's own default, and no limit.
constexpr int IdTimeoutDefault = -1;
constexpr int IdTimeoutInfinite = -2;

// A growable block of bytes that can hand out and drop its first bytes, telling a listener how
// many went.
class TIdSimpleBuffer : public TMemoryStream {
 public:
  using TBytesRemovedEvent = std::function<void(TIdSimpleBuffer* sender, int64_t count)>;

  TIdSimpleBuffer() = default;
  std::string ClassName() const override { return "TIdSimpleBuffer"; }

  // A listener for removals; it replaces a read-work receiver set before.
  void SetOnBytesRemoved(TBytesRemovedEvent handler) {
    bytesRemoved_ = std::move(handler);
    workReceiver_ = nullptr;
  }
  // Reports every removal as read work of `component` (how a connection counts what is taken
  // from its input buffer: one call per take, no listener in between); it replaces a listener
  // set before.
  void SetReadWorkReceiver(TIdComponent* component) {
    workReceiver_ = component;
    bytesRemoved_ = nullptr;
  }

  // The first `count` bytes, then dropped. EIdNotEnoughDataInBuffer (and no change) when fewer
  // are held.
  std::string TakeBytes(int64_t count);
  // Removes the first `count` bytes. EIdNotEnoughDataInBuffer (and no change) when fewer are held.
  virtual void DropBytes(int64_t count);

 protected:
  void NotifyBytesRemoved(int64_t count) {
    if (workReceiver_ != nullptr) {
      workReceiver_->ReportWork(wmRead, count);
    } else if (bytesRemoved_) {
      bytesRemoved_(this, count);
    }
  }

 private:
  TBytesRemovedEvent bytesRemoved_;
  TIdComponent* workReceiver_ = nullptr;
};

// The input buffer: shows only the bytes not yet taken. Taking bytes moves nothing; the untaken
// bytes move to the front of the storage once PackThreshold bytes have been taken. New bytes are
// always appended at the end.
class TIdManagedBuffer : public TIdSimpleBuffer {
 public:
  TIdManagedBuffer() = default;
  std::string ClassName() const override { return "TIdManagedBuffer"; }

  char* Memory() final { return data_ + consumed_; }
  int64_t Size() final { return size_ - consumed_; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) final;
  int64_t Write(const void* buffer, int64_t count) final;
  void SetSize(int64_t size) final;
  void DropBytes(int64_t count) final;
  // Appends at the end of the storage, whatever the position.
  void Append(const void* buffer, int64_t count);
  // Room for `count` more bytes at the end, to be filled in place and then kept with
  // CommitTail(used); bytes beyond `used` are dropped again. A short rest of untaken bytes (a
  // partial line) moves to the front first, so that later packs have little to move.
  char* ReserveTail(int64_t count);
  void CommitTail(int64_t used);
  // Drops every byte and starts the storage afresh.
  void Empty();

  // The untaken bytes in place, for readers that scan them without a virtual call.
  const char* Untaken() const { return data_ + consumed_; }
  int64_t UntakenSize() const { return size_ - consumed_; }
  // DropBytes for 0 < count <= UntakenSize(): when bytes stay and no pack is due, the take is
  // only a larger consumed prefix, done here without a call.
  void TakeFront(int64_t count) {
    if (count < size_ - consumed_ && consumed_ + count < packThreshold_) {
      consumed_ += count;
      position_ = consumed_;
      NotifyBytesRemoved(count);
    } else {
      DropBytes(count);
    }
  }

  int64_t ConsumedCount() const { return consumed_; }
  int64_t PackThreshold() const { return packThreshold_; }
  void SetPackThreshold(int64_t threshold) { packThreshold_ = threshold; }

 private:
  int64_t consumed_ = 0;
  int64_t packThreshold_ = 32768;
  int64_t tailStart_ = -1;  // storage size before ReserveTail
};

enum TIdMaxLineAction { maException, maSplit };

class TIdTCPConnection : public TIdComponent {
 public:
  explicit TIdTCPConnection(TComponent* owner = nullptr);
  ~TIdTCPConnection() override;
  TIdTCPConnection(const TIdTCPConnection&) = delete;
  TIdTCPConnection& operator=(const TIdTCPConnection&) = delete;
  std::string ClassName() const override { return "TIdTCPConnection"; }

  // --- properties ---
  bool ASCIIFilter() const { return asciiFilter_; }
  void SetASCIIFilter(bool on) { asciiFilter_ = on; }
  TIdIOHandler* IOHandler() const { return ioHandler_; }
  // Frees an owned handler first; the connection is told when `handler` is destroyed.
  void SetIOHandler(TIdIOHandler* handler);
  bool OwnsIOHandler() const { return ownedIOHandler_ != nullptr; }
  TIdConnectionIntercept* Intercept() const { return intercept_; }
  void SetIntercept(TIdConnectionIntercept* intercept);
  TIdRFCReply& LastReply() { return *lastReply_; }
  TIdMaxLineAction MaxLineAction() const { return maxLineAction_; }
  void SetMaxLineAction(TIdMaxLineAction action) { maxLineAction_ = action; }
  int MaxLineLength() const { return maxLineLength_; }
  void SetMaxLineLength(int length) { maxLineLength_ = length; }
  // How long a wait for bytes may last, in milliseconds; 0 (the default): no limit. Every reply
  // (ReadReplyLines, AwaitReply, IssueCommand) must also come whole within it, however its bytes
  // trickle in (EIdReplyTimeout).
  int ReadTimeout() const { return readTimeout_; }
  void SetReadTimeout(int milliseconds) { readTimeout_ = milliseconds; }
  // How long a send may wait for room, in milliseconds; 0 (the default): no limit.
  int WriteTimeout() const { return writeTimeout_; }
  void SetWriteTimeout(int milliseconds) { writeTimeout_ = milliseconds; }
  int RecvBufferSize() const { return recvBufferSize_; }
  // Values below 1 raise EIdException.
  void SetRecvBufferSize(int size);
  int SendBufferSize() const { return sendBufferSize_; }
  void SetSendBufferSize(int size);
  bool PeerClosed() const { return peerClosed_; }
  TIdManagedBuffer& InputBuffer() { return *inputBuffer_; }
  TIdIOHandlerSocket* SocketView() const { return socketView_; }
  void SetOnDisconnected(TNotifyEvent handler) { onDisconnected_ = std::move(handler); }

  // Whether an operation of this connection is waiting while window messages are processed; a
  // network operation started meanwhile raises EIdConnectionBusy.
  bool Busy() const { return busyDepth_ > 0; }
  void CheckNotBusy() const {
    if (busyDepth_ > 0) throw EIdConnectionBusy();
  }

  // --- reading ---
  // Waits for data, receives one block and appends it to the input buffer. Answers the count, 0
  // when the transport is closed, -1 when the wait ran out and raiseOnTimeout is off.
  virtual int FillReadBuffer(bool raiseIfDisconnected = true, int timeout = IdTimeoutDefault,
                             bool raiseOnTimeout = true);
  // The next line without its LF and a CR just before it.
  // A whole line already buffered is taken right here (one search, one copy, a larger consumed
  // prefix); waiting for bytes, over-long lines and a closing peer are left to ReadTextLineSlow.
  virtual std::string ReadTextLine() {
    CheckNotBusy();
    int64_t searched = 0;
    const int64_t lf = FindBufferedLF(searched);
    if (lf != 0 && !LineTooLong(lf)) {
      std::string line(inputBuffer_->Untaken(), static_cast<size_t>(LineLength(lf)));
      inputBuffer_->TakeFront(lf);
      return line;
    }
    std::string line;
    ReadTextLineSlow(line, searched, lf);
    return line;
  }
  // The same into `line`, reusing its storage (for loops over many lines).
  void ReadTextLine(std::string& line) {
    CheckNotBusy();
    int64_t searched = 0;
    const int64_t lf = FindBufferedLF(searched);
    if (lf != 0 && !LineTooLong(lf)) {
      line.assign(inputBuffer_->Untaken(), static_cast<size_t>(LineLength(lf)));
      inputBuffer_->TakeFront(lf);
      return;
    }
    ReadTextLineSlow(line, searched, lf);
  }
  void ReadBytesExact(void* buffer, int count);
  std::string ReadBytesExact(int count);
  std::string ReadAvailable();
  virtual std::string ReadAll();
  virtual void ProbePeerClosed(bool raiseIfDisconnected);
  virtual void CheckPeerClosed(bool raiseIfClosed = true, bool ignoreBuffer = true);
  virtual bool IsConnected();

  // --- writing ---
  void WriteBytes(const void* buffer, int count);
  virtual void WriteText(const std::string& text);
  virtual void WriteTextLine(const std::string& text);
  void WriteTextLines(const TStringList& lines, bool prefixCount = false);
  void WriteInt32(int32_t value, bool networkOrder = true);
  virtual void WriteStreamData(TStream& stream, bool fromStart = true, bool prefixSize = false,
                               int64_t count = 0);
  // Streams the file; answers its size. EIdFileNotFound when it does not exist.
  virtual int64_t WriteFileData(const std::string& path, bool allowWholeFileSend);

  // --- life of the connection ---
  virtual void ResetReadState();
  virtual void CloseConnection();
  virtual void DropConnection();
  virtual void NotifyDisconnected();

  // --- command and reply exchange ---
  std::string ReadNonEmptyLine(int maxAttempts);
  void ReadReplyLines();
  virtual int16_t AwaitReply(const TIdReplyCodes& accepted = {});
  virtual int16_t CheckReplyCode(int16_t code, const TIdReplyCodes& accepted);
  virtual void RaiseReplyError();
  // Raises `E` (constructed from the reply text) with LastReply's lines as its message.
  template <class E>
  [[noreturn]] void RaiseReplyErrorAs() {
    throw E(LastReplyMessage());
  }
  virtual int16_t IssueCommand(const std::string& line, const TIdReplyCodes& accepted);
  // One accepted code; -1 for any.
  virtual int16_t IssueCommand(const std::string& line, int16_t code = -1);
  // Codes in braces: {250, 251}; empty braces accept any code (without this overload they would
  // pick the single-code form and accept only code 0).
  int16_t IssueCommand(const std::string& line, std::initializer_list<int16_t> accepted) {
    return IssueCommand(line, TIdReplyCodes(accepted));
  }

 protected:
  void Notification(TComponent* component, TOperation operation) override;

  // What the reply about to be read answers, as a reply time-out names it ("answer EHLO", "send
  // its greeting"); empty: "reply". IssueCommand sets it from CommandName; AwaitReply clears it
  // once the reply has been read.
  void SetAwaiting(std::string action) { awaiting_ = std::move(action); }
  // The action IssueCommand records for `line` (see SetAwaiting). The connection cannot tell a
  // command from a secret sent as a line of its own, so it names none; a protocol client that
  // knows its commands does.
  virtual std::string CommandName(const std::string& /*line*/) const { return std::string(); }

  // For OpenConnection: installs a handler the connection owns.
  void AdoptIOHandler(std::unique_ptr<TIdIOHandler> handler);

  // Marks the connection busy while an operation may process window messages. A handler owned by
  // the connection that is closed meanwhile stays alive until the outermost mark ends.
  class BusyScope {
   public:
    explicit BusyScope(TIdTCPConnection& connection);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

   private:
    TIdTCPConnection& connection_;
  };

 private:
  std::string LastReplyMessage() const;
  // The time a reply being read must be whole by (ReadTimeout from its start), for its length.
  class ReplyDeadline {
   public:
    explicit ReplyDeadline(TIdTCPConnection& connection);
    ~ReplyDeadline();
    ReplyDeadline(const ReplyDeadline&) = delete;
    ReplyDeadline& operator=(const ReplyDeadline&) = delete;

   private:
    TIdTCPConnection& connection_;
    bool owner_ = false;
  };
  // The wait for bytes a read with `timeout` may make: the time left of a reply's deadline for the
  // default (EIdReplyTimeout when none is left), else as FillReadBuffer describes.
  int WaitLimit(int timeout);
  // Whether `line` (trimmed) is the last line of a multi-line reply whose first line is `first`:
  // one shorter than four characters, or one whose code (that of the first, or any three digits)
  // is followed by a space.
  static bool EndsReply(const std::string& first, const std::string& line);
  // ReadReplyLines within the bounds of one reply (see EIdMalformedReply; past them the rest of the
  // reply is unread, so the connection is dropped); answers the first line as it was read.
  std::string ReadBoundedReply();
  // The next line of a reply that is not blank once trimmed, as read; `lines` and `bytes` count
  // what the reply has taken so far, blank lines included.
  std::string ReadReplyLine(int& lines, int64_t& bytes);
  void FreeOwnedIOHandler();
  // 1-based position of the first buffered LF, 0 for none; `searched` becomes the bytes searched.
  int64_t FindBufferedLF(int64_t& searched) const {
    const int64_t size = inputBuffer_->UntakenSize();
    if (size <= searched) return 0;
    // Only the bytes that arrived since the last look are searched.
    const char* bytes = inputBuffer_->Untaken();
    const void* found = std::memchr(bytes + searched, '\n', static_cast<size_t>(size - searched));
    searched = size;
    return found == nullptr ? 0 : static_cast<const char*>(found) - bytes + 1;
  }
  // Whether a line ending at the 1-based LF position `lf` is longer than MaxLineLength allows.
  bool LineTooLong(int64_t lf) const { return maxLineLength_ != 0 && lf - 1 > maxLineLength_; }
  // Length of the line ending at `lf` without its LF and a CR just before it.
  int64_t LineLength(int64_t lf) const {
    const int64_t length = lf - 1;
    return length > 0 && inputBuffer_->Untaken()[length - 1] == '\r' ? length - 1 : length;
  }
  // ReadTextLine once the first search found no acceptable line: waits for more bytes, searching
  // each only once, and deals with over-long lines and a peer that closes.
  void ReadTextLineSlow(std::string& line, int64_t searched, int64_t lf);
  // The steps of FillReadBuffer. One round of the fill: the count appended (0: closed), -1 when
  // the wait ran out and raiseOnTimeout is off.
  // `deadline`: the wait was cut to a reply's deadline, whose end raises EIdReplyTimeout.
  int ReadBlock(bool raiseIfDisconnected, int timeout, bool raiseOnTimeout, bool deadline);
  // After a block that filled the whole request more is most likely waiting already: takes it
  // without a readiness wait, then gives the anti-freeze the turn a ready wait ends with. Answers
  // as ReceiveInPlace(true), -2 when nothing is waiting.
  int ReceiveWithoutWait();
  // The readiness wait, with the connection marked busy; whether data (or the close) arrived.
  bool WaitForData(int timeout);
  // One send of at most `length` bytes, settled as WriteBytes describes: the count sent, 0 after a
  // wait for room.
  int SendSome(const char* bytes, int length);
  // Waits up to WriteTimeout for room to send; drops the connection and raises EIdWriteTimeout when
  // none came.
  void WaitForRoom();
  // Receives straight into the input buffer's end (no intercept to hand the block to), with the
  // ASCII filter applied; the receive's result (-2: nothing waiting, with `ifWaiting`).
  int ReceiveInPlace(bool ifWaiting);
  // What follows every receive: notes a full block and the peer's close, tolerates a closing
  // error, moves a block received into the scratch (`inBuffer` false) to the input buffer, and
  // checks for the close. Answers the count appended.
  int SettleReceive(int count, bool inBuffer, bool raiseIfDisconnected);
  // A shut-down or aborted connection counts as closed (0) and is dropped, raised only when no
  // byte is left buffered to take; any other socket error is raised. Other counts pass unchanged.
  int TolerateClosingError(int count);
  // Hands the scratch block to the intercept, applies the ASCII filter and appends it to the input
  // buffer; answers the count appended.
  int AppendScratch(int count);

  bool asciiFilter_ = false;
  bool peerClosed_ = false;
  std::unique_ptr<TIdManagedBuffer> inputBuffer_;
  TIdConnectionIntercept* intercept_ = nullptr;
  TIdIOHandler* ioHandler_ = nullptr;
  std::unique_ptr<TIdIOHandler> ownedIOHandler_;
  std::unique_ptr<TIdIOHandler> retiredIOHandler_;
  std::unique_ptr<TIdRFCReply> lastReply_;
  TIdMaxLineAction maxLineAction_ = maException;
  int maxLineLength_ = 16384;
  TNotifyEvent onDisconnected_;
  int readTimeout_ = 0;
  int writeTimeout_ = 0;
  int recvBufferSize_ = 32768;
  std::unique_ptr<TIdSimpleBuffer> receiveScratch_;
  int sendBufferSize_ = 32768;
  TIdIOHandlerSocket* socketView_ = nullptr;
  int busyDepth_ = 0;
  bool lastReceiveFull_ = false;  // the last receive filled RecvBufferSize
  std::string awaiting_;
  bool replyDeadlineSet_ = false;
  std::chrono::steady_clock::time_point replyDeadline_;
};
