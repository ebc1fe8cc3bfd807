/*
 * Answers redirector packets: command 1 goes to GetServerInstanceCommand::Handle, and any other
 * command gets an error reply with code 0x4000. Handle decodes the body and takes the first
 * top-level CLNT string as the client type. It looks that type up in a table of member pointers
 * into the loaded configuration. It then builds a reply of an ADDR union holding a VALU struct
 * (HOST, IP, PORT), followed by SECU and XDNS. Any exception inside Handle is logged and yields an
 * empty buffer.
 */
#include "service/redirector_component.h"

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "blaze/send_error.h"
#include "blaze/tdf.h"
#include "host/configuration.h"
#include "host/log.h"
#include "platform/failure.h"
#include "service/text_conversions.h"

namespace BlazeServer {

namespace {
constexpr uint16_t kGetServerInstance = 1;
constexpr int32_t kNotServed = 0x4000;
}  // namespace

RedirectorComponent::RedirectorComponent(const Client& client, const Blaze::Packet& packet,
                                         std::vector<uint8_t>& buf) {
  // Only the command id decides: the request's error code and message type are not looked at, so a
  // request with error 7 and type 0x2000 is still served.
  if (packet.CommandId == kGetServerInstance) {
    Log::Info("[RDTOR CPNENT] GetServerInstance");
    buf = BF_Tavrelo::RedirectorComponent::GetServerInstanceCommand::Handle(client, packet);
  } else {
    buf = SendError(packet, kNotServed).createPacket();
  }
}

}  // namespace BlazeServer

namespace BF_Tavrelo::RedirectorComponent {
namespace {

using BlazeServer::BF_TavreloConfiguration;
using BlazeServer::Failure;
using BlazeServer::Log;
using BlazeServer::Tdf;

// One row of the client-type table: the fields of the configuration that a client type
// selects.
struct ClientTypeRow {
  const char* clientType;
  // Member pointers into the one shared configuration record: the row picks which game's address,
  // port and secure fields the reply reads.
  std::optional<std::string> BF_TavreloConfiguration::*address;
  std::optional<std::string> BF_TavreloConfiguration::*port;
  uint64_t BF_TavreloConfiguration::*secure;
};

using C = BF_TavreloConfiguration;
// Matched exactly and case-sensitively, and the first matching row wins; venice and bf3 names
// share one game's fields. An unlisted type, such as 'Warsaw Client', one with a trailing space or
// an empty text, keeps the defaults.
constexpr std::array<ClientTypeRow, 8> kClientTypes = {{
    {"warsaw client", &C::BF4_BlazeIP, &C::BF4_BlazeClientPort, &C::BF4_BlazeSecure},
    {"warsaw server", &C::BF4_BlazeIP, &C::BF4_BlazeServerPort, &C::BF4_BlazeSecure},
    {"venice client", &C::BF3_BlazeIP, &C::BF3_BlazeClientPort, &C::BF3_BlazeSecure},
    {"bf3 client", &C::BF3_BlazeIP, &C::BF3_BlazeClientPort, &C::BF3_BlazeSecure},
    {"venice server", &C::BF3_BlazeIP, &C::BF3_BlazeServerPort, &C::BF3_BlazeSecure},
    {"bf3 server", &C::BF3_BlazeIP, &C::BF3_BlazeServerPort, &C::BF3_BlazeSecure},
    {"mohw client", &C::MOHW_BlazeIP, &C::MOHW_BlazeClientPort, &C::MOHW_BlazeSecure},
    {"mohw server", &C::MOHW_BlazeIP, &C::MOHW_BlazeServerPort, &C::MOHW_BlazeSecure},
}};

constexpr uint16_t kRedirector = 5;
constexpr uint16_t kGetServerInstance = 1;
constexpr uint16_t kReply = 0x1000;

// The client's type: the text of the first top-level item labelled CLNT.
const std::string& ClientTypeOf(const std::vector<std::unique_ptr<Tdf>>& items) {
  for (const std::unique_ptr<Tdf>& item : items) {
    // A null item makes the whole search fail here, even when a CLNT item follows it.
    if (!item) {
      throw Failure("NullReference",
                    "An item of an unreadable type comes before the client type (CLNT).");
    }
    if (item->label != "CLNT") continue;
    // Only top-level items are searched, so a CLNT nested in a struct is never found; the first
    // CLNT decides, and one that is not a string fails instead of a later one being tried.
    if (auto* text = dynamic_cast<const BlazeServer::TdfString*>(item.get())) return text->value;
    throw Failure("InvalidCast", "The client type (CLNT) is no string.");
  }
  throw Failure("InvalidOperation", "The request carries no client type (CLNT).");
}

}  // namespace

std::vector<uint8_t> GetServerInstanceCommand::Handle(const BlazeServer::Client&,
                                                      const BlazeServer::Blaze::Packet& packet) {
  try {
    std::vector<std::unique_ptr<Tdf>> request = BlazeServer::Blaze::ReadPacketContent(packet);
    const std::string& clientType = ClientTypeOf(request);
    Log::Info("[GSERI COMMND] Type of client connected: " + BlazeServer::QuotedForLog(clientType));

    if (!BlazeServer::Configuration::BF_TavreloConfiguration) {
      throw Failure(BlazeServer::kGeneralFailure, "The configuration is not loaded.");
    }
    const BF_TavreloConfiguration& settings = *BlazeServer::Configuration::BF_TavreloConfiguration;
    std::optional<std::string> address = "127.0.0.1";
    int32_t port = 42129;
    uint64_t secure = 0;
    for (const ClientTypeRow& row : kClientTypes) {
      if (clientType != row.clientType) continue;
      address = settings.*row.address;
      // An absent port gives 0, and unreadable text throws before the redirect line is logged;
      // there is no range check, so '70000' is sent as 70000 and '-1' as -1.
      port = BlazeServer::ParseInt32(settings.*row.port);
      secure = settings.*row.secure;
      break;
    }
    Log::Info("[GSERI COMMND] Redireccionando conexion a: '" + address.value_or("") + ":" +
              std::to_string(port) + "'");
    const uint32_t ip = BlazeServer::AddressInteger(address);

    std::vector<std::unique_ptr<Tdf>> valu;
    valu.push_back(std::make_unique<BlazeServer::TdfString>("HOST", *address));
    // The explicit length keeps the label's two zero bytes; the literal alone would end at the
    // first of them.
    valu.push_back(std::make_unique<BlazeServer::TdfInteger>(std::string("IP\0\0", 4), ip));
    // A negative port travels as its 64-bit two's complement.
    valu.push_back(std::make_unique<BlazeServer::TdfInteger>(
        "PORT", static_cast<uint64_t>(static_cast<int64_t>(port))));
    std::vector<std::unique_ptr<Tdf>> reply;
    reply.push_back(std::make_unique<BlazeServer::TdfUnion>(
        "ADDR",
        static_cast<uint16_t>(BlazeServer::Blaze::NetworkAddressMember::MEMBER_XBOXCLIENTADDRESS),
        std::make_unique<BlazeServer::TdfStruct>("VALU", std::move(valu))));
    reply.push_back(std::make_unique<BlazeServer::TdfInteger>("SECU", secure));
    reply.push_back(std::make_unique<BlazeServer::TdfInteger>("XDNS", 0));
    return BlazeServer::Blaze::CreatePacket(kRedirector, kGetServerInstance, 0, kReply,
                                            packet.MsgNum, reply);
  } catch (const std::exception& e) {
    // Decoding, lookup, configuration and conversion failures all end here; the empty vector is
    // the no-reply result.
    Log::Error(std::string("[GSERI COMMND] ") + e.what());
    return {};
  }
}

}  // namespace BF_Tavrelo::RedirectorComponent
