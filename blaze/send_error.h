// The error reply to a request that the server does not serve: the request's component,
// command and message number, the error code, message type 0x3000 and an empty body.
#pragma once

#include <cstdint>
#include <vector>

#include "blaze/blaze.h"

namespace BlazeServer {

class SendError {
 public:
  SendError(const Blaze::Packet& p, int32_t reasonID);

  // The 12 bytes of the reply; the low 16 bits of the reason are its error code.
  std::vector<uint8_t> createPacket() const;

 private:
  uint16_t Component;
  uint16_t Command;
  uint16_t packetID;
  int32_t reasonID;
};

}  // namespace BlazeServer
