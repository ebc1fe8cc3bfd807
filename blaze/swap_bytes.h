// Byte-order helpers shared by the codec.
#pragma once

#include <cstdint>

namespace BlazeServer::Utilities {

// The word with its four bytes in reverse order: 0x11223344 becomes 0x44332211.
constexpr uint32_t SwapBytes(uint32_t word) {
  return (word >> 24) | ((word >> 8) & 0x0000FF00u) | ((word << 8) & 0x00FF0000u) | (word << 24);
}

}  // namespace BlazeServer::Utilities
