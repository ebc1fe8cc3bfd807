#include "service/client.h"

#include <utility>

namespace BlazeServer {

Client::Client(int32_t id, std::shared_ptr<platform::Socket> handler)
    : ID(id), WorkSocket(std::move(handler)) {}

}  // namespace BlazeServer
