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

// "\xNN": how an escaped character shows in the log.
constexpr size_t kEscapeCharacters = 4;

// The longest UTF-8 sequence.
constexpr size_t kMaxUtf8Bytes = 4;

// One character as the log shows it: its bytes, or the escape of `code` (at most 0xFF).
void AppendShown(std::string_view bytes, uint32_t code, bool escaped, std::string& out) {
  if (!escaped) {
    out.append(bytes);
    return;
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out.push_back(kDigits[code >> 4]);
  out.push_back(kDigits[code & 0xF]);
}

// Calls `emit(bytes, code, escaped)` for each character of `text`, in order: a UTF-8 sequence
// (`code` its code point), or a single byte that is no UTF-8 (`code` the byte); `escaped` is
// true for one that the log shows as "\xNN" of `code`, as `escaping` says. With `more` (the
// text goes on after `text`), stops before the last bytes where they may begin a sequence that
// what follows ends. Returns the bytes walked.
template <typename Emit>
size_t ForEachCharacter(std::string_view text, LogEscaping escaping, bool more, Emit emit) {
  size_t i = 0;
  while (i < text.size()) {
    uint32_t code = 0;
    size_t length = DecodeUtf8(text, i, code);
    bool escaped;
    if (length != 0) {
      escaped = IsControl(code) && !(code == '\t' && escaping.tabAsTyped);
    } else {
      // Fewer bytes than a sequence may take: what follows may make them one.
      if (more && text.size() - i < kMaxUtf8Bytes) break;
      length = 1;
      code = static_cast<uint8_t>(text[i]);
      escaped = escaping.invalidBytesEscaped;
    }
    emit(text.substr(i, length), code, escaped);
    i += length;
  }
  return i;
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachCharacter(text, kPeerTextEscaping, false,
                   [&](std::string_view bytes, uint32_t code, bool escaped) {
                     AppendShown(bytes, code, escaped, out);
                   });
  return out;
}

size_t BoundedLogText::Walk(std::string_view text, bool more) {
  return ForEachCharacter(
      text, escaping_, more, [&](std::string_view bytes, uint32_t code, bool escaped) {
        const size_t width = escaped ? kEscapeCharacters : 1;
        // Once one character is left out, so is everything after it.
        if (leftOut_ != 0 || keptCharacters_ + width > kMaxLoggedTextCharacters) {
          leftOut_ += width;
          return;
        }
        keptCharacters_ += width;
        AppendShown(bytes, code, escaped, kept_);
      });
}

void BoundedLogText::Append(std::string_view piece) {
  if (!carry_.empty()) {
    // The carried bytes with as many of the piece as a sequence that they begin may need.
    std::string head = std::move(carry_);
    const size_t carried = head.size();
    head.append(piece.substr(0, kMaxUtf8Bytes - 1));
    const size_t walked = Walk(head, true);
    if (walked < carried) {
      // Still the start of a sequence: the piece was too short to end it, and is all in head.
      carry_ = head.substr(walked);
      return;
    }
    piece.remove_prefix(walked - carried);
  }
  carry_.assign(piece.substr(Walk(piece, true)));
}

std::string BoundedLogText::Finish() {
  Walk(carry_, false);
  carry_.clear();
  return std::move(kept_);
}

std::string BoundedLogText::LeftOutMark() const {
  if (leftOut_ == 0) return "";
  return "... (" + std::to_string(leftOut_) +
         (leftOut_ == 1 ? " more character)" : " more characters)");
}

std::string QuotedForLog(std::string_view text) {
  BoundedLogText bounded(kPeerTextEscaping);
  bounded.Append(text);
  std::string out = "'";
  out += bounded.Finish();
  out += "'";
  out += bounded.LeftOutMark();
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
