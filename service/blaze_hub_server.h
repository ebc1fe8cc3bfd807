// The hub server for BF3, BF4 and MOHW clients: Blaze packets over TLS on port 42127. Each
// request chunk goes to the Router; a reply is written under the send lock that all of this
// hub's connections share.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "blaze/request_memory.h"
#include "platform/socket.h"
#include "service/client.h"
#include "service/ssl_server.h"

namespace BlazeServer {

class BlazeHubServer {
 public:
  // Written by Init and Start on the main thread before the accept thread starts; only read
  // afterwards.
  static std::unique_ptr<SSLServer> server;
  static std::string bindIp;
  static std::string bindPort;
  static std::string certPath;
  static std::string certPassword;  // from TAVRELO_BLAZE_CERT_PASSWORD or TAVRELO_CERT_PASSWORD
  // Held while reply bytes are handed to the TLS stream of any connection of this hub, never
  // while a peer is waited for; nothing else is done under it and no other lock is taken
  // while it is held.
  static std::mutex candado_envio;

  // Sets the fixed settings: 0.0.0.0, port 42127, Data/certs/certRedirector.pfx.
  static void Init();
  // Makes the listener and starts it; a certificate failure is thrown to the caller.
  static void Start();
  static bool IsConnected(const platform::Socket& socket);
  // The body of each connection's handler thread.
  static void ThreadClientHandler(SSLServer::RedirectorHandlerStruct argument);

  // Routes one request chunk: its first packet goes to the RedirectorComponent when its
  // component is 5; any other component gets the error reply (code 0x4000). `buf` receives
  // the reply packet, or stays empty when there is none. Failures are logged here
  // ("PacketHandlerC error : ...") and give no reply. With `memory`, the request's memory:
  // the packet's copy of its body and the items decoded from it are charged to it, and a
  // body that it refuses fails as one over budget. Thread safe: keeps no state.
  class Router {
   public:
    Router(const Client& client, const std::vector<uint8_t>& buff, std::vector<uint8_t>& buf,
           RequestMemory* memory = nullptr);
  };

 private:
  // Where certPassword came from, for Start's failure message. Written by Init.
  static std::string passwordSource_;
};

}  // namespace BlazeServer
