/*
 * Wraps one owned descriptor. It offers readiness polling with ppoll, a FIONREAD byte count, a
 * switch to non-blocking mode and a close that can be repeated. Each query first checks that the
 * descriptor is still open. Failures are thrown as SocketFailure with strerror's text.
 */
#include "platform/socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/failure.h"
#include "platform/posix_call.h"

namespace platform {
namespace {

using BlazeServer::Failure;

[[noreturn]] void ThrowSocketFailure(const char* what, int error) {
  throw Failure("SocketFailure", std::string(what) + ": " + std::strerror(error));
}

}  // namespace

Socket::Socket(int fd, std::string remoteEndPoint)
    : fd_(fd), remoteEndPoint_(std::move(remoteEndPoint)) {}

Socket::~Socket() { Close(); }

bool Socket::PollReadable(std::chrono::microseconds timeout) const {
  if (fd_ < 0) throw Failure("SocketFailure", "The socket has been closed.");
  struct pollfd entry {};
  entry.fd = fd_;
  entry.events = POLLIN;
  struct timespec wait {};
  // The microsecond time-out is split into seconds and nanoseconds, so 1,500,000 µs gives 1 s and
  // 500,000,000 ns.
  wait.tv_sec = static_cast<time_t>(timeout.count() / 1000000);
  wait.tv_nsec = static_cast<long>((timeout.count() % 1000000) * 1000);
  int ready = RetryOnEintr([&] { return ::ppoll(&entry, 1, &wait, nullptr); });
  if (ready < 0) ThrowSocketFailure("poll failed", errno);
  // POLLNVAL means the number is no longer an open descriptor, and ppoll counts that as ready.
  if (ready > 0 && (entry.revents & POLLNVAL) != 0) {
    throw Failure("SocketFailure", "The socket is not open.");
  }
  return ready > 0;
}

size_t Socket::Available() const {
  if (fd_ < 0) throw Failure("SocketFailure", "The socket has been closed.");
  int count = 0;
  if (RetryOnEintr([&] { return ::ioctl(fd_, FIONREAD, &count); }) < 0) {
    ThrowSocketFailure("FIONREAD failed", errno);
  }
  return count < 0 ? 0 : static_cast<size_t>(count);
}

void Socket::SetNonBlocking() {
  int flags = RetryOnEintr([&] { return ::fcntl(fd_, F_GETFL); });
  // The existing flags are kept; only O_NONBLOCK is added to them.
  if (flags < 0 || RetryOnEintr([&] { return ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK); }) < 0) {
    ThrowSocketFailure("fcntl failed", errno);
  }
}

void Socket::Close() {
  if (fd_ < 0) return;
  // close() is not retried: after EINTR the descriptor is already released on Linux.
  ::close(fd_);
  // -1 marks the socket as closed, so the destructor and any later call do nothing.
  fd_ = -1;
}

}  // namespace platform
