// The TLS listener that each hub server owns: loads the hub's certificate, listens on one TCP
// port and, on its accept thread, accepts connections one at a time, runs the TLS handshake
// (a second attempt with the second protocol set when the first fails) and hands every
// authenticated connection to a new, detached thread that runs the hub's handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/listener.h"
#include "platform/tls_context.h"
#include "platform/tls_stream.h"
#include "service/client.h"

namespace BlazeServer {

class SSLServer {
 public:
  // What a handler thread receives. The handler owns both from then on and closes the
  // stream (and with it the connection) when it ends.
  struct RedirectorHandlerStruct {
    std::unique_ptr<platform::TlsStream> stream;
    Client client;
  };
  // Runs on the connection's own thread; must let no exception escape.
  using ClientHandler = std::function<void(RedirectorHandlerStruct)>;

  // Stores the settings; reads no file and opens no socket.
  SSLServer(std::string description, std::string _bindIP, std::string _bindPort,
            std::string _certPath, std::string _certPassword,
            platform::SslProtocols _sslProtocolDef, platform::SslProtocols _sslProtocolAlt,
            ClientHandler clienthandler);
  // Stops the listener and waits for the accept thread. Connections already handed over
  // go on.
  ~SSLServer();
  SSLServer(const SSLServer&) = delete;
  SSLServer& operator=(const SSLServer&) = delete;

  // Loads the certificate and makes both TLS contexts, then starts the accept thread and
  // returns without waiting. A certificate failure is thrown before any thread is made.
  // Called once.
  void Start();
  // Stops the listener for good (connections already handed over are not touched) and sets
  // the exit flag. Thread safe.
  void Stop();
  // The exit flag. Thread safe.
  bool isExit();
  // The body of the accept thread.
  void ServerLoop();

  std::string bindIp;  // shown in the listening line only: the listener takes every address
  std::string bindPort;
  std::string certPath;
  std::string certPassword;
  platform::SslProtocols sslProtocolDef;
  platform::SslProtocols sslProtocolAlt;
  ClientHandler handler;
  std::string name;
  bool _isExit = false;  // guarded by _sync
  std::mutex _sync;
  std::shared_ptr<const platform::TlsCertificate> cert;
  std::thread tServer;
  std::unique_ptr<platform::Listener> ServerListener;  // guarded by _sync

 private:
  // Both handshake attempts; false, with the connection closed, when both fail.
  bool Authenticate(platform::TlsStream& stream);
  void Serve(int32_t id, std::unique_ptr<platform::TlsStream> stream);

  std::unique_ptr<platform::TlsContext> contextDef_;
  std::unique_ptr<platform::TlsContext> contextAlt_;
};

}  // namespace BlazeServer
