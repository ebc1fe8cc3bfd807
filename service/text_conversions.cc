#include "service/text_conversions.h"

#include <cstdio>
#include <limits>

#include "platform/failure.h"
#include "platform/ip_address.h"

namespace BlazeServer {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The length of the well-formed UTF-8 sequence at `text[at]` and its code point in `cp`, or
// 0 when no well-formed sequence starts there.
size_t DecodeUtf8(std::string_view text, size_t at, uint32_t& cp) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(at);
  size_t length;
  uint32_t minimum;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, cp = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

int32_t ParseInt32(const std::optional<std::string>& text) {
  if (!text) return 0;
  const std::string& s = *text;
  size_t begin = 0, end = s.size();
  while (begin < end && IsSpace(s[begin])) ++begin;
  while (end > begin && IsSpace(s[end - 1])) --end;
  bool negative = false;
  if (begin < end && (s[begin] == '+' || s[begin] == '-')) negative = s[begin++] == '-';
  if (begin == end) throw Failure(kFormatFailure, "Input string was not in a correct format.");
  int64_t value = 0;
  bool overflow = false;
  for (size_t i = begin; i < end; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      throw Failure(kFormatFailure, "Input string was not in a correct format.");
    }
    if (!overflow) {
      value = value * 10 + (s[i] - '0');
      overflow = value > int64_t{std::numeric_limits<int32_t>::max()} + 1;
    }
  }
  if (negative) value = -value;
  if (overflow || value > std::numeric_limits<int32_t>::max() ||
      value < std::numeric_limits<int32_t>::min()) {
    throw Failure("OverflowFailure", "Value was either too large or too small for an Int32.");
  }
  return static_cast<int32_t>(value);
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
