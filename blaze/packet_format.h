// The Blaze packet header, shared by the packet reader and the packet builder. Every field
// is a 16-bit big-endian number.
#pragma once

#include <cstddef>
#include <cstdint>

namespace BlazeServer {

// Length, component, command, error code, message type, message number.
inline constexpr size_t kPacketHeaderSize = 2 + 2 + 2 + 2 + 2 + 2;
// The body length divided by 65,536, present when the message type has kLengthExtensionFlag.
inline constexpr size_t kLengthExtensionSize = 2;

inline constexpr uint16_t kLengthExtensionFlag = 0x0010;
inline constexpr uint32_t kMaxShortBodyLength = 0xFFFF;
inline constexpr uint64_t kMaxBodyLength = 0xFFFFFFFF;

}  // namespace BlazeServer
