/*
 * Checks both directions of WireText. FromWire turns each wire byte into the UTF-8 character of
 * the same value. The outgoing side walks a text's UTF-16 code units, and the wire keeps only each
 * unit's low byte. Well-formed UTF-8 is decoded first, while any byte of an ill-formed sequence
 * goes out as its own unit.
 */
#include "blaze/wire_text.h"

#include <gtest/gtest.h>

#include "tests/codec_test_util.h"

namespace BlazeServer {
namespace {

using tavrelo_test::Hex;

// Keeps only the low byte of each unit, so U+20AC gives AC. It also checks that CountCodeUnits
// matches the number of units that ForEachCodeUnit visits.
std::vector<uint8_t> Units(std::string_view text) {
  std::vector<uint8_t> low;
  WireText::ForEachCodeUnit(text,
                            [&low](uint16_t unit) { low.push_back(static_cast<uint8_t>(unit)); });
  EXPECT_EQ(low.size(), WireText::CountCodeUnits(text));
  return low;
}

TEST(CodecTextTest, WireBytesBecomeTheCharactersOfTheirValues) {
  EXPECT_EQ(WireText::FromWire(Hex("41 00 7F")), std::string("A\0\x7F", 3));
  EXPECT_EQ(WireText::FromWire(Hex("E9")), "\xC3\xA9");  // é
  EXPECT_EQ(WireText::FromWire(Hex("80 FF")), "\xC2\x80\xC3\xBF");
  // Every byte comes back as itself through the encoder's code units.
  std::vector<uint8_t> all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
  // Round trip over all 256 values, for example E9 becomes C3 A9 (U+00E9), then unit 00E9, then
  // low byte E9.
  EXPECT_EQ(Units(WireText::FromWire(all)), all);
}

TEST(CodecTextTest, TextsGoOutAsTheLowBytesOfTheirUtf16Units) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<uint8_t> units;
  };
  // U+1F600 splits into the surrogates D83D and DE00, whose low bytes give 3D 00. U+10FFFF gives
  // DBFF and DFFF, so FF FF.
  const Case cases[] = {
      {"ascii", "abc", Hex("61 62 63")},
      {"latin-1 letter", "\xC3\xA9", Hex("E9")},
      {"euro sign keeps its low byte", "\xE2\x82\xAC", Hex("AC")},
      {"U+0141 counts as U+0041", "\xC5\x81", Hex("41")},
      {"astral character is two surrogates", "\xF0\x9F\x98\x80", Hex("3D 00")},
      {"highest code point", "\xF4\x8F\xBF\xBF", Hex("FF FF")},
      {"lone Latin-1 byte", "caf\xE9", Hex("63 61 66 E9")},
      {"stray continuation byte",
       "\x80"
       "A",
       Hex("80 41")},
      {"overlong form", "\xC0\x80", Hex("C0 80")},
      {"encoded surrogate", "\xED\xA0\x80", Hex("ED A0 80")},
      {"above U+10FFFF", "\xF4\x90\x80\x80", Hex("F4 90 80 80")},
      {"cut sequence", "\xE2\x82", Hex("E2 82")},
      {"cut sequence before ascii",
       "\xE2\x82"
       "A",
       Hex("E2 82 41")},
  };
  for (const Case& c : cases) EXPECT_EQ(Units(c.text), c.units) << c.name;
}

}  // namespace
}  // namespace BlazeServer
