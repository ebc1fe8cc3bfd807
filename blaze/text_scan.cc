#include "blaze/text_scan.h"

namespace BlazeServer {
namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

size_t DecodeUtf8(std::string_view text, size_t at, uint32_t& code) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[at + k]); };
  uint8_t lead = byte(0);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  size_t length;
  // The range of the second byte narrows for some lead bytes, which rules out overlong
  // forms, encoded surrogates and code points above U+10FFFF.
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    uint8_t next = byte(k);
    if (next < low || next > high) return 0;
    low = 0x80;
    high = 0xBF;
    code = (code << 6) | (next & 0x3F);
  }
  return length;
}

std::optional<DecimalText> ParseDecimal(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  DecimalText number;
  if (begin < end && (text[begin] == '+' || text[begin] == '-'))
    number.negative = text[begin++] == '-';
  if (begin == end) return std::nullopt;
  // Every character is looked at, so that a text that is no number never counts as too large.
  for (size_t i = begin; i < end; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<uint64_t>(c - '0');
    if (number.overflow || number.magnitude > (UINT64_MAX - digit) / 10) {
      number.overflow = true;
    } else {
      number.magnitude = number.magnitude * 10 + digit;
    }
  }
  return number;
}

}  // namespace BlazeServer
