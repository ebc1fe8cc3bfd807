// The service's text conversions: port texts, IP address literals, log escaping, ASCII.
#include "service/text_conversions.h"

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "platform/ip_address.h"
#include "service/service_limits.h"

namespace tavrelo_test {
namespace {

using namespace BlazeServer;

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
  EXPECT_EQ(platform::IpAddress::Parse(std::string("1.2.3.4\0", 8)), std::nullopt);
}

TEST(AddressIntegerTest, IsTheFirstFourBytesMostSignificantFirst) {
  EXPECT_EQ(AddressInteger("192.168.1.20"), 3232235796u);
  EXPECT_EQ(AddressInteger("10.0.0.5"), 167772165u);
  EXPECT_EQ(AddressInteger("127.0.0.1"), 2130706433u);
  EXPECT_EQ(AddressInteger("255.255.255.255"), 4294967295u);
  EXPECT_EQ(AddressInteger("::1"), 0u);
  EXPECT_EQ(AddressInteger("2001:db8::1"), 536939960u);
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

// QuotedForLog, and BoundedForLog, which shows the same without the quotes.
TEST(QuotedForLogTest, KeepsABoundedPrefixOfTheEscapedTextAndCountsTheRest) {
  const size_t bound = kMaxLoggedTextCharacters;
  const std::string a(bound, 'a');
  const std::string mib(size_t{1} << 20, '\x01');
  std::string escapes;
  for (size_t i = 0; i < bound / 4; ++i) escapes += "\\x01";
  const std::string mibMark =
      "... (" + std::to_string(mib.size() * 4 - bound) + " more characters)";
  struct Case {
    const char* name;
    std::string in;
    std::string kept;  // between the quotes
    std::string mark;  // after the closing quote
  };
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
    EXPECT_EQ(BoundedForLog(c.in), c.kept + c.mark);
  }
}

TEST(ToAsciiTest, EachCharacterOutsideAsciiIsOneQuestionMark) {
  EXPECT_EQ(ToAscii("10041"), "10041");
  EXPECT_EQ(ToAscii("10\xc3\xbc"
                    "41"),
            "10?41");
  EXPECT_EQ(ToAscii("\xe2\x82\xac\xf0\x9f\x98\x80"), "??");  // €, an emoji
  EXPECT_EQ(ToAscii("\xff\x80"), "??");
}

}  // namespace
}  // namespace tavrelo_test
