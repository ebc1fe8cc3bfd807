// IP address literals.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

class IpAddress {
 public:
  // Parses `text` as an IPv4 literal in dotted-decimal form, else as an IPv6 literal in the
  // standard notation (RFC 4291, an embedded dotted IPv4 tail included). Returns the
  // address's bytes in network order (4 or 16 of them), or nothing for any other text, an
  // embedded NUL included. Thread safe.
  static std::optional<std::vector<uint8_t>> Parse(std::string_view text);
};

}  // namespace platform
