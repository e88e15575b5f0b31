/*
 * Opens a client connection. When no handler is set it creates a socket handler that the
 * connection owns, then connects it to Host and Port from the bound address. After that it runs
 * the intercept's connect, the status report and the connected handler. Any failure on the way
 * drops the transport and passes the exception on. OpenReadAllClose wraps the open and ReadAll
 * with a close on both paths, and the password setter overwrites the old text before storing the
 * new one.
 */
#include "net/IdTCPClient.h"

#include "platform/Secrets.h"

TIdTCPClient::TIdTCPClient(TComponent* owner) : TIdTCPConnection(owner) {}

void TIdTCPClient::OpenConnection(int timeout) {
  CheckNotBusy();
  if (IOHandler() != nullptr && IOHandler()->TransportOpen()) throw EIdAlreadyConnected();
  if (IOHandler() == nullptr) {
    auto handler = std::make_unique<TIdIOHandlerSocket>(this);
    handler->SetOnStatus(OnStatus());  // a copy taken now
    AdoptIOHandler(std::move(handler));
  }
  try {
    IOHandler()->PrepareTransport();
    ResetReadState();
    {
      // While the connect waits, the busy mark makes any network call on this connection from a
      // handler run meanwhile raise EIdConnectionBusy; an owned handler freed during the wait
      // stays alive until the mark ends.
      BusyScope busy(*this);
      IOHandler()->ConnectTransport(Host(), Port(), BoundIP(), BoundPort(), timeout);
    }
    // A window handler may have closed the connection while the connect waited.
    if (IOHandler() == nullptr || !IOHandler()->TransportOpen()) throw EIdConnClosedGracefully();
    if (Intercept() != nullptr) Intercept()->Connect(this);
    ReportStatus(hsConnected, Host());
    DoOnConnected();
  } catch (...) {
    DropConnection();
    throw;
  }
}

std::string TIdTCPClient::OpenReadAllClose() {
  OpenConnection(-1);
  std::string all;
  try {
    all = ReadAll();
  } catch (...) {
    CloseConnection();
    throw;
  }
  CloseConnection();
  return all;
}

void TIdTCPClient::DoOnConnected() {
  if (onConnected_) onConnected_(this);
}

void TIdTCPClient::SetPassword(const std::string& password) {
  if (&password == &password_) return;
  WipeText(password_);
  password_ = password;  // into the wiped buffer when it is large enough
}

void TIdTCPClient::WipePassword() { WipeText(password_); }
