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

// How the characters of a text show in the log. A control character (U+0000 to U+001F,
// U+007F to U+009F) becomes "\xNN", its code point in hexadecimal, so that the text cannot forge
// log lines or drive the terminal; so does a byte that is no valid UTF-8, where asked, as
// "\xNN" of the byte itself. Every other character stays as it is.
struct LogEscaping {
  bool tabAsTyped;           // a tab stays as it is
  bool invalidBytesEscaped;  // a byte that is no valid UTF-8 becomes "\xNN" (else stays as it is)
};

// A peer's text, which the codec reads as Latin-1 and so is always valid UTF-8, and the
// configuration's texts: every control character escaped.
inline constexpr LogEscaping kPeerTextEscaping{false, false};
// What the operator typed: the tab as typed, and no byte that is no UTF-8, so that the log
// stays valid UTF-8 whatever is typed.
inline constexpr LogEscaping kTypedTextEscaping{true, true};

// `text` (UTF-8) for the log, escaped as kPeerTextEscaping says.
std::string EscapeControlCharacters(std::string_view text);

// A text for a log line, given in pieces of any size (a UTF-8 sequence may be split between
// two), escaped as `escaping` says and bounded: when the escaped text is longer than
// kMaxLoggedTextCharacters characters (an escape counts 4, a UTF-8 sequence or a byte that is
// no UTF-8 and stays as it is counts 1), only the characters before the first one that would
// pass the bound are kept, so that no escape and no UTF-8 sequence is cut; the rest is counted,
// not kept, so that its memory stays bounded however long the text. Not thread safe.
class BoundedLogText {
 public:
  explicit BoundedLogText(LogEscaping escaping) : escaping_(escaping) {}

  void Append(std::string_view piece);
  // Ends the text; returns the characters kept. Call once, after the last piece.
  std::string Finish();
  // After Finish: "... (N more characters)", N counting the characters left out; empty when
  // none was.
  std::string LeftOutMark() const;

 private:
  // Walks `text`; with `more`, stops before its last bytes where what follows may end a UTF-8
  // sequence that they begin. Returns the bytes walked.
  size_t Walk(std::string_view text, bool more);

  const LogEscaping escaping_;
  std::string kept_;
  size_t keptCharacters_ = 0;
  size_t leftOut_ = 0;
  std::string carry_;  // at most 3 bytes not yet walked, from the end of the last piece
};

// `text` for a log line, escaped as kPeerTextEscaping says and bounded as by BoundedLogText, in
// single quotes; the closing quote is followed by BoundedLogText's mark.
std::string QuotedForLog(std::string_view text);

// `text` (UTF-8) as 7-bit ASCII: each character outside it, and each byte that is no valid
// UTF-8, becomes one "?".
std::string ToAscii(std::string_view text);

}  // namespace BlazeServer
