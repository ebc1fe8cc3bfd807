// A connected TCP socket.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace platform {

// Owns one connected socket descriptor; closes it when destroyed.
// Not thread safe: one thread uses a socket at a time (the accept thread until the hand-over,
// then the connection's handler thread).
class Socket {
 public:
  // Takes ownership of `fd`. `remoteEndPoint` is the peer's address as "a.b.c.d:port",
  // captured at accept time so that it is still known after the peer has gone.
  Socket(int fd, std::string remoteEndPoint);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // The descriptor, or -1 once closed.
  int Fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& RemoteEndPoint() const { return remoteEndPoint_; }

  // True when the socket is readable (data, end of stream or an error) within `timeout`.
  // Throws a Failure when the poll itself fails or the socket is closed.
  bool PollReadable(std::chrono::microseconds timeout) const;
  // The number of bytes that can be read at once (FIONREAD). Throws a Failure on error.
  size_t Available() const;
  // Switches the socket to non-blocking mode. Throws a Failure on error.
  void SetNonBlocking();
  // Closes the descriptor; later calls do nothing.
  void Close();

 private:
  int fd_;
  std::string remoteEndPoint_;
};

}  // namespace platform
