/*
 * The socket transport: PrepareTransport creates or resets the owned handle, ConnectTransport
 * allocates, binds, resolves and connects it while reporting status, and the wait, read and send
 * calls pass to that handle. Reads and sends throw EIdClosedSocket when no socket is open.
 */
#include "net/IdIOHandlerSocket.h"

#include "net/IdAntiFreeze.h"

TIdIOHandlerSocket::TIdIOHandlerSocket(TComponent* owner)
    : TIdIOHandler(owner), socksInfo_(std::make_unique<TIdSocksInfo>(this)) {}

TIdIOHandlerSocket::~TIdIOHandlerSocket() = default;

void TIdIOHandlerSocket::CloseTransport() {
  if (binding_) binding_->CloseSocket();
}

void TIdIOHandlerSocket::PrepareTransport() {
  if (!binding_) {
    binding_ = std::make_unique<TIdSocketHandle>();
  } else {
    binding_->Reset();
  }
}

void TIdIOHandlerSocket::ConnectTransport(const std::string& host, int port,
                                          const std::string& boundIP, int boundPort, int timeout) {
  if (!binding_) PrepareTransport();
  TIdSocketHandle& handle = *binding_;
  handle.AllocateSocket();
  handle.Bind(boundIP, boundPort);
  if (!TIdStack::IsIPv4Literal(host)) ReportStatus(hsResolving, host);
  handle.SetPeer(GStack().ResolveHostAddress(host), port);
  if (!useNagle_) handle.SetNoDelay(true);
  ReportStatus(hsConnecting, handle.RemoteIP());

  // -1 and 0 mean the default: with an anti-freeze active the connect runs on the connect thread,
  // limited to IdDefaultConnectTimeout (120000 ms); otherwise it blocks the calling thread.
  if (timeout == -1 || timeout == 0) {
    if (TIdAntiFreezeBase::IsAntiFreezeActive()) {
      TIdAntiFreezeBase::ConnectWithTimeout(binding_.get(), IdDefaultConnectTimeout);
    } else {
      GStack().CheckSocketResult(handle.Connect());
    }
  } else {
    TIdAntiFreezeBase::ConnectWithTimeout(binding_.get(), timeout);
  }
}

bool TIdIOHandlerSocket::TransportOpen() { return binding_ && binding_->Allocated(); }

bool TIdIOHandlerSocket::WaitReadable(int milliseconds) {
  if (!binding_) throw EIdConnClosedGracefully();
  return binding_->WaitReadable(milliseconds);
}

int TIdIOHandlerSocket::ReceiveBytes(void* buffer, int length) {
  if (!TransportOpen()) throw EIdClosedSocket();
  return binding_->Recv(buffer, length);
}

int TIdIOHandlerSocket::SendBytes(const void* buffer, int length) {
  if (!TransportOpen()) throw EIdClosedSocket();
  return binding_->SendIfRoom(buffer, length);
}

bool TIdIOHandlerSocket::WaitWritable(int milliseconds) {
  if (!binding_) throw EIdConnClosedGracefully();
  return binding_->WaitWritable(milliseconds);
}

int TIdIOHandlerSocket::ReceiveBytesIfWaiting(void* buffer, int length) {
  // A closed transport gives -2 rather than an exception, the same as "nothing waiting".
  if (!TransportOpen()) return -2;
  return binding_->RecvIfWaiting(buffer, length);
}
