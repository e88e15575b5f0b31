#pragma once
// A line connection that opens itself: resolves Host, connects to Port and reports each step.

#include <string>

#include "net/IdTCPConnection.h"

class TIdTCPClient : public TIdTCPConnection {
 public:
  explicit TIdTCPClient(TComponent* owner = nullptr);
  std::string ClassName() const override { return "TIdTCPClient"; }

  const std::string& BoundIP() const { return boundIP_; }
  void SetBoundIP(const std::string& ip) { boundIP_ = ip; }
  int BoundPort() const { return boundPort_; }
  void SetBoundPort(int port) { boundPort_ = port; }
  const std::string& Host() const { return host_; }
  virtual void SetHost(const std::string& host) { host_ = host; }
  int Port() const { return port_; }
  virtual void SetPort(int port) { port_ = port; }
  // The login of protocols that have one (kept in memory only, never shown or logged).
  const std::string& Username() const { return username_; }
  void SetUsername(const std::string& username) { username_ = username; }
  const std::string& Password() const { return password_; }
  // Setting one wipes the one before.
  void SetPassword(const std::string& password);
  // Overwrites the password's bytes in memory and empties it, once no login is due any more.
  void WipePassword();
  void SetOnConnected(TNotifyEvent handler) { onConnected_ = std::move(handler); }

  // Opens the connection. `timeout` in milliseconds: -2 no limit, -1 or 0 the default (the
  // system's own connect, or 120000 while an anti-freeze is active), else the limit. On failure
  // the socket is closed and the failure passed on.
  virtual void OpenConnection(int timeout = -1);
  // OpenConnection, ReadAll, and CloseConnection also on failure.
  virtual std::string OpenReadAllClose();

 protected:
  virtual void DoOnConnected();

 private:
  std::string boundIP_;
  int boundPort_ = 0;
  std::string host_;
  TNotifyEvent onConnected_;
  int port_ = 0;
  std::string username_;
  std::string password_;
};
