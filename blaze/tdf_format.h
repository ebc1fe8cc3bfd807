// The TDF wire constants shared by the decoder and the encoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace BlazeServer {

inline constexpr size_t kTagSize = 3;  // four 6-bit character codes, most significant first

// Varints: the first byte carries 6 value bits, each following byte 7; bit 7 says "more".
inline constexpr uint8_t kVarintMore = 0x80;
inline constexpr uint8_t kVarintFirstBits = 0x3F;
inline constexpr uint8_t kVarintNextBits = 0x7F;

// Struct values: an optional marker before a member, the member items, an end byte.
inline constexpr uint8_t kStructEnd = 0x00;
inline constexpr uint8_t kStructMarker = 0x02;

// A union whose member byte is this has no member item.
inline constexpr uint16_t kUnionMemberUnset = 0x7F;

inline constexpr size_t kFloatSize = 4;

}  // namespace BlazeServer
