// Texts between memory and the wire. In memory a text is UTF-8; on the wire it is one byte
// per UTF-16 code unit, the unit's low 8 bits.
//
// - A wire byte b is the character U+00bb: 0x41 is "A", 0xE9 is "é" (C3 A9 in memory).
// - A text goes out as its UTF-16 code units, each cut to its low 8 bits: U+00E9 as E9,
//   U+20AC as AC, U+1F600 as its two surrogates D83D DE00, so 3D 00.
// - Bytes that are not part of a well-formed UTF-8 sequence (a stray continuation byte, an
//   overlong form, an encoded surrogate, a cut sequence) each count as one code unit of
//   their own value: a Latin-1 text that was never converted goes out byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "blaze/text_scan.h"

namespace BlazeServer {

class WireText {
 public:
  // Appends the character whose code is `byte` to the UTF-8 text.
  static void AppendWireByte(std::string& text, uint8_t byte) {
    if (byte < 0x80) {
      text.push_back(static_cast<char>(byte));
    } else {
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }

  // The UTF-8 text of wire bytes, one character per byte.
  static std::string FromWire(std::span<const uint8_t> bytes);

  // Calls unit(uint16_t) for each UTF-16 code unit of the text, in order.
  template <class UnitFn>
  static void ForEachCodeUnit(std::string_view text, UnitFn&& unit) {
    size_t i = 0;
    while (i < text.size()) {
      uint8_t lead = static_cast<uint8_t>(text[i]);
      if (lead < 0x80) {
        unit(static_cast<uint16_t>(lead));
        ++i;
        continue;
      }
      uint32_t code = 0;
      size_t length = DecodeUtf8(text, i, code);
      if (length == 0) {
        unit(static_cast<uint16_t>(lead));
        ++i;
      } else if (code < 0x10000) {
        unit(static_cast<uint16_t>(code));
        i += length;
      } else {
        code -= 0x10000;
        unit(static_cast<uint16_t>(0xD800 + (code >> 10)));
        unit(static_cast<uint16_t>(0xDC00 + (code & 0x3FF)));
        i += length;
      }
    }
  }

  // The number of UTF-16 code units of the text, as ForEachCodeUnit counts them.
  static size_t CountCodeUnits(std::string_view text);
};

}  // namespace BlazeServer
