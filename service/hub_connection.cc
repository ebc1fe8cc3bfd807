#include "service/hub_connection.h"

#include <chrono>
#include <exception>

#include "host/log.h"
#include "platform/environment.h"
#include "platform/failure.h"
#include "platform/tls_context.h"
#include "service/read_content.h"
#include "service/service_limits.h"

namespace BlazeServer::HubConnection {

SuppliedPassword CertificatePassword(const std::string& specificVariable) {
  constexpr const char* kShared = "TAVRELO_CERT_PASSWORD";
  if (auto password = platform::Environment::Get(specificVariable)) {
    return {*password, "The password was read from " + specificVariable + ", which is set."};
  }
  if (auto password = platform::Environment::Get(kShared)) {
    return {*password, specificVariable + " is not set; the password was read from " + kShared +
                           ", which is set."};
  }
  return {"", "Neither " + specificVariable + " nor " + kShared +
                  " is set, so the empty password was used."};
}

void StartListener(SSLServer& server, const std::string& passwordSource) {
  try {
    server.Start();
  } catch (const Failure& e) {
    if (e.Kind() != platform::kWrongPasswordFailure) throw;
    throw Failure(e.Kind(), e.Message() + " " + passwordSource);
  }
}

SharedMemoryPool& RequestPool() {
  static SharedMemoryPool pool(kMaxRequestBytesInFlight);
  return pool;
}

bool IsConnected(const platform::Socket& socket) {
  try {
    if (!socket.PollReadable(std::chrono::microseconds(1))) return true;
    return socket.Available() > 0;
  } catch (const std::exception&) {
    return false;
  }
}

void Serve(SSLServer::RedirectorHandlerStruct& connection,
           bool (*isConnected)(const platform::Socket&), const ChunkHandler& onChunk) {
  platform::TlsStream& stream = *connection.stream;
  const Client& client = connection.client;
  const std::string id = std::to_string(client.ID);
  try {
    stream.SetWriteTimeout(kWriteTimeout);
    Log::Info("[BLHUB SERVER] Client connected from " + client.WorkSocket->RemoteEndPoint());
    while (stream.IsAuthenticated() && isConnected(*client.WorkSocket)) {
      // Declared first, so that it gives the memory back after the chunk is freed.
      RequestMemory memory(RequestPool(), kOwnRequestBytes);
      std::vector<uint8_t> chunk = Utilities::ReadContent(stream, memory);
      if (chunk.empty()) {
        // Silence: sleep until the peer sends or goes instead of reading empty chunks every
        // 100 ms, which would cost every idle connection a wake-up ten times a second. A
        // session that the peer ended or that broke returns at once, and the loop ends.
        stream.WaitForData();
        continue;
      }
      onChunk(stream, client, chunk, memory);
    }
  } catch (const std::exception& e) {
    // A peer that has gone, a socket that can no longer be queried: this connection ends.
    try {
      Log::Debug("[BLHUB SERVER] Client " + id + " connection failed: " + FullDescription(e));
    } catch (...) {
    }
  } catch (...) {
  }
  try {
    Log::Info("[BLHUB SERVER] Client " + id + " disconnected");
  } catch (...) {
  }
  stream.Close();  // and with it the socket
}

}  // namespace BlazeServer::HubConnection
