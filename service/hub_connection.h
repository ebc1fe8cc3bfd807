// The frame that both hub servers share: their certificate password, the connection test
// and the per-connection loop with its log lines and its closing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "blaze/request_memory.h"
#include "platform/socket.h"
#include "platform/tls_stream.h"
#include "service/client.h"
#include "service/ssl_server.h"

namespace BlazeServer::HubConnection {

// The certificate password that the operator supplied for one hub, and where it came from.
struct SuppliedPassword {
  std::string password;
  // One sentence, for the failure's message, that names the variables read and which one
  // was set; it never holds the password.
  std::string source;
};

// The variable `specificVariable` when set, else TAVRELO_CERT_PASSWORD, else the empty
// password.
SuppliedPassword CertificatePassword(const std::string& specificVariable);

// Starts `server` for a hub. When the password does not open its certificate,
// the failure goes on with `passwordSource` appended to its message.
void StartListener(SSLServer& server, const std::string& passwordSource);

// Polls `socket` for readability for 1 microsecond: not readable is connected; readable is
// connected only while bytes are waiting (none means the peer has closed or reset). A
// failed poll or count, or a closed socket, is not connected.
bool IsConnected(const platform::Socket& socket);

// The memory that the requests of both hubs' connections hold together, bounded by
// kMaxRequestBytesInFlight.
SharedMemoryPool& RequestPool();

// Does what a hub does with one non-empty request chunk, whose memory is charged to
// `memory`; a failure that it throws ends the connection.
using ChunkHandler = std::function<void(platform::TlsStream& stream, const Client& client,
                                        const std::vector<uint8_t>& chunk, RequestMemory& memory)>;

// Serves one connection on its handler thread: logs the connected line, then, while the
// stream is authenticated and `isConnected` holds, reads one chunk per pass and hands every
// non-empty one to `onChunk`; then logs the disconnect line and closes the stream and the
// socket. Lets no failure escape. Each pass is one request: its memory is drawn from
// RequestPool() beyond kOwnRequestBytes of its own, and given back when the pass ends.
void Serve(SSLServer::RedirectorHandlerStruct& connection,
           bool (*isConnected)(const platform::Socket&), const ChunkHandler& onChunk);

}  // namespace BlazeServer::HubConnection
