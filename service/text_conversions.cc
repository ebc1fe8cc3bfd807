#include "service/text_conversions.h"

#include <cstdio>
#include <limits>

#include "blaze/text_scan.h"
#include "platform/failure.h"
#include "platform/ip_address.h"

namespace BlazeServer {

int32_t ParseInt32(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::optional<DecimalText> number = ParseDecimal(*text);
  if (!number) throw Failure(kFormatFailure, "Input string was not in a correct format.");
  uint64_t limit = uint64_t{std::numeric_limits<int32_t>::max()} + (number->negative ? 1 : 0);
  if (number->overflow || number->magnitude > limit) {
    throw Failure("OverflowFailure", "Value was either too large or too small for an Int32.");
  }
  auto value = static_cast<int64_t>(number->magnitude);
  return static_cast<int32_t>(number->negative ? -value : value);
}

uint32_t AddressInteger(const std::optional<std::string>& text) {
  if (!text) throw Failure(kFormatFailure, "No IP address was given.");
  std::optional<std::vector<uint8_t>> bytes = platform::IpAddress::Parse(*text);
  if (!bytes) throw Failure(kFormatFailure, "An invalid IP address was specified.");
  const std::vector<uint8_t>& b = *bytes;
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

std::string EscapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    size_t length = DecodeUtf8(text, i, cp);
    if (length == 0) {
      out.push_back(text[i++]);
      continue;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(cp));
      out.append(escaped);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::string ToAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    size_t length = DecodeUtf8(text, i, cp);
    if (length == 0) length = 1, cp = 0x80;
    out.push_back(cp < 0x80 ? static_cast<char>(cp) : '?');
    i += length;
  }
  return out;
}

}  // namespace BlazeServer
