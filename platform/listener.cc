/*
 * Opens an IPv4 listening socket and hands out accepted connections as Socket objects that carry
 * the peer's "a.b.c.d:port" text. Accept loops over accept4. It skips errors that belong to a
 * single connection and pauses when descriptors or buffers run short. Shutdown wakes a waiting
 * Accept, whose next error is then thrown.
 */
#include "platform/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/failure.h"
#include "platform/net_limits.h"
#include "platform/posix_call.h"

namespace platform {
namespace {

using BlazeServer::Failure;

std::string EndPointText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// Errors of accept() that belong to the connection being accepted, not to the listener
// (see accept(2)): that connection is lost, the next one may be accepted.
bool IsConnectionError(int error) {
  switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EAGAIN:
      return true;
    default:
      return false;
  }
}

bool IsShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

Listener::Listener(int port) : fd_(-1) {
  // Built first so that every failure below carries the same prefix.
  const std::string where = "Could not listen on port " + std::to_string(port) + ": ";
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw Failure("SocketFailure", where + std::strerror(errno));
  int yes = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, kListenBacklog) != 0) {
    // errno is saved before close(), which may overwrite it, and fd_ is reset so the destructor
    // does not close the descriptor a second time.
    int error = errno;
    ::close(fd_);
    fd_ = -1;
    throw Failure("SocketFailure", where + std::strerror(error));
  }
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

uint16_t Listener::LocalPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // Answers 0 when getsockname fails.
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

std::unique_ptr<Socket> Listener::Accept() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = RetryOnEintr(
        [&] { return ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC); });
    if (fd >= 0) return std::make_unique<Socket>(fd, EndPointText(peer));
    int error = errno;
    // That connection is dropped, and the loop waits at once for the next one.
    if (IsConnectionError(error)) continue;
    if (IsShortage(error)) {
      std::this_thread::sleep_for(kAcceptRetryPause);
      continue;
    }
    throw Failure("SocketFailure", std::string("accept failed: ") + std::strerror(error));
  }
}

void Listener::Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

}  // namespace platform
