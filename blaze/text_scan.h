// Scanners of texts that the codec and the service share: one UTF-8 sequence, one decimal
// number. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace BlazeServer {

// The well-formed UTF-8 sequence that starts at text[at] (REQUIRES: at < text.size()): its
// length, 1 to 4, with its code point in `code`; 0, with `code` unspecified, when none
// starts there (a stray continuation byte, an overlong form, an encoded surrogate, a code
// point above U+10FFFF, a cut sequence).
size_t DecodeUtf8(std::string_view text, size_t at, uint32_t& code);

// A decimal number as text: white space (blank, tab, LF, VT, FF, CR) before and after it,
// one leading sign, one digit or more, nothing else.
struct DecimalText {
  bool negative = false;
  bool overflow = false;   // the digits make more than 2^64 - 1
  uint64_t magnitude = 0;  // the digits' value, when there is no overflow
};

// The number that `text` writes; nullopt for a text of any other form (the empty one
// included), however many digits it has.
std::optional<DecimalText> ParseDecimal(std::string_view text);

}  // namespace BlazeServer
