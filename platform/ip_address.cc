/*
 * Turns an address literal into its network-order bytes, trying inet_pton for IPv4 first and then
 * for IPv6.
 */
#include "platform/ip_address.h"

#include <arpa/inet.h>

#include <string>

namespace platform {

std::optional<std::vector<uint8_t>> IpAddress::Parse(std::string_view text) {
  // inet_pton reads a NUL-terminated copy, so an embedded NUL would cut the text short; such text
  // is refused first.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string terminated(text);
  uint8_t bytes[16];
  if (::inet_pton(AF_INET, terminated.c_str(), bytes) == 1) {
    return std::vector<uint8_t>(bytes, bytes + 4);
  }
  if (::inet_pton(AF_INET6, terminated.c_str(), bytes) == 1) {
    return std::vector<uint8_t>(bytes, bytes + 16);
  }
  return std::nullopt;
}

}  // namespace platform
