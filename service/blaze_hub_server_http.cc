/*
 * Serves BFH clients over TLS. Init fixes the address, port, certificate path and password; Start
 * makes the SSLServer and starts it through HubConnection. Each connection's handler thread then
 * runs HubConnection::Serve, whose handler answers every non-empty chunk with the document that
 * BuildAnswer makes from the configuration, reading it afresh for each chunk. When the answer
 * cannot be built, the chunk gets no reply and the connection goes on.
 */
#include "service/blaze_hub_server_http.h"

#include <exception>
#include <utility>

#include "host/log.h"
#include "host/utilities.h"
#include "platform/failure.h"
#include "service/hub_connection.h"
#include "service/text_conversions.h"

namespace BlazeServer {

std::unique_ptr<SSLServer> BlazeHubServerHttp::server;
std::string BlazeHubServerHttp::bindIp;
std::string BlazeHubServerHttp::bindPort;
std::string BlazeHubServerHttp::certPath;
std::string BlazeHubServerHttp::certPassword;
std::string BlazeHubServerHttp::passwordSource_;

void BlazeHubServerHttp::Init() {
  bindIp = "0.0.0.0";
  bindPort = "42230";
  certPath = Utilities::ProgramPatch() + "Data/certs/spring14.pfx";
  auto [password, source] = HubConnection::CertificatePassword("TAVRELO_HTTP_CERT_PASSWORD");
  certPassword = std::move(password);
  passwordSource_ = std::move(source);
  Log::Debug("[BLHUB SERVER] Loaded config BFH");
}

void BlazeHubServerHttp::Start() {
  // The protocol sets are the reverse of the Blaze hub's: None in the first protocol argument and
  // Ssl3 | Tls in the second.
  server = std::make_unique<SSLServer>(
      "[BLHUB SERVER]", bindIp, bindPort, certPath, certPassword, platform::SslProtocols::None,
      platform::SslProtocols::Ssl3 | platform::SslProtocols::Tls, ThreadClientHandler);
  // When the password does not open the certificate, the failure is rethrown with passwordSource_
  // appended, naming the variable that was read.
  HubConnection::StartListener(*server, passwordSource_);
}

bool BlazeHubServerHttp::IsConnected(const platform::Socket& socket) {
  return HubConnection::IsConnected(socket);
}

std::string BlazeHubServerHttp::BuildAnswer(const BF_TavreloConfiguration& settings) {
  // The address comes first: without it there is no answer at all.
  const uint32_t address = AddressInteger(settings.BFH_BlazeIP);
  std::string body;
  body += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  body += "<serverinstanceinfo>\n";
  body += "    <address member=\"0\">\n";
  body += "        <valu>\n";
  body += "            <hostname>" + settings.BFH_BlazeIP.value_or("") + "</hostname>\n";
  body += "            <ip>" + std::to_string(address) + "</ip>\n";
  // An absent server port gives an empty port element, not a failure.
  body += "            <port>" + settings.BFH_BlazeServerPort.value_or("") + "</port>\n";
  body += "        </valu>\n";
  body += "    </address>\n";
  body += "    <secure>" + std::to_string(settings.BFH_BlazeSecure) + "</secure>\n";
  body += "    <trialservicename></trialservicename>\n";
  body += "    <defaultdnsaddress>0</defaultdnsaddress>\n";
  body += "</serverinstanceinfo>\n";
  // Content-Length counts the bytes on the wire, so the body is made ASCII first.
  body = ToAscii(body);
  std::string answer;
  answer += "HTTP/1.1 200 OK\r\n";
  answer += "X-BLAZE-COMPONENT: redirector\r\n";
  answer += "X-BLAZE-COMMAND: getServerInstance\r\n";
  answer += "Content-Encoding: \r\n";
  answer += "X-BLAZE-SEQNO: 0\r\n";
  answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  answer += "Content-Type: application/xml\r\n";
  answer += "\r\n";
  return answer + body;
}

void BlazeHubServerHttp::ThreadClientHandler(SSLServer::RedirectorHandlerStruct argument) {
  HubConnection::Serve(
      argument, IsConnected,
      [](platform::TlsStream& stream, const Client&, const std::vector<uint8_t>&, RequestMemory&) {
        std::string answer;
        try {
          // A configuration that is not loaded yet goes to the same catch as a bad address: this
          // chunk gets no answer, and the connection stays open.
          if (!Configuration::BF_TavreloConfiguration) {
            throw Failure(kGeneralFailure, "The configuration is not loaded.");
          }
          answer = BuildAnswer(*Configuration::BF_TavreloConfiguration);
        } catch (const std::exception& e) {
          // A BFH_BlazeIP that is no address: this chunk gets no answer, the connection stays.
          Log::Error(std::string("[BLHUB SERVER] No answer for BFH: ") + e.what());
          return;
        }
        // A failed or timed-out Write throws out of the handler, which ends this connection in
        // Serve. Unlike the Blaze hub, this write takes no send lock and no pause follows it.
        stream.Write({reinterpret_cast<const uint8_t*>(answer.data()), answer.size()});
        stream.Flush();
      });
}

}  // namespace BlazeServer
