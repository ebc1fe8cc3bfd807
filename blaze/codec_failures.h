// The failures that the codec raises, by kind and fixed message. Each is a
// BlazeServer::Failure, so its full description is "kind: message".
#pragma once

#include <string>

#include "platform/failure.h"

namespace BlazeServer {

// A single-byte read past the end of the data being decoded.
inline constexpr const char* kEndOfStreamFailure = "EndOfStream";
inline constexpr const char* kEndOfStreamMessage = "Unable to read beyond the end of the stream.";

// A blob length that is negative as a signed 32-bit number.
inline constexpr const char* kOverflowFailure = "Overflow";
inline constexpr const char* kOverflowMessage = "Arithmetic operation resulted in an overflow.";

// Decoding failures of other kinds (a too deep nesting, a bad map key, an incomplete packet)
// and encoding failures (an item that is not of the class its type names) use
// kFormatFailure of platform/failure.h.

[[noreturn]] void ThrowEndOfStream();
[[noreturn]] void ThrowOverflow();
// The items of a body would take more memory than the body's budget allows, or than its
// request can still have (blaze/request_memory.h): one failure of kFormatFailure, one message
// for both.
std::string OverBudgetMessage();
[[noreturn]] void ThrowOverBudget();

}  // namespace BlazeServer
