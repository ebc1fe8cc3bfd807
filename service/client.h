// The record of one accepted connection.
#pragma once

#include <cstdint>

#include "platform/socket.h"

namespace BlazeServer {

class Client {
 public:
  // `id`: the connection's number within its listener, from 1. `handler`: the accepted
  // connection's socket, owned by the TLS stream that runs over it; the record only looks at
  // it, and must not outlive that stream.
  Client(int32_t id, const platform::Socket* handler);

  int32_t ID;
  const platform::Socket* WorkSocket;
};

}  // namespace BlazeServer
