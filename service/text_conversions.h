// Conversions of configured and received texts that the redirector service needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace BlazeServer {

// `text` as a signed 32-bit decimal number: white space (blank, tab, LF, VT, FF, CR) before
// and after the digits and one leading sign are allowed; an absent text gives 0. Throws a
// FormatFailure for any other text (the empty one included) and an OverflowFailure for a
// number outside the 32-bit range.
int32_t ParseInt32(const std::optional<std::string>& text);

// The address integer of an IP address literal (dotted IPv4 or standard IPv6): its first four
// bytes, the first most significant. Throws a FormatFailure for an absent text or one that is
// no IP address literal.
uint32_t AddressInteger(const std::optional<std::string>& text);

// `text` (UTF-8) for the log: the control characters U+0000 to U+001F and U+007F to U+009F
// become "\xNN", so that a peer's text cannot forge log lines or drive the terminal; every
// other character, and every byte that is no valid UTF-8, stays as it is.
std::string EscapeControlCharacters(std::string_view text);

// `text` for a log line, escaped as above and in single quotes, bounded: when the escaped text
// is longer than kMaxLoggedTextCharacters characters (an escape counts 4, a UTF-8 sequence or
// a byte that is no UTF-8 counts 1), only the characters before the first one that would pass
// the bound are kept, so that no escape and no UTF-8 sequence is cut, and the closing quote is
// followed by "... (N more characters)", N counting the characters left out.
std::string QuotedForLog(std::string_view text);

// `text` for a log line, escaped and bounded as by QuotedForLog, without the quotes.
std::string BoundedForLog(std::string_view text);

// `text` (UTF-8) as 7-bit ASCII: each character outside it, and each byte that is no valid
// UTF-8, becomes one "?".
std::string ToAscii(std::string_view text);

}  // namespace BlazeServer
