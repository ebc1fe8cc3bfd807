#include "blaze/wire_text.h"

namespace BlazeServer {

std::string WireText::FromWire(std::span<const uint8_t> bytes) {
  // The bytes are all there already, so their count is a fair size hint.
  bool ascii = true;
  for (uint8_t byte : bytes) ascii &= byte < 0x80;
  if (ascii) return std::string(bytes.begin(), bytes.end());
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) AppendWireByte(text, byte);
  return text;
}

size_t WireText::CountCodeUnits(std::string_view text) {
  size_t count = 0;
  ForEachCodeUnit(text, [&count](uint16_t) { ++count; });
  return count;
}

size_t WireText::DecodeSequence(std::string_view text, size_t at, uint32_t& code) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[at + k]); };
  uint8_t lead = byte(0);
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

}  // namespace BlazeServer
