// A listening TCP socket on all local IPv4 addresses.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/socket.h"

namespace platform {

class Listener {
 public:
  // Listens on 0.0.0.0:`port` (0 lets the system pick a free port) with SO_REUSEADDR and the
  // largest backlog the system allows. REQUIRES: 0 <= port <= 65535. Throws a Failure that
  // names the port and the reason when the socket cannot be made, bound or put to listening.
  explicit Listener(int port);
  // Closes the listening socket.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The port actually listened on.
  uint16_t LocalPort() const;

  // Waits for the next connection and returns it, with its peer's end point captured.
  // Errors that concern only the connection being accepted (it was reset before accept,
  // for instance) are skipped, and a shortage of descriptors or buffers is waited out.
  // Throws a Failure on any other error, and once Shutdown has been called.
  // One thread at a time.
  std::unique_ptr<Socket> Accept();

  // Stops listening and wakes an Accept that is waiting, which then fails. Thread safe;
  // the descriptor itself is closed by the destructor.
  void Shutdown();

 private:
  int fd_;
};

}  // namespace platform
