/*
 * Implements the buffered blocking connection. Reads fill the managed input buffer through the IO
 * handler, either in place or through a scratch block when an intercept must see the bytes, and
 * lines, exact counts and everything buffered are taken from its front. Writes pass through the
 * intercept and loop until every byte is sent, waiting for room when the handler answers -2. A
 * busy depth counter rejects reentrant operations while a handler waits, and keeps a freed owned
 * handler alive until that wait unwinds. Replies are read line by line under one shared deadline,
 * bounded in lines and bytes, before their codes are checked.
 */
#include "net/IdTCPConnection.h"

#include <arpa/inet.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "net/IdAntiFreeze.h"
#include "platform/Secrets.h"
#include "platform/Text.h"

namespace {

// A span of milliseconds as a reader takes it in: "120 s", "1.5 s".
std::string SecondsText(int milliseconds) {
  return Format("%g s", static_cast<double>(milliseconds) / 1000.0);
}

}  // namespace

EIdReplyTimeout::EIdReplyTimeout(int timeoutMs, const std::string& awaited)
    : EIdReadTimeout("Read Timeout: the server took longer than " + SecondsText(timeoutMs) +
                     " to " + (awaited.empty() ? std::string("reply") : awaited)),
      timeoutMs_(timeoutMs) {}

// --- TIdSimpleBuffer ---

std::string TIdSimpleBuffer::TakeBytes(int64_t count) {
  // The range is checked before anything is copied, so a failed take leaves the buffer as it was.
  if (count < 0 || count > Size()) throw EIdNotEnoughDataInBuffer();
  std::string bytes(Memory(), static_cast<size_t>(count));
  DropBytes(count);
  return bytes;
}

void TIdSimpleBuffer::DropBytes(int64_t count) {
  const int64_t size = Size();
  if (count < 0 || count > size) throw EIdNotEnoughDataInBuffer();
  // Taking every byte only truncates; a partial take shifts the rest down with memmove because the
  // ranges overlap. A count of 0 moves nothing but still resets the position and reports 0.
  if (count == size) {
    TMemoryStream::SetSize(0);
  } else if (count > 0) {
    std::memmove(Memory(), Memory() + count, static_cast<size_t>(size - count));
    TMemoryStream::SetSize(size - count);
  }
  SetPosition(0);
  NotifyBytesRemoved(count);
}

// --- TIdManagedBuffer ---

namespace {
constexpr int64_t kShortRest = 4096;
}  // namespace

// Offsets from the beginning are shifted past the consumed prefix, so callers see position 0 at
// the first untaken byte; a seek that lands inside the prefix is pulled back to its end. Example:
// consumed 100, Seek(10, soBeginning) moves to storage offset 110 and answers 10.
int64_t TIdManagedBuffer::Seek(int64_t offset, TSeekOrigin origin) {
  if (origin == soBeginning) offset += consumed_;
  int64_t position = TIdSimpleBuffer::Seek(offset, origin);
  if (position < consumed_) position = TIdSimpleBuffer::Seek(consumed_, soBeginning);
  return position - consumed_;
}

int64_t TIdManagedBuffer::Write(const void* buffer, int64_t count) {
  Append(buffer, count);
  return count < 0 ? 0 : count;
}

// The size given counts untaken bytes, so the consumed prefix is added back: with 100 consumed,
// SetSize(0) leaves the storage at 100 bytes and nothing untaken.
void TIdManagedBuffer::SetSize(int64_t size) {
  TIdSimpleBuffer::SetSize(std::max<int64_t>(size, 0) + consumed_);
}

void TIdManagedBuffer::Append(const void* buffer, int64_t count) {
  if (count <= 0 || buffer == nullptr) return;
  // The qualified calls skip this class's overrides, so `end` and the copy target are measured in
  // the whole storage rather than in the untaken view.
  const int64_t end = TCustomMemoryStream::Size();
  TIdSimpleBuffer::SetSize(end + count);
  std::memcpy(TCustomMemoryStream::Memory() + end, buffer, static_cast<size_t>(count));
  TIdSimpleBuffer::Seek(0, soEnd);
}

char* TIdManagedBuffer::ReserveTail(int64_t count) {
  const int64_t untaken = size_ - consumed_;
  // Example: 30000 bytes consumed and 200 untaken: the 200 move to the front and the new block
  // lands at offset 200 instead of 30200. With more than 4096 untaken nothing moves here, and
  // DropBytes packs later.
  if (consumed_ > 0 && untaken <= kShortRest) {
    std::memmove(data_, data_ + consumed_, static_cast<size_t>(untaken));
    consumed_ = 0;
    TIdSimpleBuffer::SetSize(untaken);
  }
  // tailStart_ holds the storage size before the growth, so CommitTail can trim back to it; a
  // negative count reserves nothing.
  tailStart_ = TCustomMemoryStream::Size();
  TIdSimpleBuffer::SetSize(tailStart_ + std::max<int64_t>(count, 0));
  return TCustomMemoryStream::Memory() + tailStart_;
}

void TIdManagedBuffer::CommitTail(int64_t used) {
  // Without a pending reservation this does nothing, so the commit of 0 on the exception path
  // never touches data that was already committed.
  if (tailStart_ < 0) return;
  const int64_t reserved = TCustomMemoryStream::Size() - tailStart_;
  // The clamp keeps the storage within the reservation. Example: 32768 reserved and 500 used
  // leaves tailStart_ + 500; a negative count keeps nothing.
  TIdSimpleBuffer::SetSize(tailStart_ + std::clamp<int64_t>(used, 0, reserved));
  tailStart_ = -1;
  TIdSimpleBuffer::Seek(0, soEnd);
}

void TIdManagedBuffer::Empty() {
  TIdSimpleBuffer::SetSize(0);
  consumed_ = 0;
  TIdSimpleBuffer::Seek(0, soBeginning);
}

// Taking every untaken byte empties the buffer and resets consumed_ to 0. Otherwise only the
// consumed prefix grows.
void TIdManagedBuffer::DropBytes(int64_t count) {
  const int64_t size = size_ - consumed_;
  if (count < 0 || count > size) throw EIdNotEnoughDataInBuffer();
  if (count == size) {
    Empty();
  } else {
    consumed_ += count;
    // Example: threshold 32768, consumed 32000, a take of 1000 brings consumed to 33000; the
    // untaken rest then moves to offset 0 in a single memmove.
    if (consumed_ >= packThreshold_) {
      // Move the untaken bytes to the front once, after many small takes.
      const int64_t untaken = size - count;
      char* storage = TCustomMemoryStream::Memory();
      std::memmove(storage, storage + consumed_, static_cast<size_t>(untaken));
      consumed_ = 0;
      TIdSimpleBuffer::SetSize(untaken);
    }
    // The stream position follows the first untaken byte, so a stream read after a take starts
    // where the take stopped.
    position_ = consumed_;
  }
  NotifyBytesRemoved(count);
}

// --- TIdTCPConnection ---

TIdTCPConnection::TIdTCPConnection(TComponent* owner)
    : TIdComponent(owner),
      inputBuffer_(std::make_unique<TIdManagedBuffer>()),
      lastReply_(std::make_unique<TIdRFCReply>()),
      receiveScratch_(std::make_unique<TIdSimpleBuffer>()) {
  // Every take from the input buffer is reported to this connection as read work, with no event
  // object in between.
  inputBuffer_->SetReadWorkReceiver(this);
}

TIdTCPConnection::~TIdTCPConnection() {
  // During destruction a virtual call would reach only this class's version anyway; the
  // qualification makes that explicit.
  TIdTCPConnection::DropConnection();
  if (ownedIOHandler_) {
    TIdIOHandler* handler = ownedIOHandler_.get();
    // The handler is unregistered before it is destroyed, so its destruction sends no removal
    // notice back to a connection that is being torn down.
    RemoveFreeNotification(handler);
    ioHandler_ = nullptr;
    socketView_ = nullptr;
    ownedIOHandler_.reset();
  }
  retiredIOHandler_.reset();
}

TIdTCPConnection::BusyScope::BusyScope(TIdTCPConnection& connection) : connection_(connection) {
  ++connection_.busyDepth_;
}

TIdTCPConnection::BusyScope::~BusyScope() {
  // Only the outermost scope frees a retired handler, so a handler closed by a window handler
  // during a wait still exists while the waiting call unwinds through it.
  if (--connection_.busyDepth_ == 0) connection_.retiredIOHandler_.reset();
}

void TIdTCPConnection::SetRecvBufferSize(int size) {
  if (size < 1) throw EIdException("RecvBufferSize must be at least 1.");
  recvBufferSize_ = size;
}

void TIdTCPConnection::SetSendBufferSize(int size) {
  if (size < 1) throw EIdException("SendBufferSize must be at least 1.");
  sendBufferSize_ = size;
}

// Ownership moves to a local first. When no operation waits, that local destroys the handler on
// return; otherwise the handler is parked in retiredIOHandler_, and assigning it there destroys
// any handler parked before.
void TIdTCPConnection::FreeOwnedIOHandler() {
  if (!ownedIOHandler_) return;
  std::unique_ptr<TIdIOHandler> handler = std::move(ownedIOHandler_);
  RemoveFreeNotification(handler.get());
  // The current pointers are cleared only when the owned handler is the one in use.
  if (ioHandler_ == handler.get()) {
    ioHandler_ = nullptr;
    socketView_ = nullptr;
  }
  // While an operation of this connection waits inside the handler, it stays alive until the
  // operation unwinds.
  if (busyDepth_ > 0) {
    retiredIOHandler_ = std::move(handler);
  }
}

void TIdTCPConnection::SetIOHandler(TIdIOHandler* handler) {
  CheckNotBusy();
  if (handler == ioHandler_) return;
  FreeOwnedIOHandler();
  // The handler being replaced is unregistered only when it differs from the new one, so no notice
  // arrives for an object the connection no longer holds.
  if (ioHandler_ != nullptr && ioHandler_ != handler) RemoveFreeNotification(ioHandler_);
  ioHandler_ = handler;
  // socketView_ is null whenever the handler is not a socket handler.
  socketView_ = dynamic_cast<TIdIOHandlerSocket*>(handler);
  if (handler != nullptr) handler->FreeNotification(this);
}

// The order matters: SetIOHandler frees the previously owned handler through FreeOwnedIOHandler,
// so taking ownership first would make that call destroy the new handler.
void TIdTCPConnection::AdoptIOHandler(std::unique_ptr<TIdIOHandler> handler) {
  SetIOHandler(handler.get());
  ownedIOHandler_ = std::move(handler);
}

void TIdTCPConnection::SetIntercept(TIdConnectionIntercept* intercept) {
  if (intercept_ != nullptr && intercept_ != intercept) RemoveFreeNotification(intercept_);
  intercept_ = intercept;
  if (intercept != nullptr) intercept->FreeNotification(this);
}

// When a handler or intercept held here is destroyed elsewhere, its pointer is cleared so no later
// call reaches it; a connection whose handler is gone reads as not connected.
void TIdTCPConnection::Notification(TComponent* component, TOperation operation) {
  TIdComponent::Notification(component, operation);
  if (operation != opRemove) return;
  if (component == ioHandler_) {
    ioHandler_ = nullptr;
    socketView_ = nullptr;
  }
  if (component == intercept_) intercept_ = nullptr;
}

// --- reading ---

namespace {

// The ASCII filter: clears the top bit of every byte (128 to 255 become 0 to 127).
void ClearTopBits(char* bytes, int count) {
  for (int i = 0; i < count; ++i) bytes[i] = static_cast<char>(bytes[i] & 0x7F);
}

}  // namespace

// A close noted earlier is processed before any wait. The loop repeats while a round appends
// nothing and the connection still counts as open; -1 (a wait that ran out without raising) ends
// it at once.
int TIdTCPConnection::FillReadBuffer(bool raiseIfDisconnected, int timeout, bool raiseOnTimeout) {
  CheckNotBusy();
  CheckPeerClosed(raiseIfDisconnected, false);
  if (!IsConnected()) {
    if (raiseIfDisconnected) throw EIdNotConnected();
    return 0;
  }
  // Only a read with the default time-out is bound by a running reply deadline; an explicit
  // time-out is left as given.
  const bool deadline = timeout == IdTimeoutDefault && replyDeadlineSet_;
  int count = 0;
  do {
    // WaitLimit is evaluated in every round, so the wait allowed by a reply deadline shrinks as
    // rounds go by.
    count = ReadBlock(raiseIfDisconnected, WaitLimit(timeout), raiseOnTimeout, deadline);
  } while (count == 0 && IsConnected());
  return count;
}

// Example: ReadTimeout 5000 and a deadline 1200.4 ms away: ceil gives 1201 and min keeps 1201.
// With 7000 ms left the wait is capped at 5000. Without a deadline, a ReadTimeout of 0 means no
// limit.
int TIdTCPConnection::WaitLimit(int timeout) {
  if (timeout != IdTimeoutDefault) return timeout;
  if (replyDeadlineSet_) {
    using std::chrono::milliseconds;
    const auto left =
        std::chrono::ceil<milliseconds>(replyDeadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw EIdReplyTimeout(readTimeout_, awaiting_);
    return static_cast<int>(std::min<int64_t>(left.count(), readTimeout_));
  }
  return readTimeout_ == 0 ? IdTimeoutInfinite : readTimeout_;
}

int TIdTCPConnection::ReadBlock(bool raiseIfDisconnected, int timeout, bool raiseOnTimeout,
                                bool deadline) {
  // After a full block a receive without waiting is tried first. It is used only without an
  // intercept, because it receives straight into the input buffer; -2 (nothing waiting) falls
  // through to the normal wait.
  if (lastReceiveFull_ && intercept_ == nullptr) {
    const int count = ReceiveWithoutWait();
    if (count != -2) return SettleReceive(count, true, raiseIfDisconnected);
  }
  // A wait that ran out clears lastReceiveFull_, so the next round waits again instead of trying a
  // receive without waiting.
  if (!WaitForData(timeout)) {
    lastReceiveFull_ = false;
    if (!raiseOnTimeout) return -1;
    if (deadline) throw EIdReplyTimeout(readTimeout_, awaiting_);
    throw EIdReadTimeout();
  }
  // The window handler that closed the connection also cleared ioHandler_, so the round settles as
  // a close with count 0.
  if (ioHandler_ == nullptr) {
    // Closed by a window handler during the wait.
    if (raiseIfDisconnected) throw EIdNotConnected();
    return SettleReceive(0, false, raiseIfDisconnected);
  }
  // With an intercept the block goes to the scratch buffer first; SettleReceive then passes it
  // through AppendScratch into the input buffer.
  if (intercept_ == nullptr) return SettleReceive(ReceiveInPlace(false), true, raiseIfDisconnected);
  receiveScratch_->SetSize(recvBufferSize_);
  const int count = ioHandler_->ReceiveBytes(receiveScratch_->Memory(), recvBufferSize_);
  return SettleReceive(count, false, raiseIfDisconnected);
}

int TIdTCPConnection::ReceiveWithoutWait() {
  const int count = ReceiveInPlace(true);
  // Nothing waiting returns before the anti-freeze step, so an empty try costs no message
  // processing.
  if (count == -2) return count;
  // The anti-freeze turn may run handlers that touch sockets: the receive's error must survive it.
  const int receiveError = PlatformLastSocketError();
  {
    BusyScope busy(*this);
    TIdAntiFreezeBase::AntiFreezeStep(false);
  }
  SetPlatformLastSocketError(receiveError);
  return count;
}

// The busy mark keeps ioHandler_ valid for the whole call: if a handler run during the wait closes
// the connection, the object survives in retiredIOHandler_ until the scope ends.
bool TIdTCPConnection::WaitForData(int timeout) {
  BusyScope busy(*this);
  return ioHandler_->WaitReadable(timeout);
}

void TIdTCPConnection::WaitForRoom() {
  bool ready = false;
  {
    BusyScope busy(*this);
    // A WriteTimeout of 0 means the wait for room has no limit.
    ready = ioHandler_->WaitWritable(writeTimeout_ == 0 ? IdTimeoutInfinite : writeTimeout_);
  }
  // This check comes before `ready`, so a handler closed during the wait raises EIdNotConnected
  // even when room was reported.
  if (ioHandler_ == nullptr) throw EIdNotConnected();  // closed by a window handler
  if (ready) return;
  // Part of the data may be on its way: the peer's view of the exchange is unknown.
  DropConnection();
  throw EIdWriteTimeout();
}

// The room is reserved before the receive and trimmed afterwards to the bytes that came. On an
// exception the commit of 0 removes the reserved room, so the buffer never shows bytes that were
// not received; error and -2 results also commit 0.
int TIdTCPConnection::ReceiveInPlace(bool ifWaiting) {
  char* tail = inputBuffer_->ReserveTail(recvBufferSize_);
  int count = -2;
  try {
    count = ifWaiting ? ioHandler_->ReceiveBytesIfWaiting(tail, recvBufferSize_)
                      : ioHandler_->ReceiveBytes(tail, recvBufferSize_);
  } catch (...) {
    inputBuffer_->CommitTail(0);
    throw;
  }
  if (count > 0 && asciiFilter_) ClearTopBits(tail, count);
  inputBuffer_->CommitTail(count > 0 ? count : 0);
  return count;
}

// The count passed in is the receive's raw result, so a block that exactly fills RecvBufferSize
// marks the next round to try a receive without waiting, and 0 marks the peer as closed.
int TIdTCPConnection::SettleReceive(int count, bool inBuffer, bool raiseIfDisconnected) {
  lastReceiveFull_ = count == recvBufferSize_;
  peerClosed_ = count == 0;
  count = TolerateClosingError(count);
  if (count > 0 && !inBuffer) count = AppendScratch(count);
  CheckPeerClosed(raiseIfDisconnected, false);
  return count;
}

// A count of 0 passes unchanged. A shut-down or aborted socket drops the connection and settles as
// 0 while bytes remain buffered, so they can still be taken; with an empty buffer the socket error
// is raised.
int TIdTCPConnection::TolerateClosingError(int count) {
  if (count == 0 || !GStack().CheckSocketResult(count, {Id_WSAESHUTDOWN, Id_WSAECONNABORTED})) {
    return count;
  }
  DropConnection();
  if (inputBuffer_->Size() == 0) GStack().ThrowSocketError(GStack().LastSocketError());
  return 0;
}

// The scratch is cut to the received count, so the intercept sees only those bytes.
int TIdTCPConnection::AppendScratch(int count) {
  receiveScratch_->SetSize(count);
  if (intercept_ != nullptr) {
    receiveScratch_->SetPosition(0);
    intercept_->Receive(*receiveScratch_);
    // The intercept may change the block's length, so the count appended is taken from the scratch
    // afterwards; the ASCII filter then runs on what the intercept produced.
    count = static_cast<int>(receiveScratch_->Size());
  }
  if (asciiFilter_) ClearTopBits(receiveScratch_->Memory(), count);
  inputBuffer_->Append(receiveScratch_->Memory(), count);
  return count;
}

// A noted close with the transport still open drops it and reports the disconnect once; later
// calls find the transport closed and only set `closed`.
void TIdTCPConnection::CheckPeerClosed(bool raiseIfClosed, bool ignoreBuffer) {
  bool closed = false;
  if (peerClosed_ || ioHandler_ == nullptr) {
    if (ioHandler_ != nullptr) {
      if (ioHandler_->TransportOpen()) {
        DropConnection();
        ReportStatus(hsDisconnected);
        NotifyDisconnected();
      }
      closed = true;
    }
  } else {
    closed = !ioHandler_->TransportOpen();
  }
  // Unless ignoreBuffer is set, a close raises only once the buffer is empty, so bytes that
  // arrived before the close can still be read.
  if (closed && raiseIfClosed && (inputBuffer_->Size() == 0 || ignoreBuffer)) {
    throw EIdConnClosedGracefully();
  }
}

// A 1 ms wait that never raises on time-out: it only lets a pending close or waiting bytes show.
void TIdTCPConnection::ProbePeerClosed(bool raiseIfDisconnected) {
  FillReadBuffer(raiseIfDisconnected, 1, false);
}

// A pending close is processed first, so this answers false after the peer closed even while the
// transport itself was still open.
bool TIdTCPConnection::IsConnected() {
  CheckPeerClosed(false, false);
  return ioHandler_ != nullptr && ioHandler_->TransportOpen();
}

// The usual case of a whole line already buffered is taken inline (see the header); this is the
// general loop.
void TIdTCPConnection::ReadTextLineSlow(std::string& line, int64_t searched, int64_t lf) {
  // The line limit is checked against `searched`, the bytes scanned without finding an LF.
  // Example: limit 16384 and 20000 bytes buffered with no LF makes the line over-long without
  // waiting for more.
  const int64_t limit = maxLineLength_;
  bool overLong = lf != 0 && LineTooLong(lf);
  while (lf == 0) {
    if (limit != 0 && searched > limit) {
      overLong = true;
      break;
    }
    // With ignoreBuffer a close raises even while a partial line without LF is buffered, so the
    // loop cannot wait forever for the rest of that line.
    CheckPeerClosed(true, true);
    // A fill that appends nothing (the transport closed without raising) gives an empty line.
    if (FillReadBuffer(true, IdTimeoutDefault, true) == 0) {
      line.clear();
      return;
    }
    lf = FindBufferedLF(searched);
    if (lf != 0) overLong = LineTooLong(lf);
  }
  if (overLong) {
    if (maxLineAction_ == maException) throw EIdReadLnMaxLineLengthExceeded();
    // For maSplit exactly `limit` bytes form the line and the rest stays for the next read.
    // Example: a 20000-byte line with limit 16384 returns the first 16384.
    line = inputBuffer_->TakeBytes(limit);
    return;
  }
  // The text is copied before TakeFront, because the take may pack the buffer and move the bytes.
  line.assign(inputBuffer_->Untaken(), static_cast<size_t>(LineLength(lf)));
  inputBuffer_->TakeFront(lf);
}

void TIdTCPConnection::ReadBytesExact(void* buffer, int count) {
  if (count <= 0 || buffer == nullptr) return;
  CheckNotBusy();
  // Each round appends at least one block or raises; CheckPeerClosed with ignoreBuffer raises once
  // the peer closed, even with part of the count buffered.
  while (inputBuffer_->Size() < count) {
    FillReadBuffer(true, IdTimeoutDefault, true);
    CheckPeerClosed(true, true);
  }
  std::memcpy(buffer, inputBuffer_->Memory(), static_cast<size_t>(count));
  inputBuffer_->DropBytes(count);
}

std::string TIdTCPConnection::ReadBytesExact(int count) {
  // A negative count gives an empty string, and the call below then returns without reading.
  std::string bytes(static_cast<size_t>(std::max(count, 0)), '\0');
  ReadBytesExact(bytes.data(), count);
  return bytes;
}

std::string TIdTCPConnection::ReadAvailable() {
  CheckNotBusy();
  // One fill that does not raise on a closed transport; bytes already buffered are returned either
  // way.
  if (IsConnected()) FillReadBuffer(false, IdTimeoutDefault, true);
  return inputBuffer_->TakeBytes(inputBuffer_->Size());
}

std::string TIdTCPConnection::ReadAll() {
  CheckNotBusy();
  std::string all;
  // The work bracket is closed on both the normal path and the exception path, so observers always
  // see a finish.
  StartWork(wmRead, 0);
  try {
    while (IsConnected()) all += ReadAvailable();
    // Bytes that arrived together with the close are part of the stream too.
    all += inputBuffer_->TakeBytes(inputBuffer_->Size());
  } catch (...) {
    FinishWork(wmRead);
    throw;
  }
  FinishWork(wmRead);
  return all;
}

// --- writing ---

void TIdTCPConnection::WriteBytes(const void* buffer, int count) {
  if (count <= 0 || buffer == nullptr) return;
  CheckNotBusy();
  // A close noted earlier raises here before any byte is handed to the intercept or sent.
  CheckPeerClosed(true, true);
  if (!IsConnected()) throw EIdNotConnected();

  const char* bytes = static_cast<const char*>(buffer);
  int64_t size = count;
  std::unique_ptr<TIdSimpleBuffer> filtered;
  // The intercept works on a copy, so the caller's buffer is never changed, and it may return more
  // or fewer bytes than it was given.
  if (intercept_ != nullptr) {
    filtered = std::make_unique<TIdSimpleBuffer>();
    filtered->WriteBuffer(buffer, count);
    filtered->SetPosition(0);
    intercept_->Send(*filtered);
    bytes = filtered->Memory();
    size = filtered->Size();
  }

  int64_t position = 0;
  while (position < size) {
    // SendSome takes an int, so each send is capped at INT_MAX; without an intercept `size`
    // already fits. A result of 0 (after a wait for room) leaves the position unchanged and the
    // same bytes are sent again.
    const int chunk = static_cast<int>(std::min<int64_t>(size - position, INT_MAX));
    position += SendSome(bytes + position, chunk);
  }
}

int TIdTCPConnection::SendSome(const char* bytes, int length) {
  if (ioHandler_ == nullptr) throw EIdNotConnected();  // closed by a window handler
  const int sent = ioHandler_->SendBytes(bytes, length);
  // -2 means the transport had no room right now; after WaitForRoom the caller retries with the
  // same bytes.
  if (sent == -2) {
    WaitForRoom();
    return 0;
  }
  const int sendError = PlatformLastSocketError();
  {
    BusyScope busy(*this);
    TIdAntiFreezeBase::AntiFreezeStep(false, false);
  }
  SetPlatformLastSocketError(sendError);
  // A send of 0 counts as the peer's close; the check below raises it only once the input buffer
  // is empty.
  peerClosed_ = sent == 0;
  CheckPeerClosed(true, false);
  // A shut-down, aborted or reset socket drops the connection before its error is raised.
  if (GStack().CheckSocketResult(sent, {Id_WSAESHUTDOWN, Id_WSAECONNABORTED, Id_WSAECONNRESET})) {
    DropConnection();
    GStack().ThrowSocketError(GStack().LastSocketError());
  }
  ReportWork(wmWrite, sent);
  return sent;
}

void TIdTCPConnection::WriteText(const std::string& text) {
  if (text.empty()) return;
  CheckNotBusy();
  size_t offset = 0;
  while (offset < text.size()) {
    // WriteBytes takes an int count, so longer text is written in INT_MAX pieces.
    const size_t piece = std::min<size_t>(text.size() - offset, INT_MAX);
    WriteBytes(text.data() + offset, static_cast<int>(piece));
    offset += piece;
  }
}

void TIdTCPConnection::WriteTextLine(const std::string& text) {
  // A command line may carry a secret (a login's encoded response): the copy that holds the line
  // break as well is wiped once written, and when the writing fails.
  TWipedText line(text.size() + 2);
  line.Text().append(text).append("\r\n");
  WriteText(line.Text());
}

void TIdTCPConnection::WriteTextLines(const TStringList& lines, bool prefixCount) {
  CheckNotBusy();
  // The count goes first as a 32-bit integer in network byte order.
  if (prefixCount) WriteInt32(lines.Count(), true);
  for (const std::string& line : lines) WriteTextLine(line);
}

void TIdTCPConnection::WriteInt32(int32_t value, bool networkOrder) {
  auto bytes = static_cast<uint32_t>(value);
  // Without networkOrder the bytes go out in host order.
  if (networkOrder) bytes = htonl(bytes);
  WriteBytes(&bytes, sizeof bytes);
}

void TIdTCPConnection::WriteStreamData(TStream& stream, bool fromStart, bool prefixSize,
                                       int64_t count) {
  CheckNotBusy();
  if (fromStart) stream.SetPosition(0);
  int64_t position = stream.Position();
  // A count of 0 means up to the stream's end from the current position. Example: size 1000,
  // position 200: count 0 sends 800 bytes, count 300 ends at 500.
  const int64_t end = count == 0 ? stream.Size() : position + count;
  const int64_t total = end - position;
  if (prefixSize) WriteInt32(static_cast<int32_t>(total), true);
  StartWork(wmWrite, total);
  try {
    const int chunkSize = sendBufferSize_;
    std::vector<char> chunk(static_cast<size_t>(chunkSize));
    for (;;) {
      int64_t n = std::min<int64_t>(end - position, chunkSize);
      if (n <= 0) break;
      n = stream.Read(chunk.data(), n);
      // A stream that yields nothing before `end` raises, so a stream shorter than the count never
      // loops forever.
      if (n <= 0) throw EIdNoDataToRead();
      WriteBytes(chunk.data(), static_cast<int>(n));
      position += n;
    }
  } catch (...) {
    FinishWork(wmWrite);
    throw;
  }
  FinishWork(wmWrite);
}

int64_t TIdTCPConnection::WriteFileData(const std::string& path, bool /*allowWholeFileSend*/) {
  CheckNotBusy();
  if (!FileExists(path)) throw EIdFileNotFound(path);
  // No whole-file send: the file always goes through the stream path.
  TFileStream file(path, fmOpenRead, fmShareDenyWrite);
  // The size is read before streaming and is answered as the byte count.
  const int64_t size = file.Size();
  WriteStreamData(file, true, false, 0);
  return size;
}

// --- life of the connection ---

void TIdTCPConnection::ResetReadState() {
  CheckNotBusy();  // a waiting read owns the buffer's bytes
  // Clears the bytes and close flags left by an earlier connection, so a new connection starts
  // with none of them.
  inputBuffer_->Empty();
  peerClosed_ = false;
  lastReceiveFull_ = false;
}

void TIdTCPConnection::DropConnection() {
  // peerClosed_ is set before the design-time return, so later checks see the close either way.
  // The intercept is told before the transport closes.
  if (ioHandler_ != nullptr) peerClosed_ = true;
  if (Designing()) return;
  if (intercept_ != nullptr) intercept_->Disconnect();
  if (ioHandler_ != nullptr) ioHandler_->CloseTransport();
}

void TIdTCPConnection::CloseConnection() {
  ReportStatus(hsDisconnecting);
  DropConnection();
  // Freeing the owned handler makes the next OpenConnection create a fresh one.
  FreeOwnedIOHandler();
  NotifyDisconnected();
  ReportStatus(hsDisconnected);
}

void TIdTCPConnection::NotifyDisconnected() {
  if (onDisconnected_) onDisconnected_(this);
}

// --- command and reply exchange ---

std::string TIdTCPConnection::ReadNonEmptyLine(int maxAttempts) {
  CheckNotBusy();
  std::string result;
  int attempts = 0;
  // Reads at most maxAttempts lines and answers empty when all of them were blank; a maxAttempts
  // of 0 or less reads nothing.
  while (result.empty() && attempts < maxAttempts) {
    ++attempts;
    result = TrimReplyText(ReadTextLine());
  }
  return result;
}

void TIdTCPConnection::ReadReplyLines() { ReadBoundedReply(); }

std::string TIdTCPConnection::ReadReplyLine(int& lines, int64_t& bytes) {
  std::string line;
  do {
    // The bounds are checked before every read; blank lines count too, and each line is counted
    // with 2 bytes for its CR LF.
    if (lines >= IdMaxReplyLines || bytes > IdMaxReplyBytes) {
      DropConnection();
      const std::string reason = Format("The reply goes on past %d lines or %lld bytes",
                                        IdMaxReplyLines, static_cast<long long>(IdMaxReplyBytes));
      throw EIdMalformedReply(reason, reason);
    }
    ReadTextLine(line);
    ++lines;
    bytes += static_cast<int64_t>(line.size()) + 2;
  } while (Trim(line).empty());
  return line;
}

TIdTCPConnection::ReplyDeadline::ReplyDeadline(TIdTCPConnection& connection)
    : connection_(connection) {
  // Only the outermost reply sets a deadline; a nested one keeps the outer, and a ReadTimeout of 0
  // or less sets none.
  if (connection_.replyDeadlineSet_ || connection_.readTimeout_ <= 0) return;
  connection_.replyDeadline_ =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(connection_.readTimeout_);
  connection_.replyDeadlineSet_ = true;
  owner_ = true;
}

TIdTCPConnection::ReplyDeadline::~ReplyDeadline() {
  if (owner_) connection_.replyDeadlineSet_ = false;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool TIdTCPConnection::EndsReply(const std::string& first, const std::string& line) {
  // Example: with first "250-Hello", "250 OK" and "251 x" both end the reply, "250-more" does not,
  // and "OK" ends it by its length.
  if (line.size() < 4) return true;
  if (line[3] != ' ') return false;
  return StartsTextAscii(line, first.substr(0, 3)) ||
         (IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]));
}

std::string TIdTCPConnection::ReadBoundedReply() {
  CheckNotBusy();
  const ReplyDeadline deadline(*this);
  int count = 0;
  int64_t bytes = 0;
  TStringList lines;
  // The deadline spans every line of the reply, so one that trickles in slowly still raises
  // EIdReplyTimeout once ReadTimeout has passed.
  std::string raw = ReadReplyLine(count, bytes);
  const std::string first = TrimReplyText(raw);
  lines.Add(first);
  std::string last;
  // A hyphen after the code starts a multi-line reply; a single-line reply leaves `last` empty, so
  // the code check below is skipped.
  if (first.size() > 3 && first[3] == '-') {
    do {
      last = TrimReplyText(ReadReplyLine(count, bytes));
      lines.Add(last);
    } while (!EndsReply(first, last));
  }
  lastReply_->ParseReplyLines(lines);
  // A last line with a code of its own ends the reply all the same (a client that read on would
  // wait for a line that never comes), but which of the two codes holds cannot be told.
  const bool coded = last.size() > 3 ||
                     (last.size() == 3 && IsDigit(last[0]) && IsDigit(last[1]) && IsDigit(last[2]));
  if (coded && !StartsTextAscii(last, first.substr(0, 3))) {
    // Example: first "250-a" and last "550 no" gives "550, its first 250" in the message.
    const std::string codes = last.substr(0, 3) + ", its first " + first.substr(0, 3);
    throw EIdMalformedReply(
        "The reply's last line has the code " + codes + ": \"" + last.substr(0, 80) + "\"",
        "Reply code " + last.substr(0, 3) + " after " + first.substr(0, 3) + ":\r\n" +
            LastReplyMessage());
  }
  return raw;
}

int16_t TIdTCPConnection::AwaitReply(const TIdReplyCodes& accepted) {
  CheckNotBusy();
  std::string first;
  try {
    first = ReadBoundedReply();
  } catch (...) {
    awaiting_.clear();
    throw;
  }
  awaiting_.clear();
  // The numeric code is cut to its low 16 bits to fit int16_t.
  const auto code = static_cast<int16_t>(static_cast<uint16_t>(lastReply_->NumericCode() & 0xFFFF));
  // A command that waits for particular codes never takes a malformed one for one of them.
  if (!accepted.Empty() && !IsWellFormedReplyStart(first)) {
    throw EIdMalformedReply("Malformed reply: \"" + first.substr(0, 80) + "\"", LastReplyMessage());
  }
  // An empty accepted set accepts any code and skips the malformed-line check above.
  return CheckReplyCode(code, accepted);
}

int16_t TIdTCPConnection::CheckReplyCode(int16_t code, const TIdReplyCodes& accepted) {
  if (accepted.Accepts(code)) return code;
  RaiseReplyError();
  // An override that does not raise still must not let the reply pass as accepted.
  throw EIdProtocolReplyError(lastReply_->NumericCode(), LastReplyMessage());
}

std::string TIdTCPConnection::LastReplyMessage() const { return lastReply_->Text().Text(); }

void TIdTCPConnection::RaiseReplyError() {
  throw EIdProtocolReplyError(lastReply_->NumericCode(), LastReplyMessage());
}

int16_t TIdTCPConnection::IssueCommand(const std::string& line, const TIdReplyCodes& accepted) {
  CheckNotBusy();
  // The action is set before the write, so a reply time-out names the command; CommandName gives
  // empty here, which reads as "reply".
  SetAwaiting(CommandName(line));
  WriteTextLine(line);
  return AwaitReply(accepted);
}

int16_t TIdTCPConnection::IssueCommand(const std::string& line, int16_t code) {
  // -1 maps to an empty set, which accepts any code.
  if (code == -1) return IssueCommand(line, TIdReplyCodes{});
  return IssueCommand(line, TIdReplyCodes{code});
}
