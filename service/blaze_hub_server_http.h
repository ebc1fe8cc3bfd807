// The hub server for BFH clients: HTTP/1.1 over TLS on port 42230. Every non-empty request
// chunk, whatever it holds, is answered with the same serverinstanceinfo document built from
// the BFH settings.
#pragma once

#include <memory>
#include <string>

#include "host/configuration.h"
#include "platform/socket.h"
#include "service/ssl_server.h"

namespace BlazeServer {

class BlazeHubServerHttp {
 public:
  // Written by Init and Start on the main thread before the accept thread starts; only read
  // afterwards.
  static std::unique_ptr<SSLServer> server;
  static std::string bindIp;
  static std::string bindPort;
  static std::string certPath;
  static std::string certPassword;  // from TAVRELO_HTTP_CERT_PASSWORD or TAVRELO_CERT_PASSWORD

  // Sets the fixed settings: 0.0.0.0, port 42230, Data/certs/spring14.pfx.
  static void Init();
  // Makes the listener and starts it: the certificate is loaded and the accept thread
  // started. A certificate failure is thrown to the caller.
  static void Start();
  static bool IsConnected(const platform::Socket& socket);
  // The body of each connection's handler thread.
  static void ThreadClientHandler(SSLServer::RedirectorHandlerStruct argument);

  // The whole answer, as the ASCII bytes that go on the wire. Throws a FormatFailure when
  // BFH_BlazeIP is absent or no IP address literal.
  static std::string BuildAnswer(const BF_TavreloConfiguration& settings);

 private:
  // Where certPassword came from, for Start's failure message. Written by Init.
  static std::string passwordSource_;
};

}  // namespace BlazeServer
