#include "service/blaze_hub_server.h"

#include <algorithm>
#include <exception>
#include <span>
#include <thread>
#include <utility>

#include "blaze/blaze.h"
#include "blaze/byte_reader.h"
#include "blaze/packet_format.h"
#include "blaze/send_error.h"
#include "host/log.h"
#include "host/utilities.h"
#include "platform/failure.h"
#include "service/hub_connection.h"
#include "service/redirector_component.h"
#include "service/service_limits.h"

namespace BlazeServer {

std::unique_ptr<SSLServer> BlazeHubServer::server;
std::string BlazeHubServer::bindIp;
std::string BlazeHubServer::bindPort;
std::string BlazeHubServer::certPath;
std::string BlazeHubServer::certPassword;
std::string BlazeHubServer::passwordSource_;
std::mutex BlazeHubServer::candado_envio;

namespace {
constexpr uint16_t kRedirector = 5;
constexpr int32_t kNotServed = 0x4000;
}  // namespace

void BlazeHubServer::Init() {
  bindIp = "0.0.0.0";
  bindPort = "42127";
  certPath = Utilities::ProgramPatch() + "Data/certs/certRedirector.pfx";
  auto [password, source] = HubConnection::CertificatePassword("TAVRELO_BLAZE_CERT_PASSWORD");
  certPassword = std::move(password);
  passwordSource_ = std::move(source);
  Log::Debug("[BLHUB SERVER] Loaded config BF3|BF4|MOHW");
}

void BlazeHubServer::Start() {
  server = std::make_unique<SSLServer>("[BLHUB SERVER]", bindIp, bindPort, certPath, certPassword,
                                       platform::SslProtocols::Ssl3 | platform::SslProtocols::Tls,
                                       platform::SslProtocols::None, ThreadClientHandler);
  HubConnection::StartListener(*server, passwordSource_);
}

bool BlazeHubServer::IsConnected(const platform::Socket& socket) {
  return HubConnection::IsConnected(socket);
}

BlazeHubServer::Router::Router(const Client& client, const std::vector<uint8_t>& buff,
                               std::vector<uint8_t>& buf, RequestMemory* memory) {
  buf.clear();
  try {
    // Only the first packet of a chunk is served; whatever follows it is ignored.
    std::span<const uint8_t> bytes = buff;
    // The packet's copy of its body is charged before it is made. A request that cannot have
    // it is read for its header alone: it is routed as usual, and its body fails as one over
    // budget.
    if (memory && !memory->TryCharge(buff.size())) {
      bytes = bytes.first(std::min(bytes.size(), kPacketHeaderSize + kLengthExtensionSize));
    }
    ByteReader reader(bytes);
    Blaze::Packet packet = Blaze::ReadBlazePacket(reader);
    packet.Memory = memory;
    if (static_cast<uint16_t>(packet.ComponentId) == kRedirector) {
      RedirectorComponent(client, packet, buf);
    } else {
      buf = SendError(packet, kNotServed).createPacket();
    }
  } catch (const std::exception& e) {
    buf.clear();
    Log::Error("PacketHandlerC error : " + FullDescription(e));
  }
}

void BlazeHubServer::ThreadClientHandler(SSLServer::RedirectorHandlerStruct argument) {
  HubConnection::Serve(argument, IsConnected,
                       [](platform::TlsStream& stream, const Client& client,
                          const std::vector<uint8_t>& chunk, RequestMemory& memory) {
                         std::vector<uint8_t> reply;
                         Router(client, chunk, reply, &memory);
                         if (reply.empty()) return;
                         // The send lock is held around each hand-over of the reply to TLS; a peer
                         // that takes nothing is waited for outside it, so that it holds up no
                         // other client's reply.
                         stream.Write(reply, candado_envio);
                         stream.Flush();
                         std::this_thread::sleep_for(kReplyPause);
                       });
}

}  // namespace BlazeServer
