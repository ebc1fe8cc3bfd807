// Turns the bytes of a text file into UTF-8: a byte-order mark at the start (UTF-8, UTF-16
// or UTF-32, either byte order) selects that encoding and is dropped; without one the bytes
// are taken as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace BlazeServer {

// Throws a FormatFailure for bytes that are not valid in the selected encoding (an odd
// length for UTF-16, an unpaired surrogate, a code point above U+10FFFF).
std::string DecodeTextFile(std::string_view bytes);

}  // namespace BlazeServer
