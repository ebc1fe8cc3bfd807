// The redirector component (5) and its one command, getServerInstance (1), which tells a
// client the back-end server that the configuration gives for its client type.
#pragma once

#include <cstdint>
#include <vector>

#include "blaze/blaze.h"
#include "service/client.h"

namespace BlazeServer {

// Dispatches one redirector packet by command: command 1 to GetServerInstanceCommand, any
// other to the error reply (code 0x4000). `buf` receives the reply, or stays empty. Failures
// outside the command reach the caller (the Router). Thread safe: keeps no state.
class RedirectorComponent {
 public:
  RedirectorComponent(const Client& client, const Blaze::Packet& packet, std::vector<uint8_t>& buf);
};

}  // namespace BlazeServer

namespace BF_Tavrelo::RedirectorComponent {

class GetServerInstanceCommand {
 public:
  // The whole reply packet to a getServerInstance request, or no bytes when the request
  // cannot be answered; that failure is logged as "[GSERI COMMND] " and its message.
  // Reads the configuration record only. Thread safe.
  static std::vector<uint8_t> Handle(const BlazeServer::Client& client,
                                     const BlazeServer::Blaze::Packet& packet);
};

}  // namespace BF_Tavrelo::RedirectorComponent
