#include "service/client.h"

namespace BlazeServer {

// Records the connection's number and a non-owning pointer to its socket.
Client::Client(int32_t id, const platform::Socket* handler) : ID(id), WorkSocket(handler) {}

}  // namespace BlazeServer
