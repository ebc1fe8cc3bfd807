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

}  // namespace BlazeServer
