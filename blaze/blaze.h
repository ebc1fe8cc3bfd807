// Blaze packets: the 12-byte header (14 with the length extension) and a body of TDF items,
// and the protocol's vocabulary. Stateless; any number of connection threads use it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "blaze/byte_reader.h"
#include "blaze/request_memory.h"
#include "blaze/tdf.h"

namespace BlazeServer {

class Blaze {
 public:
  // One received message. Made only by ReadBlazePacket; replies are built as bytes.
  struct Packet {
    uint16_t Length = 0;       // body length modulo 65,536
    uint16_t ComponentId = 0;  // a Component value; 5 is the redirector
    uint16_t CommandId = 0;
    uint16_t ErrorCode = 0;
    uint16_t MsgType = 0;  // a MessageType value; bit 0x0010 announces extLength
    uint16_t MsgNum = 0;
    uint16_t extLength = 0;  // body length divided by 65,536; 0 when absent
    std::vector<uint8_t> Content;
    // Fewer bytes followed the header than the body length declares: Content is empty and
    // ReadPacketContent refuses the packet.
    bool Incomplete = false;
    // The body bytes that followed the header, up to the declared length.
    size_t Received = 0;
    // What the request that carried the packet may still hold (its chunk and this body are
    // charged to it already): decoding the body draws from it as well as from the body's
    // budget. None: the body's budget alone. A request already refused fails its body as
    // one over budget, before anything is decoded.
    RequestMemory* Memory = nullptr;

    // Length + extLength × 65,536.
    uint32_t BodyLength() const { return Length + (uint32_t{extLength} << 16); }
  };

  // A big-endian 16-bit field; missing bytes count as 0x00, the end of data is no failure.
  static uint16_t ReadUShort(ByteReader& s);

  // The header and, when all of it is there, the body of the packet at the reader's
  // position. The bytes after the body stay unread. An incomplete packet is marked so and
  // carries no body; nothing is ever sized from its declared length.
  static Packet ReadBlazePacket(ByteReader& s);

  // The top-level items of the body, read while more than 4 bytes remain. A null entry
  // stands for an item of a type without a reader. The decoding of the body logs at most
  // kMaxDecoderLinesPerBody lines, and its items take at most kMaxDecodedBytesPerBody bytes
  // besides the list of top-level items (blaze/codec_limits.h); with `p.Memory`, the items
  // and that list are drawn from it too. A failure of any kind while the
  // body is decoded (a std::bad_alloc is of kind "OutOfMemory", platform/failure.h) is
  // rethrown as a Failure of that kind, its message followed by "\n@:" and the position in
  // upper-case hex; an incomplete packet throws "Incomplete packet: the body declares N
  // bytes, M follow."
  static std::vector<std::unique_ptr<Tdf>> ReadPacketContent(const Packet& p);

  // The bytes of a packet: header (byte 8 the high byte of QType, byte 9 the extension
  // flag) and the encoded items. Bodies over 65,535 bytes get the length extension.
  static std::vector<uint8_t> CreatePacket(uint16_t Component, uint16_t Command, uint16_t Error,
                                           uint16_t QType, uint16_t ID,
                                           const std::vector<std::unique_ptr<Tdf>>& Content);

  enum class Component : uint16_t {
    AUTHENTICATION = 1,
    GAMEMANAGER = 4,
    REDIRECTOR = 5,
    SQUAD = 6,
    STATS = 7,
    UTIL = 9,
    CLUBS = 11,
    DESCONOCIDO = 15,
    FRIENDS = 25,
    ACOUNT = 35,
    GAMEREPORTING = 28,
    RSP = 0x0801,
    PACKS = 0x0802,
    INVENTORY = 0x0803,
    USERSESSIONS = 0x7802,
  };

  enum class MessageType : uint16_t {
    CLIENT = 0x0010,  // the length-extension bit
    MESSAGE = 0,
    REPLY = 0x1000,
    NOTIFICATION = 0x2000,
    ERROR_REPLY = 0x3000,
    LARGE_RESPOSNE = 0x1010,  // a reply whose body is longer than 65,535 bytes
  };

  enum class PlayerNetConnectionStatus : uint16_t { DISCONNECTED = 0, CONNECTED = 2, NONE = 3 };

  enum class NetworkAddressMember : uint16_t {
    MEMBER_XBOXCLIENTADDRESS = 0,
    MEMBER_XBOXSERVERADDRESS = 1,
    MEMBER_IPPAIRADDRESS = 2,
    MEMBER_IPADDRESS = 3,
    MEMBER_HOSTNAMEADDRESS = 4,
    MEMBER_UNSET = 0x7F,
  };

  enum class SlotType : uint16_t { PLAYER = 0, SPECTATOR = 2 };

  enum class ExternalRefType : uint16_t {
    BLAZE_EXTERNAL_REF_TYPE_UNKNOWN = 0,
    BLAZE_EXTERNAL_REF_TYPE_XBOX = 1,
    BLAZE_EXTERNAL_REF_TYPE_PS3 = 2,
    BLAZE_EXTERNAL_REF_TYPE_WII = 3,
    BLAZE_EXTERNAL_REF_TYPE_MOBILE = 4,
    BLAZE_EXTERNAL_REF_TYPE_LEGACYPROFILEID = 5,
    BLAZE_EXTERNAL_REF_TYPE_TWITTER = 6,
    BLAZE_EXTERNAL_REF_TYPE_FACEBOOK = 7,
  };

  enum class UpnpStatus : uint16_t { UPNP_UNKNOWN = 0, UPNP_FOUND = 1, UPNP_ENABLED = 2 };

  enum class NatType : uint16_t {
    NAT_TYPE_OPEN = 0,
    NAT_TYPE_MODERATE = 1,
    NAT_TYPE_STRICT_SEQUENTIAL = 2,
    NAT_TYPE_STRICT = 3,
    NAT_TYPE_UNKNOWN = 4,
    NAT_TYPE_NONE = 5,
  };

  enum class TelemetryOpt : uint16_t { TELEMETRY_OPT_OUT = 0, TELEMETRY_OPT_IN = 1 };

  enum class GameEntryType : uint16_t {
    GAME_ENTRY_TYPE_DIRECT = 0,
    GAME_ENTRY_TYPE_MAKE_RESERVATION = 1,
    GAME_ENTRY_TYPE_CLAIM_RESERVATION = 2,
  };

  enum class VoipTopology : uint16_t {
    VOIP_DISABLED = 0,
    VOIP_DEDICATED_SERVER = 1,
    VOIP_PEER_TO_PEER = 2
  };

  enum class GameNetworkTopology : uint16_t {
    CLIENT_SERVER_PEER_HOSTED = 0,
    CLIENT_SERVER_DEDICATED = 1,
    PEER_TO_PEER_FULL_MESH = 130,
    PEER_TO_PEER_PARTIAL_MESH = 131,
    PEER_TO_PEER_DIRTYCAST_FAILOVER = 132,
  };

  enum class DatalessContext : uint16_t {
    CREATE_GAME_SETUP_CONTEXT = 0,
    JOIN_GAME_SETUP_CONTEXT = 1,
    INDIRECT_JOIN_GAME_FROM_QUEUE_SETUP_CONTEXT = 2,
    INDIRECT_JOIN_GAME_FROM_RESERVATION_CONTEXT = 3,
    HOST_INJECTION_SETUP_CONTEXT = 4,
  };

  enum class ClientType : uint16_t {
    CLIENT_TYPE_GAMEPLAY_USER = 0,
    CLIENT_TYPE_HTTP_USER = 1,
    CLIENT_TYPE_DEDICATED_SERVER = 2,
    CLIENT_TYPE_TOOLS = 3,
    CLIENT_TYPE_INVALID = 4,
  };

  enum class GameState : uint16_t {
    NEW_STATE = 0,
    INITIALIZING = 1,
    VIRTUAL = 2,
    PRE_GAME = 130,
    IN_GAME = 131,
    POST_GAME = 4,
    MIGRATING = 5,
    DESTRUCTING = 6,
    RESETABLE = 7,
    REPLAY_SETUP = 8,
  };

  enum class PlayerState : uint16_t {
    RESERVED = 0,
    ACTIVE_CONNECTING = 2,
    ACTIVE_MIGRATING = 3,
    ACTIVE_CONNECTED = 4,
    ACTIVE_KICK_PENDING = 5,
  };

  enum class PresenceMode : uint16_t {
    PRESENCE_MODE_NONE = 0,
    PRESENCE_MODE_STANDARD = 1,
    PRESENCE_MODE_PRIVATE = 2,
  };

  enum class PlayerRemovedReason : uint16_t {
    PLAYER_JOIN_TIMEOUT = 0,
    PLAYER_CONN_LOST = 1,
    BLAZESERVER_CONN_LOST = 2,
    MIGRATION_FAILED = 3,
    GAME_DESTROYED = 4,
    GAME_ENDED = 5,
    PLAYER_LEFT = 6,
    GROUP_LEFT = 7,
    PLAYER_KICKED = 8,
    PLAYER_KICKED_WITH_BAN = 9,
    PLAYER_JOIN_FROM_QUEUE_FAILED = 10,
    PLAYER_RESERVATION_TIMEOUT = 11,
    HOST_EJECTED = 12,
  };

  enum class GameReportPlayerFinishedStatus : uint16_t {
    GAMEREPORT_FINISHED_STATUS_DEFAULT = 0,
    GAMEREPORT_FINISHED_STATUS_FINISHED = 1,
    GAMEREPORT_FINISHED_STATUS_DNF = 2,
  };

  enum class ErrorCodes : uint16_t {
    GAMEMANAGER_ERR_INVALID_GAME_ID = 0x2004,
    USER_ERR_KEY_NOT_FOUND = 6,
    USER_ERR_USER_NOT_FOUND = 1,
    USER_ERR_SESSION_NOT_FOUND = 2,
    USER_ERR_DUPLICATE_SESSSION = 3,
    USER_ERR_NO_EXTENDED_DATA = 4,
    USER_ERR_MAX_DATA_REACHED = 5,
    USER_ERR_INVALID_SESSION_INSTANCE = 7,
    USER_ERR_INVALID_PARAM = 8,
    USER_ERR_MINIMUM_CHARACTERS = 9,
    ACCESS_GROUP_ERR_INVALID_GROUP = 10,
    ACCESS_GROUP_ERR_DEFAULT_GROUP = 11,
    ACCESS_GROUP_ERR_NOT_CURRENT_GROUP = 12,
    ACCESS_GROUP_ERR_CURRENT_GROUP = 13,
    ACCESS_GROUP_ERR_NO_GROUP_FOUND = 14,
    GEOIP_INCOMPLETE_PARAMETERS = 15,
    GEOIP_UNABLE_TO_RESOLVE = 16,
    ENTITY_TYPE_NOT_FOUND = 17,
    ENTITY_NOT_FOUND = 18,
    NOT_SUPPORTED = 19,
    USER_ERR_EXISTS = 20,
    USER_ERR_RESUMABLE_SESSION_CONNECTION_INVALID = 21,
    USER_ERR_RESUMABLE_SESSION_NOT_FOUND = 22,
    GEOIP_ERR_USER_OUTPUT = 23,
    UTIL_CONFIG_NOT_FOUND = 100,
    UTIL_PSS_NO_SERVERS_AVAILABLE = 145,
    UTIL_TELEMETRY_NO_SERVERS_AVAILABLE = 150,
    UTIL_TELEMETRY_OUT_OF_MEMORY = 151,
    UTIL_TELEMETRY_KEY_TOO_LONG = 152,
    UTIL_TELEMETRY_INVALID_MAC_ADDRESS = 153,
    UTIL_TICKER_NO_SERVERS_AVAILABLE = 155,
    UTIL_TICKER_KEY_TOO_LONG = 156,
    UTIL_USS_USER_NO_EXTENDED_DATA = 250,
    UTIL_USS_RECORD_NOT_FOUND = 200,
    UTIL_USS_TOO_MANY_KEYS = 201,
    UTIL_USS_DB_ERROR = 202,
    SYSTEM = 0x4001,
    COMPONENT_NOT_FOUND = 0x4002,
    COMMAND_NOT_FOUND = 0x4003,
    AUTHENTICATION_REQUIRED = 0x4004,
    TIMEOUT = 0x4005,
    DISCONNECTED = 0x4006,
    DUPLICATE_LOGIN = 0x4007,
    AUTHORIZATION_REQUIRED = 0x4008,
    CANCELED = 0x4009,
    CUSTOM_REQUEST_HOOK_FAILED = 0x400A,
    CUSTOM_RESPONSE_HOOK_FAILED = 0x400B,
    STRING_TOO_LONG = 0x400C,
    INVALID_ENUM_VALUE = 0x400D,
    DB_SYSTEM = 0x4065,
    DB_NOT_CONNECTED = 0x4066,
    DB_NOT_SUPPORTED = 0x4067,
    DB_NO_CONNECTION_AVAILABLE = 0x4068,
    DB_DUP_ENTRY = 0x4069,
    DB_NO_SUCH_TABLE = 0x406A,
    DB_DISCONNECTED = 0x406B,
    DB_TIMEOUT = 0x406C,
    DB_INIT_FAILIED = 0x406D,
    DB_TRANSACTION_NOT_COMPLETE = 0x406E,
    DB_LOCK_DEADLOCK = 0x406F,
    DB_DROP_PARTITION_NON_EXISTENT = 0x4070,
    DB_SAME_NAME_PARITION = 0x4071,
    SERVER_BUSY = 0x4072,
    GUEST_SESSION_NOT_ALLOWED = 0x4073,
  };
};

}  // namespace BlazeServer
