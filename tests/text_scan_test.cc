// The scanners that the codec and the service share.
#include "blaze/text_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace BlazeServer {
namespace {

// DecodeUtf8 reads from offset 0 and returns the length of one well-formed sequence, or 0 when it
// takes none. The decoded code is checked only for accepted cases, since a rejection is known only
// by its zero length.
TEST(DecodeUtf8Test, TakesOnlyWellFormedSequences) {
  struct Case {
    std::string text;
    size_t length;
    uint32_t code;
  };
  // Rejections cover overlong forms, an encoded surrogate, a value above U+10FFFF, a five-byte
  // lead and a cut sequence. The cut still counts when an ASCII byte follows, so an ASCII byte
  // cannot finish a sequence.
  const Case cases[] = {
      {"A", 1, 0x41},
      {std::string(1, '\0'), 1, 0},
      {"\xC2\x80", 2, 0x80},
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\x80", 0, 0},              // stray continuation byte
      {"\xC0\x80", 0, 0},          // overlong
      {"\xE0\x9F\xBF", 0, 0},      // overlong
      {"\xED\xA0\x80", 0, 0},      // encoded surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xE2\x82", 0, 0},          // cut
      {"\xE2\x82"
       "A",
       0, 0},  // cut before ASCII
      {"\xF8\x88\x80\x80", 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t code = 0;
    EXPECT_EQ(DecodeUtf8(c.text, 0, code), c.length) << c.text;
    if (c.length != 0) {
      EXPECT_EQ(code, c.code) << c.text;
    }
  }
}

// ParseDecimal takes blanks, one optional sign, digits, then blanks again. Leading zeros drop out,
// so "-0042" gives negative with magnitude 42.
TEST(ParseDecimalTest, OneSignDigitsAndBlanksAroundThem) {
  struct Case {
    const char* text;
    bool number;
    bool negative;
    bool overflow;
    uint64_t magnitude;
  };
  // 18446744073709551616 is UINT64_MAX plus one, so it is still a number but has overflow set, and
  // its magnitude goes unchecked. A trailing "x" rejects the text outright, whatever its size, and
  // a 0x85 byte before the digit does not count as a blank.
  const Case cases[] = {
      {" \t\n\v\f\r-0042\r\n", true, true, false, 42},
      {"+18446744073709551615", true, false, false, UINT64_MAX},
      {"18446744073709551616", true, false, true, 0},
      {"-99999999999999999999999", true, true, true, 0},
      {"99999999999999999999999x", false, false, false, 0},  // the form counts before the size
      {"", false, false, false, 0},
      {" - ", false, false, false, 0},
      {"- 1", false, false, false, 0},
      {"+-1", false, false, false, 0},
      {"1 2", false, false, false, 0},
      {"\x85"
       "1",
       false, false, false, 0},
  };
  for (const Case& c : cases) {
    std::optional<DecimalText> number = ParseDecimal(c.text);
    ASSERT_EQ(number.has_value(), c.number) << c.text;
    if (!number) continue;
    EXPECT_EQ(number->negative, c.negative) << c.text;
    EXPECT_EQ(number->overflow, c.overflow) << c.text;
    if (!c.overflow) {
      EXPECT_EQ(number->magnitude, c.magnitude) << c.text;
    }
  }
}

}  // namespace
}  // namespace BlazeServer
