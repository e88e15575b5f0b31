#pragma once
// The transport under a line connection: the abstract I/O handler and its implementation over one
// socket, the proxy settings the socket transport holds (always "no proxy"), and the interface of
// an optional filter on a connection's traffic.

#include <memory>
#include <string>

#include "net/IdComponent.h"
#include "net/IdStack.h"

class TStream;

// An optional filter attached to a connection: told of the connect and the disconnect, and handed
// each received block and each block about to be sent, which it may rewrite in place (the stream's
// size after the call is the block's new size). Nothing in this program attaches one.
class TIdConnectionIntercept : public TIdBaseComponent {
 public:
  explicit TIdConnectionIntercept(TComponent* owner = nullptr) : TIdBaseComponent(owner) {}
  std::string ClassName() const override { return "TIdConnectionIntercept"; }

  virtual void Connect(TComponent* /*connection*/) {}
  virtual void Disconnect() {}
  virtual void Receive(TStream& /*buffer*/) {}
  virtual void Send(TStream& /*buffer*/) {}
};

// The abstract transport of a connection.
class TIdIOHandler : public TIdComponent {
 public:
  explicit TIdIOHandler(TComponent* owner = nullptr) : TIdComponent(owner) {}
  std::string ClassName() const override { return "TIdIOHandler"; }

  // Called after a server accepted a connection; no server exists in this program.
  virtual void AfterAccept() {}
  virtual void CloseTransport() {}
  virtual void ConnectTransport(const std::string& /*host*/, int /*port*/,
                                const std::string& /*boundIP*/, int /*boundPort*/,
                                int /*timeout*/) {}
  // Whether the transport holds an open socket.
  virtual bool TransportOpen() = 0;
  virtual void PrepareTransport() {}
  // Whether data, or the peer's close, can be read within `milliseconds` (-2: no limit).
  virtual bool WaitReadable(int milliseconds) = 0;
  // Count received, 0 when the peer has closed, -1 on a socket error.
  virtual int ReceiveBytes(void* buffer, int length) = 0;
  // A send that never waits: the count sent (possibly fewer than asked), -2 when the transport has
  // no room right now, -1 on a socket error.
  virtual int SendBytes(const void* buffer, int length) = 0;
  // Whether there is room to send, or an error to report, within `milliseconds` (-2: no limit).
  virtual bool WaitWritable(int /*milliseconds*/) { return true; }
  // A receive only when bytes (or the peer's close) are already waiting, without any wait:
  // as ReceiveBytes, or -2 when nothing is waiting or the transport cannot tell.
  virtual int ReceiveBytesIfWaiting(void* /*buffer*/, int /*length*/) { return -2; }
};

enum TSocksVersion { svNoSocks, svSocks4, svSocks4A, svSocks5 };

// Proxy settings of a socket transport. The default, and the only setting this program uses, is
// no proxy: every connect goes straight to its target.
class TIdSocksInfo : public TIdComponent {
 public:
  explicit TIdSocksInfo(TComponent* owner = nullptr) : TIdComponent(owner) {}
  std::string ClassName() const override { return "TIdSocksInfo"; }
  TSocksVersion Version() const { return svNoSocks; }
};

// The transport over one socket, which it owns.
class TIdIOHandlerSocket : public TIdIOHandler {
 public:
  explicit TIdIOHandlerSocket(TComponent* owner = nullptr);
  ~TIdIOHandlerSocket() override;
  TIdIOHandlerSocket(const TIdIOHandlerSocket&) = delete;
  TIdIOHandlerSocket& operator=(const TIdIOHandlerSocket&) = delete;
  std::string ClassName() const override { return "TIdIOHandlerSocket"; }

  void CloseTransport() override;
  // Allocates, binds, resolves, connects: plainly on the calling thread, or through the connect
  // thread with a time-out (a time-out other than -1 and 0, or the default one while an
  // anti-freeze is active, which then waits 120000 milliseconds at most).
  void ConnectTransport(const std::string& host, int port, const std::string& boundIP,
                        int boundPort, int timeout) override;
  bool TransportOpen() override;
  void PrepareTransport() override;
  bool WaitReadable(int milliseconds) override;
  int ReceiveBytes(void* buffer, int length) override;
  int SendBytes(const void* buffer, int length) override;
  bool WaitWritable(int milliseconds) override;
  int ReceiveBytesIfWaiting(void* buffer, int length) override;

  // The socket handle; none before the first PrepareTransport.
  TIdSocketHandle* Binding() const { return binding_.get(); }

  bool UseNagle() const { return useNagle_; }
  void SetUseNagle(bool useNagle) { useNagle_ = useNagle; }
  TIdSocksInfo& SocksInfo() { return *socksInfo_; }

 private:
  std::unique_ptr<TIdSocketHandle> binding_;
  std::unique_ptr<TIdSocksInfo> socksInfo_;
  bool useNagle_ = true;
};

// The default connect limit while an anti-freeze is active, in milliseconds.
constexpr int IdDefaultConnectTimeout = 120000;
