/*
 * Copies the request's identifying fields at construction and builds the error reply from them
 * when asked.
 */
#include "blaze/send_error.h"

namespace BlazeServer {

SendError::SendError(const Blaze::Packet& p, int32_t reasonID)
    : Component(p.ComponentId), Command(p.CommandId), packetID(p.MsgNum), reasonID(reasonID) {}

std::vector<uint8_t> SendError::createPacket() const {
  // The cast keeps only the reason's low 16 bits, so a negative reason wraps.
  return Blaze::CreatePacket(Component, Command, static_cast<uint16_t>(reasonID),
                             static_cast<uint16_t>(Blaze::MessageType::ERROR_REPLY), packetID, {});
}

}  // namespace BlazeServer
