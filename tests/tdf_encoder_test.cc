/*
 * Checks the TDF encoder byte by byte against expected hex and, where the decoder has a reader for
 * the form, reads the bytes back through TdfDecoder to confirm both sides agree. Each test builds
 * items, encodes them with the shared Encode helper, and compares either the whole output or only
 * the value bytes that ValueOf keeps after the header. Log lines are collected with Capture and
 * Logged from the CodecTest base. FailureOf gives the failure message of the call it runs, or "no
 * failure".
 */
#include "blaze/tdf_encoder.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "blaze/tdf_decoder.h"
#include "tests/codec_test_util.h"

namespace BlazeServer {
namespace {

using tavrelo_test::Encode;
using tavrelo_test::FailureOf;
using tavrelo_test::Hex;
using tavrelo_test::Items;

class TdfEncoderTest : public tavrelo_test::CodecTest {};

// The value bytes of an item: what follows its tag and type byte.
std::vector<uint8_t> ValueOf(const Tdf& item) {
  // Every encoded item starts with a three-byte tag and a one-byte type, so the value begins at
  // offset 4; the size check flags output too short to hold that header.
  std::vector<uint8_t> bytes = Encode(item);
  EXPECT_GE(bytes.size(), 4u);
  return std::vector<uint8_t>(bytes.begin() + 4, bytes.end());
}

TEST_F(TdfEncoderTest, LabelsPackIntoTagsAndReadBackAsLetters) {
  struct Case {
    std::string label;
    const char* tag;
    const char* readBack;
  };
  const Case cases[] = {
      {"HOST", "A2 FC F4", "HOST"},
      {"IP", "A7 00 00", "IP"},
      {std::string("IP\0\0", 4), "A7 00 00", "IP"},
      {"PORT", "C2 FC B4", "PORT"},
      {"VALU", "DA 1B 35", "VALU"},
      {"ADDR", "86 49 32", "ADDR"},
      {"SECU", "CE 58 F5", "SECU"},
      {"XDNS", "E2 4B B3", "XDNS"},
      {"CLNT", "8E CB B4", "CLNT"},
      {"RRST", "CB 2C F4", "RRST"},
      {"PID2", "C2 99 12", "PIDR"},
      {"PIDR", "C2 99 32", "PIDR"},
      {"ID09", "A6 44 19", "IDPY"},
      {"host", "A2 FC F4", "HOST"},
      {"ABCDE", "86 28 E4", "ABCD"},
      {"A BC", "84 08 A3", "ABC"},
      {"", "00 00 00", ""},
      {"\xC5\x81", "84 00 00", "A"},  // U+0141 counts as U+0041
      {"\xF0\x9F\x98\x80"
       "AB",
       "74 08 62", "AB"},  // a surrogate pair is two characters
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 3> tag = TdfEncoder::Label2Tag(c.label);
    EXPECT_EQ(std::vector<uint8_t>(tag.begin(), tag.end()), Hex(c.tag)) << c.label;
    // RRST is followed by two extra values; for the other labels they stay unread.
    std::vector<uint8_t> bytes = tavrelo_test::Concat(Encode(TdfInteger(c.label, 0)), Hex("01 02"));
    ByteReader s(bytes);
    // The read-back is not always the input: lower case comes back upper case, the digits of PID2
    // and ID09 come back as other letters, and a fifth letter is dropped, so the tag bytes are
    // what the cases pin down exactly.
    EXPECT_EQ(TdfDecoder::ReadTdf(s)->label, c.readBack) << c.label;
  }
}

TEST_F(TdfEncoderTest, VarintsTakeAsFewBytesAsTheValueNeeds) {
  struct Case {
    uint64_t value;
    const char* bytes;
  };
  // The first byte carries the low 6 bits and each later byte 7 bits, with 0x80 marking that more
  // follow. For 42127: 42127 mod 64 = 15 gives 0x8F, 42127 >> 6 = 658 and 658 mod 128 = 18 gives
  // 0x92, and 658 >> 7 = 5 is the last byte 05.
  const Case cases[] = {
      {0, "00"},
      {63, "3F"},
      {64, "80 01"},
      {127, "BF 01"},
      {128, "80 02"},
      {8191, "BF 7F"},
      {8192, "80 80 01"},
      {42127, "8F 92 05"},
      {127ull * (1ull << 24) + 1, "81 80 80 F0 0F"},
      {(1ull << 62) - 1, "BF FF FF FF FF FF FF FF 7F"},
      {1ull << 62, "80 80 80 80 80 80 80 80 80 01"},
      {std::numeric_limits<uint64_t>::max(), "BF FF FF FF FF FF FF FF FF 03"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ValueOf(TdfInteger("ABCD", c.value)), Hex(c.bytes)) << c.value;
}

TEST_F(TdfEncoderTest, VarintsRoundTripAtEveryWidth) {
  std::mt19937_64 random(42);
  for (int bits = 0; bits <= 64; ++bits) {
    for (int n = 0; n < 50; ++n) {
      // A shift by 64 would be undefined for a 64-bit value, so the full random value is used at
      // that width instead of a mask.
      uint64_t value = bits == 64 ? random() : random() & ((uint64_t{1} << bits) - 1);
      std::vector<uint8_t> bytes = ValueOf(TdfInteger("A", value));
      // Below 2^(6 + 7(k - 1)) a value takes at most k bytes.
      size_t expected = 1;
      while (expected < 10 && value >> (6 + 7 * (expected - 1)) != 0) ++expected;
      EXPECT_EQ(bytes.size(), expected) << value;
      ByteReader s(bytes);
      EXPECT_EQ(TdfDecoder::DecodeInteger(s), value);
      // The decoder has to consume exactly the bytes the encoder wrote, no more and no fewer.
      EXPECT_EQ(s.Remaining(), 0u);
    }
  }
}

TEST_F(TdfEncoderTest, StringsCountUtf16UnitsAndTheTerminator) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<uint8_t> bytes;
    std::string readBack;
  };
  // The length 101 is 100 letters plus the terminator: 101 mod 64 = 37 with the continuation bit
  // gives A5, and 101 >> 6 = 1 gives 01.
  std::vector<uint8_t> hundredA = Hex("A5 01");
  hundredA.insert(hundredA.end(), 100, 0x41);
  hundredA.push_back(0x00);
  // Each UTF-16 unit goes out as its low byte and each byte reads back as the character of that
  // value, so the euro sign's unit 0x20AC becomes AC and returns as U+00AC, the astral character's
  // two surrogate units leave 3D and 00, and bytes that are not valid UTF-8 are written as they
  // stand.
  const Case cases[] = {
      {"ascii", "abc", Hex("04 61 62 63 00"), "abc"},
      {"empty", "", Hex("01 00"), ""},
      {"hundred letters", std::string(100, 'A'), hundredA, std::string(100, 'A')},
      {"latin-1", "\xC3\xA9", Hex("02 E9 00"), "\xC3\xA9"},
      {"euro sign", "\xE2\x82\xAC", Hex("02 AC 00"), "\xC2\xAC"},
      {"astral", "\xF0\x9F\x98\x80", Hex("03 3D 00 00"), std::string("=\0", 2)},
      {"invalid byte", "\xE9t\xE9", Hex("04 E9 74 E9 00"), "\xC3\xA9t\xC3\xA9"},
      {"inner zero", std::string("a\0b", 3), Hex("04 61 00 62 00"), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = ValueOf(TdfString("ABCD", c.text));
    EXPECT_EQ(bytes, c.bytes) << c.name;
    ByteReader s(bytes);
    EXPECT_EQ(TdfDecoder::DecodeString(s), c.readBack) << c.name;
  }
}

TEST_F(TdfEncoderTest, BlobsAreTheirLengthAndBytes) {
  EXPECT_EQ(ValueOf(TdfBlob("ABCD", Hex("DE AD BE EF"))), Hex("04 DE AD BE EF"));
  EXPECT_EQ(ValueOf(TdfBlob("ABCD", {})), Hex("00"));
  std::vector<uint8_t> seventy = ValueOf(TdfBlob("ABCD", std::vector<uint8_t>(70, 0x11)));
  // 70 mod 64 = 6 with the continuation bit is 0x86 and 70 >> 6 = 1, so two length bytes plus 70
  // data bytes make 72.
  EXPECT_EQ(seventy.size(), 72u);
  EXPECT_EQ(seventy[0], 0x86);
  EXPECT_EQ(seventy[1], 0x01);
}

TEST_F(TdfEncoderTest, StructsAndUnionsWriteWhatTheDecoderReads) {
  // ADDR { member 0: VALU { PORT = 42127 } }: the 17 bytes the decoder reads back.
  TdfUnion addr(
      "ADDR", 0,
      std::make_unique<TdfStruct>("VALU", Items(std::make_unique<TdfInteger>("PORT", 42127))));
  // After ADDR's tag and union type 06 come member 00, VALU's tag with struct type 03, PORT's tag
  // with integer type 00 and its varint, then a 00 closing the struct; the union adds no closing
  // byte of its own.
  EXPECT_EQ(Encode(addr), Hex("86 49 32 06 00 DA 1B 35 03 C2 FC B4 00 8F 92 05 00"));

  TdfStruct marked("ABCD", Items(std::make_unique<TdfInteger>("PORT", 5)), true);
  auto moved = std::make_unique<TdfStruct>(std::move(marked));  // containers move whole
  // The has2 flag puts a 02 before the items and every struct ends in 00, so an empty unmarked
  // struct is that single byte.
  EXPECT_EQ(ValueOf(*moved), Hex("02 C2 FC B4 00 05 00"));
  EXPECT_EQ(ValueOf(TdfStruct("ABCD", {}, true)), Hex("02 00"));
  EXPECT_EQ(ValueOf(TdfStruct("ABCD", {})), Hex("00"));

  EXPECT_EQ(ValueOf(TdfUnion("ABCD", 127, nullptr)), Hex("7F"));
  // Only the low byte of the member goes out; only 127 itself means "no item".
  EXPECT_EQ(ValueOf(TdfUnion("ABCD", 0x0105, std::make_unique<TdfInteger>("A", 1))),
            Hex("05 84 00 00 00 01"));
  // An integer list is a count followed by one varint per element, so 64 takes two bytes.
  EXPECT_EQ(ValueOf(TdfIntegerList("ABCD", {1, 64, 2})), Hex("03 01 80 01 02"));
  EXPECT_EQ(ValueOf(TdfIntegerList("ABCD", {})), Hex("00"));
  // Vectors are their components as back-to-back varints with no count in front.
  EXPECT_EQ(ValueOf(TdfVector2("ABCD", 5, 64)), Hex("05 80 01"));
  EXPECT_EQ(ValueOf(TdfVector3("ABCD", 0, 1, 2)), Hex("00 01 02"));
}

TEST_F(TdfEncoderTest, EndMarkerIsOneZeroByteAndLogsOnlyWhenDebugging) {
  Capture();
  EXPECT_EQ(Encode(TdfEnd("ANY")), Hex("00"));
  EXPECT_TRUE(Logged().empty());
  // DebugLog is switched on only after the first encode, so that encode must leave the log empty.
  Configuration::DebugLog = true;
  Capture();
  EXPECT_EQ(Encode(TdfEnd("")), Hex("00"));
  EXPECT_EQ(Logged(), std::vector<std::string>{
                          "DEBUG: Writing TdfType END (byte 0, required in ResultNotification)"});
}

TEST_F(TdfEncoderTest, TypesWithoutAWriterLeaveTagAndTypeByteAndWarn) {
  Capture();
  // The tag and type byte are written before the type is looked at, so each unwritable type leaves
  // four bytes: 0x0A for float, 0x0B for time value, and 200 as C8.
  EXPECT_EQ(Encode(TdfFloat("ABCD", 1.0f)), Hex("86 28 E4 0A"));
  Tdf timeValue("ABCD", TdfBaseType::TDF_TYPE_TIMEVALUE);
  EXPECT_EQ(Encode(timeValue), Hex("86 28 E4 0B"));
  Tdf odd("ABCD", static_cast<TdfBaseType>(200));
  EXPECT_EQ(Encode(odd), Hex("86 28 E4 C8"));
  EXPECT_EQ(Logged(), (std::vector<std::string>{
                          " WARN: Unknown Tdf type: TDF_TYPE_FLOAT.",
                          " WARN: Unknown Tdf type: TDF_TYPE_TIMEVALUE.",
                          " WARN: Unknown Tdf type: 200.",
                      }));
}

TEST_F(TdfEncoderTest, ItemOfTheWrongClassFailsAfterItsTagAndTypeByte) {
  struct Case {
    const char* name;
    std::unique_ptr<Tdf> item;
  };
  // The cases are filled one by one because Case holds a unique_ptr, and an initializer list can
  // only copy its elements, never move them.
  Case cases[2];
  cases[0] = {"bare placeholder of type 0", std::make_unique<Tdf>()};
  auto relabelled = std::make_unique<TdfInteger>("HOST", 1);
  relabelled->type = TdfBaseType::TDF_TYPE_STRING;
  cases[1] = {"integer posing as string", std::move(relabelled)};
  for (Case& c : cases) {
    ByteWriter out;
    std::string failure = FailureOf([&] { TdfEncoder::WriteTdf(*c.item, out); });
    // rfind from position 0 can only match at the start, so this checks that the message begins
    // with the prefix.
    EXPECT_EQ(failure.rfind("FormatFailure: Unable to write the item", 0), 0u) << c.name << failure;
    // Four bytes out shows the tag and type byte were written before the item's class was checked.
    EXPECT_EQ(out.Size(), 4u) << c.name;
  }

  // A decoded union whose member item could not be read holds the placeholder.
  TdfUnion withPlaceholder("ADDR", 3, std::make_unique<Tdf>());
  // Only that it fails is required here, not the wording.
  EXPECT_NE(FailureOf([&] { Encode(withPlaceholder); }), "no failure");
  TdfUnion withoutItem("ADDR", 0, nullptr);
  EXPECT_EQ(FailureOf([&] { Encode(withoutItem); }),
            "FormatFailure: Unable to write the union 'ADDR': it has no member item.");
}

}  // namespace
}  // namespace BlazeServer
