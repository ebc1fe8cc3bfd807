/*
 * Converts a text file's bytes to UTF-8. DecodeTextFile picks the encoding from the leading
 * byte-order mark, cuts the mark off and passes the rest to FromUtf16 or FromUtf32. Those read
 * fixed-width units through Unit in the chosen byte order and emit each code point through
 * AppendUtf8. A bad length, an unpaired surrogate or an out-of-range code point stops decoding
 * with a FormatFailure thrown by Invalid.
 */
#include "host/text_encoding.h"

#include <cstdint>

#include "platform/failure.h"

namespace BlazeServer {
namespace {

enum class Order { Little, Big };

[[noreturn]] void Invalid(const std::string& what) {
  throw Failure(kFormatFailure, "The configuration file is not valid " + what + ".");
}

// Surrogates are rejected here as well, so a lone low surrogate coming from UTF-16 fails; for
// example U+00E9 gives 0xC3 0xA9.
void AppendUtf8(std::string& out, uint32_t cp, const char* encoding) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) Invalid(encoding);
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Builds the value big-endian first from `width` bytes at `at`, taking them in reverse for Little;
// for example the little-endian bytes 0x34 0x12 give 0x1234.
uint32_t Unit(std::string_view bytes, size_t at, size_t width, Order order) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    size_t index = order == Order::Big ? at + i : at + width - 1 - i;
    value = (value << 8) | static_cast<uint8_t>(bytes[index]);
  }
  return value;
}

std::string FromUtf16(std::string_view bytes, Order order) {
  if (bytes.size() % 2 != 0) Invalid("UTF-16");
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    uint32_t unit = Unit(bytes, i, 2, order);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate needs one more unit after it; at the end of the input it has no pair.
      if (i + 4 > bytes.size()) Invalid("UTF-16");
      uint32_t low = Unit(bytes, i + 2, 2, order);
      if (low < 0xDC00 || low > 0xDFFF) Invalid("UTF-16");
      // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    AppendUtf8(out, unit, "UTF-16");
  }
  return out;
}

std::string FromUtf32(std::string_view bytes, Order order) {
  if (bytes.size() % 4 != 0) Invalid("UTF-32");
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 4) AppendUtf8(out, Unit(bytes, i, 4, order), "UTF-32");
  return out;
}

bool StartsWith(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string DecodeTextFile(std::string_view bytes) {
  using namespace std::string_view_literals;
  // UTF-32 LE begins like UTF-16 LE, so it is tested first.
  if (StartsWith(bytes, "\xFF\xFE\x00\x00"sv)) return FromUtf32(bytes.substr(4), Order::Little);
  if (StartsWith(bytes, "\x00\x00\xFE\xFF"sv)) return FromUtf32(bytes.substr(4), Order::Big);
  // UTF-8 needs no conversion, so only the mark is cut off.
  if (StartsWith(bytes, "\xEF\xBB\xBF"sv)) return std::string(bytes.substr(3));
  if (StartsWith(bytes, "\xFF\xFE"sv)) return FromUtf16(bytes.substr(2), Order::Little);
  if (StartsWith(bytes, "\xFE\xFF"sv)) return FromUtf16(bytes.substr(2), Order::Big);
  return std::string(bytes);
}

}  // namespace BlazeServer
