#include "service/text_conversions.h"

#include <limits>

#include "blaze/text_scan.h"
#include "platform/failure.h"
#include "platform/ip_address.h"
#include "service/service_limits.h"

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

namespace {

bool IsControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// "\xNN": how a control character shows in the log.
constexpr size_t kEscapeCharacters = 4;

// One character as the log shows it: its bytes, or the escape of a control character.
void AppendShown(std::string_view bytes, uint32_t cp, bool escaped, std::string& out) {
  if (!escaped) {
    out.append(bytes);
    return;
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out.push_back(kDigits[cp >> 4]);
  out.push_back(kDigits[cp & 0xF]);
}

// Calls `emit(bytes, cp, escaped)` for each character of `text`, in order: a UTF-8 sequence,
// or a single byte that is no UTF-8 (`escaped` false for it); `escaped` is true for a control
// character, which the log shows as an escape.
template <typename Emit>
void ForEachCharacter(std::string_view text, Emit emit) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    size_t length = DecodeUtf8(text, i, cp);
    bool escaped = length != 0 && IsControl(cp);
    if (length == 0) length = 1;
    emit(text.substr(i, length), cp, escaped);
    i += length;
  }
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachCharacter(text, [&](std::string_view bytes, uint32_t cp, bool escaped) {
    AppendShown(bytes, cp, escaped, out);
  });
  return out;
}

namespace {

// `text` escaped and bounded between two `quote`s, then the count of what was left out.
std::string ShownForLog(std::string_view text, std::string_view quote) {
  std::string out(quote);
  size_t shown = 0;
  size_t omitted = 0;
  ForEachCharacter(text, [&](std::string_view bytes, uint32_t cp, bool escaped) {
    const size_t width = escaped ? kEscapeCharacters : 1;
    // Once one character is left out, so is everything after it.
    if (omitted != 0 || shown + width > kMaxLoggedTextCharacters) {
      omitted += width;
      return;
    }
    shown += width;
    AppendShown(bytes, cp, escaped, out);
  });
  out += quote;
  if (omitted != 0) {
    out += "... (" + std::to_string(omitted) +
           (omitted == 1 ? " more character)" : " more characters)");
  }
  return out;
}

}  // namespace

std::string QuotedForLog(std::string_view text) { return ShownForLog(text, "'"); }

std::string BoundedForLog(std::string_view text) { return ShownForLog(text, ""); }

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
