// The record of one accepted connection.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/socket.h"

namespace BlazeServer {

class Client {
 public:
  // `id`: the connection's number within its listener, from 1. `handler`: the accepted
  // connection's socket, shared with the TLS stream that runs over it; the stream closes it.
  Client(int32_t id, std::shared_ptr<platform::Socket> handler);

  int32_t ID;
  std::shared_ptr<platform::Socket> WorkSocket;
};

}  // namespace BlazeServer
