#include "service/ssl_server.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "host/log.h"
#include "platform/failure.h"
#include "service/service_limits.h"
#include "service/text_conversions.h"

namespace BlazeServer {
namespace {

// One handshake attempt: true when it succeeds. A failure of any kind is only a failed
// attempt, which the caller logs.
bool TryHandshake(platform::TlsStream& stream, const platform::TlsContext& context,
                  std::chrono::milliseconds timeout) {
  try {
    stream.AuthenticateAsServer(context, timeout, kHandshakeFirstByteTimeout);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

SSLServer::SSLServer(std::string description, std::string _bindIP, std::string _bindPort,
                     std::string _certPath, std::string _certPassword,
                     platform::SslProtocols _sslProtocolDef, platform::SslProtocols _sslProtocolAlt,
                     ClientHandler clienthandler)
    : bindIp(std::move(_bindIP)),
      bindPort(std::move(_bindPort)),
      certPath(std::move(_certPath)),
      certPassword(std::move(_certPassword)),
      sslProtocolDef(_sslProtocolDef),
      sslProtocolAlt(_sslProtocolAlt),
      handler(std::move(clienthandler)),
      name(std::move(description)) {}

SSLServer::~SSLServer() {
  Stop();
  if (tServer.joinable()) tServer.join();
}

void SSLServer::Start() {
  cert = platform::TlsCertificate::LoadPkcs12(certPath, certPassword);
  contextDef_ = std::make_unique<platform::TlsContext>(*cert, sslProtocolDef);
  contextAlt_ = std::make_unique<platform::TlsContext>(*cert, sslProtocolAlt);
  tServer = std::thread([this] { ServerLoop(); });
}

void SSLServer::Stop() {
  std::lock_guard<std::mutex> lock(_sync);
  if (ServerListener) ServerListener->Shutdown();
  _isExit = true;
}

bool SSLServer::isExit() {
  std::lock_guard<std::mutex> lock(_sync);
  return _isExit;
}

bool SSLServer::Authenticate(platform::TlsStream& stream) {
  if (TryHandshake(stream, *contextDef_, kFirstHandshakeTimeout)) return true;
  Log::Debug(name +
             " ERROR al autenticar al cliente en el servidor!, probando protocolo aternativo");
  if (TryHandshake(stream, *contextAlt_, kSecondHandshakeTimeout)) return true;
  Log::Debug(name + " ERROR al autenticar al cliente en el servidor con el protocolo aternativo");
  stream.Close();
  return false;
}

void SSLServer::Serve(int32_t id, std::unique_ptr<platform::TlsStream> stream) {
  // The record looks at the socket that the stream owns; both go to the handler together.
  Client client(id, &stream->Connection());
  RedirectorHandlerStruct argument{std::move(stream), client};
  try {
    std::thread(handler, std::move(argument)).detach();
  } catch (const std::system_error& e) {
    // The system has no thread to spare for now. This connection is closed with its
    // argument; the listener goes on, since the shortage passes as connections end.
    Log::Error(name + " Could not start a client thread: " + FullDescription(e));
  }
}

void SSLServer::ServerLoop() {
  try {
    int32_t port = ParseInt32(bindPort);
    if (port < 0 || port > 65535) {
      throw Failure("ArgumentOutOfRange",
                    "Specified argument was out of the range of valid values. (Parameter 'port')");
    }
    {
      auto listener = std::make_unique<platform::Listener>(port);
      std::lock_guard<std::mutex> lock(_sync);
      if (_isExit) return;
      ServerListener = std::move(listener);
    }
    Log::Info(name + " Started listening on " + bindIp + ":" + bindPort);
    int32_t nextId = 1;
    while (!isExit()) {
      std::unique_ptr<platform::Socket> socket = ServerListener->Accept();
      Log::Debug(name + " New client connected...");
      auto stream = std::make_unique<platform::TlsStream>(std::move(socket));
      Log::Debug(name + " got sslstream...");
      if (!Authenticate(*stream)) continue;
      Log::Debug(name + " client authenticated...");
      int32_t id = nextId;
      // The id is 32-bit: after 2^31 - 1 connections it wraps instead of overflowing.
      nextId = static_cast<int32_t>(static_cast<uint32_t>(nextId) + 1);
      Serve(id, std::move(stream));
    }
  } catch (const std::exception& e) {
    // A Stop from outside makes the waiting accept fail; that is no crash.
    if (isExit()) return;
    Log::Error(name + " Server Crashed: " + FullDescription(e));
    Stop();
  }
}

}  // namespace BlazeServer
