/*
 * Holds one IPv4 TCP socket on the loopback address for the test peers. The constructor binds it,
 * listens unless told not to, and reads back the bound port, so asking for port 0 yields the port
 * the system picked. Accept waits with poll on the socket and an optional stop descriptor.
 * Shutdown ends listening, and the destructor closes the descriptor.
 */
#include "support/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

LoopbackListener::LoopbackListener(const Options& options) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0)
    throw std::runtime_error(std::string("LoopbackListener: no socket: ") + strerror(errno));
  // Must come before bind to take effect. Its result is not checked.
  if (options.reuseAddress) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(options.port));
  // getsockname writes the bound address back into `address`, which is how a port-0 request learns
  // its real port.
  socklen_t length = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (options.listen && ::listen(fd_, options.backlog) != 0) ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Saved before close, which may itself change errno.
    const std::string reason = strerror(errno);
    ::close(fd_);
    throw std::runtime_error("LoopbackListener: cannot " +
                             std::string(options.listen ? "listen" : "bind") +
                             " on 127.0.0.1:" + std::to_string(options.port) + ": " + reason);
  }
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { ::close(fd_); }

int LoopbackListener::Accept(int boundMs, int stopFd) {
  pollfd waits[2] = {{fd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
  int ready;
  do {
    ready = ::poll(waits, stopFd >= 0 ? 2 : 1, boundMs);
  } while (ready < 0 && errno == EINTR);
  // A timeout, a failed poll or a readable stop descriptor all answer -1. The stop check wins even
  // when a connection is also waiting.
  if (ready <= 0 || (stopFd >= 0 && (waits[1].revents & POLLIN) != 0)) return -1;
  int fd;
  do {
    fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void LoopbackListener::Shutdown() { ::shutdown(fd_, SHUT_RDWR); }
