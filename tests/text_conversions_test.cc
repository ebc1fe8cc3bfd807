// The service's text conversions: port texts, IP address literals, log escaping, ASCII.
#include "service/text_conversions.h"

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "platform/ip_address.h"
#include "service/service_limits.h"

namespace tavrelo_test {
namespace {

using namespace BlazeServer;

// Returns the full description of the Failure that f throws, or "no failure" when f returns
// normally, so accepted and refused inputs compare as distinct strings; exceptions of other types
// pass through.
std::string FailureText(const std::function<void()>& f) {
  try {
    f();
  } catch (const Failure& e) {
    return e.FullDescription();
  }
  return "no failure";
}

TEST(ParseInt32Test, AcceptsDecimalWithBlanksAndOneSign) {
  struct Case {
    std::optional<std::string> text;
    int32_t value;
  };
  // An absent text gives 0; any mix of blanks, including \v and \f, around the digits is accepted,
  // as are leading zeros and both ends of the int32 range.
  const Case cases[] = {
      {std::nullopt, 0},
      {"10041", 10041},
      {" 10041 ", 10041},
      {"\t\n\v\f\r7\r\n", 7},
      {"+42", 42},
      {"-1", -1},
      {"0", 0},
      {"70000", 70000},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"000123", 123},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(absent)"));
    EXPECT_EQ(ParseInt32(c.text), c.value);
  }
}

TEST(ParseInt32Test, RefusesOtherTexts) {
  const char* format = "FormatFailure: Input string was not in a correct format.";
  const char* overflow = "OverflowFailure: Value was either too large or too small for an Int32.";
  struct Case {
    std::string text;
    const char* failure;
  };
  // A sign without digits, a blank inside the digits, hex, a decimal point, a non-ASCII digit and
  // an embedded NUL are format failures; only well-formed digits beyond the range overflow, e.g.
  // one past INT32_MAX or INT32_MIN.
  const Case cases[] = {
      {"", format},
      {"   ", format},
      {"12ab", format},
      {"+", format},
      {"+-1", format},
      {"1 2", format},
      {"0x10", format},
      {"1.5", format},
      {"٣", format},
      {std::string("1\0", 2), format},
      {"2147483648", overflow},
      {"-2147483649", overflow},
      {"99999999999999999999", overflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FailureText([&] { ParseInt32(c.text); }), c.failure);
  }
}

TEST(IpAddressTest, ParsesIpv4ThenIpv6Literals) {
  struct Case {
    const char* text;
    std::optional<std::vector<uint8_t>> bytes;
  };
  // The IPv4-mapped form yields all 16 IPv6 bytes rather than 4, blanks are not trimmed, and a
  // host name is refused rather than resolved.
  const Case cases[] = {
      {"192.168.1.20", std::vector<uint8_t>{192, 168, 1, 20}},
      {"0.0.0.0", std::vector<uint8_t>{0, 0, 0, 0}},
      {"255.255.255.255", std::vector<uint8_t>{255, 255, 255, 255}},
      {"::1", std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"2001:db8::1",
       std::vector<uint8_t>{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"::ffff:10.0.0.1",
       std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}},
      {"256.1.1.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"redirect.invalid", std::nullopt},
      {"", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"2001:db8:::1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::IpAddress::Parse(c.text), c.bytes);
  }
  // The trailing NUL makes this 8-byte string fail, so the whole length is parsed rather than
  // stopping at the first NUL.
  EXPECT_EQ(platform::IpAddress::Parse(std::string("1.2.3.4\0", 8)), std::nullopt);
}

TEST(AddressIntegerTest, IsTheFirstFourBytesMostSignificantFirst) {
  EXPECT_EQ(AddressInteger("192.168.1.20"), 3232235796u);
  EXPECT_EQ(AddressInteger("10.0.0.5"), 167772165u);
  EXPECT_EQ(AddressInteger("127.0.0.1"), 2130706433u);
  EXPECT_EQ(AddressInteger("255.255.255.255"), 4294967295u);
  EXPECT_EQ(AddressInteger("::1"), 0u);
  EXPECT_EQ(AddressInteger("2001:db8::1"), 536939960u);
  // An unparsable text and an absent one fail with different messages.
  EXPECT_EQ(FailureText([] { AddressInteger("bfh.invalid"); }),
            "FormatFailure: An invalid IP address was specified.");
  EXPECT_EQ(FailureText([] { AddressInteger(std::nullopt); }),
            "FormatFailure: No IP address was given.");
}

TEST(EscapeControlCharactersTest, EscapesC0AndC1ControlsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  // C0 controls, DEL and the UTF-8 encodings of U+0080 to U+009F become \x and the code point in
  // hex (C2 80 gives \x80), while U+00A0 and above stay; bytes that are not UTF-8 pass through
  // unchanged here.
  const Case cases[] = {
      {"warsaw client", "warsaw client"},
      {"a\r\nb", "a\\x0D\\x0Ab"},
      {std::string("\0\x1f\x20", 3), "\\x00\\x1F "},
      {"\x1b[31mred", "\\x1B[31mred"},
      {"\x7f", "\\x7F"},
      {"\xc2\x80\xc2\x9f", "\\x80\\x9F"},                                // U+0080, U+009F
      {"\xc2\xa0\xc3\xbc\xe2\x82\xac", "\xc2\xa0\xc3\xbc\xe2\x82\xac"},  // U+00A0, ü, €
      {"\\x41", "\\x41"},        // a backslash stays as it is
      {"\xff\xc2", "\xff\xc2"},  // no UTF-8: unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeControlCharacters(c.in), c.out);
  }
}

// `text` through a BoundedLogText in pieces of `size` bytes (all of it at once for 0): what it
// keeps, then its mark.
std::string InPieces(std::string_view text, LogEscaping escaping, size_t size) {
  BoundedLogText bounded(escaping);
  // A size of 0 becomes one more than the length, so the loop appends the whole text in a single
  // piece; an empty text appends nothing.
  if (size == 0) size = text.size() + 1;
  for (size_t at = 0; at < text.size(); at += size) bounded.Append(text.substr(at, size));
  std::string kept = bounded.Finish();
  return kept + bounded.LeftOutMark();
}

// What a BoundedLogText gives for `text` the same however it is cut into pieces: at once, in
// pieces of 1 to 5 bytes, and, for a short text, in two pieces cut at each place.
::testing::AssertionResult GivesInAnyPieces(std::string_view text, LogEscaping escaping,
                                            const std::string& expected) {
  // Pieces of 1 to 5 bytes split four-byte UTF-8 sequences and four-character escapes at every
  // offset inside them.
  for (size_t size : {0, 1, 2, 3, 4, 5}) {
    std::string got = InPieces(text, escaping, size);
    if (got != expected) {
      return ::testing::AssertionFailure() << "pieces of " << size << ": " << got;
    }
  }
  // The two-piece check runs only for texts of at most 64 bytes; the cut goes from 0 to the full
  // length, so either piece may be empty.
  for (size_t cut = 0; text.size() <= 64 && cut <= text.size(); ++cut) {
    BoundedLogText bounded(escaping);
    bounded.Append(text.substr(0, cut));
    bounded.Append(text.substr(cut));
    std::string got = bounded.Finish();
    got += bounded.LeftOutMark();
    if (got != expected) return ::testing::AssertionFailure() << "cut at " << cut << ": " << got;
  }
  return ::testing::AssertionSuccess();
}

// QuotedForLog, and BoundedLogText with the same escaping, which shows the same without the
// quotes.
TEST(QuotedForLogTest, KeepsABoundedPrefixOfTheEscapedTextAndCountsTheRest) {
  const size_t bound = kMaxLoggedTextCharacters;
  const std::string a(bound, 'a');
  const std::string mib(size_t{1} << 20, '\x01');
  std::string escapes;
  for (size_t i = 0; i < bound / 4; ++i) escapes += "\\x01";
  // Each \x01 escapes to four characters, so 1 MiB gives 4·1048576 characters, of which the bound
  // is kept and the rest counted.
  const std::string mibMark =
      "... (" + std::to_string(mib.size() * 4 - bound) + " more characters)";
  struct Case {
    const char* name;
    std::string in;
    std::string kept;  // between the quotes
    std::string mark;  // after the closing quote
  };
  // The bound is counted in characters: an escape that does not fit whole is dropped and counted
  // as four, nothing after it is kept either (4 + 1 = 5 in the third escape case), a multibyte
  // character counts as one, and with peer escaping a byte that is not UTF-8 is kept raw as one
  // character.
  const Case cases[] = {
      {"a client type", "warsaw client", "warsaw client", ""},
      {"empty", "", "", ""},
      {"exactly at the bound", a, a, ""},
      {"one over", a + "b", a, "... (1 more character)"},
      {"far over", a + std::string(44, 'b'), a, "... (44 more characters)"},
      {"an escape ending at the bound", a.substr(4) + "\n", a.substr(4) + "\\x0A", ""},
      {"an escape across the bound", a.substr(1) + "\n", a.substr(1), "... (4 more characters)"},
      {"nothing after a cut escape", a.substr(3) + "\nb", a.substr(3), "... (5 more characters)"},
      {"a multibyte character at the bound", a.substr(1) + "\xc3\xa9\xe2\x82\xac",
       a.substr(1) + "\xc3\xa9", "... (1 more character)"},
      {"a multibyte character after it", a + "\xf0\x9f\x98\x80", a, "... (1 more character)"},
      {"a byte that is no UTF-8 at the bound", a.substr(1) + "\xff\xff", a.substr(1) + "\xff",
       "... (1 more character)"},
      {"1 MiB of control characters", mib, escapes, mibMark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = "'";
    expected += c.kept;
    expected += "'";
    expected += c.mark;
    EXPECT_EQ(QuotedForLog(c.in), expected);
    // BoundedLogText shows the same kept text and mark as QuotedForLog, only without the quotes.
    EXPECT_TRUE(GivesInAnyPieces(c.in, kPeerTextEscaping, c.kept + c.mark));
  }
}

// What the operator typed: the tab as typed, every other control and every byte that is no
// UTF-8 escaped, so that the log stays valid UTF-8; the count goes on however long the text.
TEST(BoundedLogTextTest, TypedTextKeepsTheTabAndEscapesEveryByteThatIsNoUtf8) {
  const size_t bound = kMaxLoggedTextCharacters;
  const std::string a(bound, 'a');
  std::string letters;  // 5,000 two-byte letters
  for (int i = 0; i < 5000; ++i) letters += "\xc3\xa9";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Unlike peer escaping, each byte that is not valid UTF-8 is escaped here, including overlong
  // forms, surrogates and cut sequences; the tab is kept as typed.
  const Case cases[] = {
      {"a tab", "gc\tx", "gc\tx"},
      {"8-bit CSI",
       "\x9b"
       "31mRED\x9b"
       "2J",
       "\\x9B31mRED\\x9B2J"},
      {"lone C1 bytes", "\x85\x90\x9d", "\\x85\\x90\\x9D"},
      {"C1 controls in UTF-8", "\xc2\x9b\xc2\x85", "\\x9B\\x85"},
      {"an overlong form", "\xc0\x9b", "\\xC0\\x9B"},
      {"a surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"a cut sequence", "\xe2\x82", "\\xE2\\x82"},
      {"a cut sequence before a letter", "\xf0\x9f\x98x", "\\xF0\\x9F\\x98x"},
      {"bytes never in UTF-8", "\xff\xfe\xf5", "\\xFF\\xFE\\xF5"},
      {"C0 controls and DEL", "\x1b[2J\r\n\x7f", "\\x1B[2J\\x0D\\x0A\\x7F"},
      {"UTF-8 text", "caf\xc3\xa9 \xe2\x82\xac\xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac\xf0\x9f\x98\x80"},
      {"an escaped byte across the bound", a.substr(1) + "\xff",
       a.substr(1) + "... (4 more characters)"},
      {"1 MiB of one letter", std::string(size_t{1} << 20, 'w'),
       std::string(bound, 'w') + "... (1048320 more characters)"},
      {"5,000 two-byte letters", letters,
       letters.substr(0, 2 * bound) + "... (4744 more characters)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(GivesInAnyPieces(c.in, kTypedTextEscaping, c.out));
  }
}

TEST(ToAsciiTest, EachCharacterOutsideAsciiIsOneQuestionMark) {
  EXPECT_EQ(ToAscii("10041"), "10041");
  EXPECT_EQ(ToAscii("10\xc3\xbc"
                    "41"),
            "10?41");
  EXPECT_EQ(ToAscii("\xe2\x82\xac\xf0\x9f\x98\x80"), "??");  // €, an emoji
  // A multibyte character becomes a single '?', but each byte that is not UTF-8 becomes a '?' of
  // its own, so these two bytes give two.
  EXPECT_EQ(ToAscii("\xff\x80"), "??");
}

}  // namespace
}  // namespace tavrelo_test
