#include "blaze/tdf_decoder.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "tests/codec_test_util.h"

namespace BlazeServer {
namespace {

using tavrelo_test::Concat;
using tavrelo_test::FailureOf;
using tavrelo_test::Hex;

const char* const kEndOfStream = "EndOfStream: Unable to read beyond the end of the stream.";

// The tag of the label ABCD, followed by a type byte, starts every item below.
std::vector<uint8_t> Item(const char* typeAndValue) {
  return Hex(std::string("86 28 E4 ") + typeAndValue);
}

class TdfDecoderTest : public tavrelo_test::CodecTest {
 protected:
  // Reads one item from `bytes`; `position` is where the reader stopped.
  std::unique_ptr<Tdf> Read(const std::vector<uint8_t>& bytes) {
    ByteReader s(bytes);
    std::unique_ptr<Tdf> item = TdfDecoder::ReadTdf(s);
    position = s.Position();
    return item;
  }
  // The failure of reading one item, and the position it left.
  std::string ReadFails(const std::vector<uint8_t>& bytes) {
    ByteReader s(bytes);
    std::string failure = FailureOf([&] { TdfDecoder::ReadTdf(s); });
    position = s.Position();
    return failure;
  }

  size_t position = 0;
};

TEST_F(TdfDecoderTest, TagsReadBackAsTheirLettersOnly) {
  struct Case {
    const char* tag;
    const char* label;
  };
  const Case cases[] = {
      {"A2 FC F4", "HOST"}, {"A7 00 00", "IP"},   {"C2 99 12", "PIDR"}, {"C2 99 32", "PIDR"},
      {"A6 44 19", "IDPY"}, {"84 08 A3", "ABC"},  {"00 00 00", ""},     {"FF FF FF", ""},
      {"CB 2C F4", "RRST"}, {"E2 4B B3", "XDNS"},
  };
  for (const Case& c : cases) {
    // RRST is followed by two extra values; for the other labels they stay unread.
    std::unique_ptr<Tdf> item = Read(Hex(std::string(c.tag) + " 00 07 01 02"));
    ASSERT_NE(item, nullptr) << c.tag;
    EXPECT_EQ(item->label, c.label) << c.tag;
    EXPECT_EQ(static_cast<TdfInteger&>(*item).value, 7u);
  }
}

TEST_F(TdfDecoderTest, CutTagCountsMissingBytesAsZeroAndTheTypeByteFails) {
  EXPECT_EQ(ReadFails(Hex("86 49")), kEndOfStream);
  EXPECT_EQ(position, 2u);
  // With a type byte and value after the cut, the tag reads as 86 49 00: ADD.
  std::vector<uint8_t> threeBytes = Hex("86 49 00");
  ByteReader s(threeBytes);
  EXPECT_THROW(TdfDecoder::ReadTdf(s), Failure);
}

TEST_F(TdfDecoderTest, VarintsReadLenientlyAndWrapPastBit63) {
  struct Case {
    const char* bytes;
    uint64_t value;
  };
  const Case cases[] = {
      {"00", 0},
      {"40", 0},  // bit 6 of the first byte carries nothing
      {"7F", 63},
      {"C0 01", 64},
      {"80 00", 0},
      {"80 80 00", 0},
      {"BF 7F", 8191},
      {"8F 92 05", 42127},
      {"81 80 80 F0 0F", 127ull * (1ull << 24) + 1},
      {"BF FF FF FF FF FF FF FF FF 03", std::numeric_limits<uint64_t>::max()},
      {"BF FF FF FF FF FF FF FF FF 7F", std::numeric_limits<uint64_t>::max()},
      {"80 80 80 80 80 80 80 80 80 80 01", 32},       // the eleventh group lands at bit 5
      {"80 80 80 80 80 80 80 80 80 80 80 01", 4096},  // the twelfth at bit 12
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = Hex(c.bytes);
    ByteReader s(bytes);
    EXPECT_EQ(TdfDecoder::DecodeInteger(s), c.value) << c.bytes;
    EXPECT_EQ(s.Remaining(), 0u) << c.bytes;
  }
}

TEST_F(TdfDecoderTest, EveryCutVarintFailsAtTheEndOfData) {
  std::vector<uint8_t> bytes = Hex("BF FF FF FF FF FF FF FF FF 03");
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    ByteReader s(std::span<const uint8_t>(bytes.data(), cut));
    EXPECT_EQ(FailureOf([&] { TdfDecoder::DecodeInteger(s); }), kEndOfStream) << cut;
    EXPECT_EQ(s.Position(), cut);
  }
}

TEST_F(TdfDecoderTest, StringsCountTheTerminatorAndNeverLookAtIt) {
  struct Case {
    const char* bytes;
    std::string text;
  };
  const Case cases[] = {
      {"04 61 62 63 00", "abc"},
      {"01 00", ""},
      {"00 58", ""},  // a length of 0 reads like 1
      {"01 58", ""},
      {"03 48 49 FF", "HI"},
      {"03 41 00 00", std::string("A\0", 2)},
      {"02 E9 00", "\xC3\xA9"},
      {"82 80 80 80 20 41 00", "A"},  // only the low 32 bits of the length count
      {"80 80 80 80 20 58", ""},      // low 32 bits 0
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = Hex(c.bytes);
    ByteReader s(bytes);
    EXPECT_EQ(TdfDecoder::DecodeString(s), c.text) << c.bytes;
    EXPECT_EQ(s.Remaining(), 0u) << c.bytes;
  }
}

TEST_F(TdfDecoderTest, CutStringsFailWithEveryByteConsumed) {
  const char* cases[] = {
      "04 41 42",                 // the characters run out
      "03 41 42",                 // the terminator is missing
      "01",                       // the terminator of the empty text is missing
      "80 80 80 80 10 41 42 43",  // a length of 0x80000000 wraps to 2^31 - 1 characters
      "BF FF FF FF 0F 41 42",     // 2^31 - 2 characters declared
  };
  for (const char* c : cases) {
    std::vector<uint8_t> bytes = Hex(c);
    ByteReader s(bytes);
    EXPECT_EQ(FailureOf([&] { TdfDecoder::DecodeString(s); }), kEndOfStream) << c;
    EXPECT_EQ(s.Remaining(), 0u) << c;
  }
}

TEST_F(TdfDecoderTest, NegativeStringLengthReadsOnlyTheTerminator) {
  std::vector<uint8_t> bytes = Hex("BB FF FF FF 1F 41 42");  // -5 in its low 32 bits
  ByteReader s(bytes);
  EXPECT_EQ(TdfDecoder::DecodeString(s), "");
  EXPECT_EQ(s.Remaining(), 1u);
}

TEST_F(TdfDecoderTest, BlobsReadTheirBytesOrFail) {
  auto blob = Read(Item("02 04 DE AD BE EF"));
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->type, TdfBaseType::TDF_TYPE_BINARY);
  EXPECT_EQ(static_cast<TdfBlob&>(*blob).data, Hex("DE AD BE EF"));
  EXPECT_TRUE(static_cast<TdfBlob&>(*Read(Item("02 00"))).data.empty());

  // Negative in its low 32 bits: the overflow failure, right after the length.
  EXPECT_EQ(ReadFails(Item("02 80 80 80 80 10 01 02 03")),
            "Overflow: Arithmetic operation resulted in an overflow.");
  EXPECT_EQ(position, 4u + 5u);
  // Longer than the data: what is there is consumed, then the end-of-data failure.
  EXPECT_EQ(ReadFails(Item("02 05 01 02")), kEndOfStream);
  EXPECT_EQ(position, 4u + 3u);
  EXPECT_EQ(ReadFails(Item("02 BF FF FF FF 0F")), kEndOfStream);  // 2^31 - 1 bytes declared
}

TEST_F(TdfDecoderTest, FloatsKeepTheirBitsInTheirOwnByteOrder) {
  auto bitsOf = [this](const char* value) {
    std::unique_ptr<Tdf> item = Read(Item(value));
    EXPECT_EQ(item->type, TdfBaseType::TDF_TYPE_FLOAT);
    return std::bit_cast<uint32_t>(static_cast<TdfFloat&>(*item).value);
  };
  EXPECT_EQ(bitsOf("0A 00 00 80 3F"), 0x3F800000u);  // 1.0, least significant byte first
  EXPECT_EQ(bitsOf("0A 3F 80 00 00"), 0x0000803Fu);  // a subnormal number
  EXPECT_EQ(bitsOf("0A 01 00 C0 FF"), 0xFFC00001u);  // a NaN pattern survives
  EXPECT_EQ(bitsOf("0A 00 00 00 80"), 0x80000000u);  // -0
  EXPECT_EQ(bitsOf("0A 80 3F"), 0x00003F80u);        // cut short: missing bytes are 0
  EXPECT_EQ(position, 6u);

  struct Case {
    const char* bytes;
    uint32_t bits;
  };
  const Case mapFloats[] = {{"3F 80 00 00", 0x3F800000u}, {"3F 80", 0x3F800000u}, {"", 0}};
  for (const Case& c : mapFloats) {
    std::vector<uint8_t> bytes = Hex(c.bytes);
    ByteReader s(bytes);
    EXPECT_EQ(std::bit_cast<uint32_t>(TdfDecoder::ReadFloat(s)), c.bits) << c.bytes;
    EXPECT_EQ(s.Remaining(), 0u);
  }
}

TEST_F(TdfDecoderTest, StructsEndAtTheirEndByteAndTakeMarkersBeforeAnyMember) {
  struct Case {
    const char* name;
    const char* value;
    bool has2;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"empty", "00", false, {}},
      {"marker first", "02 C2 FC B4 00 05 00", true, {"PORT"}},
      {"marker between members", "C2 FC B4 00 05 02 A2 FC F4 00 01 00", true, {"PORT", "HOST"}},
      // After a marker the next byte always starts a tag: 02 02 is a marker and the tag 02 ...
      {"two markers", "02 02 00 00 00 07 00", true, {""}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = Hex(c.value);
    ByteReader s(bytes);
    bool has2 = !c.has2;
    std::vector<std::unique_ptr<Tdf>> members = TdfDecoder::DecodeStruct(s, has2);
    EXPECT_EQ(has2, c.has2) << c.name;
    ASSERT_EQ(members.size(), c.labels.size()) << c.name;
    for (size_t i = 0; i < members.size(); ++i) EXPECT_EQ(members[i]->label, c.labels[i]) << c.name;
    EXPECT_EQ(s.Remaining(), 0u) << c.name;
  }
}

TEST_F(TdfDecoderTest, MarkerThenEndByteIsAMemberNotAnEmptyStruct) {
  std::vector<uint8_t> bytes = Hex("02 00");
  ByteReader s(bytes);
  bool has2 = false;
  EXPECT_EQ(FailureOf([&] { TdfDecoder::DecodeStruct(s, has2); }), kEndOfStream);
}

TEST_F(TdfDecoderTest, NestedStructEndsOnlyItself) {
  // OUTR { INNR { PORT = 5 }, HOST = 1 }, then an item after the struct.
  std::unique_ptr<Tdf> item =
      Read(Hex("BF 5D 32 03  A6 EB B2 03  C2 FC B4 00 05 00  A2 FC F4 00 01 00  E2 4B B3 00 00"));
  auto& outer = static_cast<TdfStruct&>(*item);
  EXPECT_EQ(outer.label, "OUTR");
  ASSERT_EQ(outer.data.size(), 2u);
  auto& inner = static_cast<TdfStruct&>(*outer.data[0]);
  EXPECT_EQ(inner.label, "INNR");
  ASSERT_EQ(inner.data.size(), 1u);
  EXPECT_EQ(static_cast<TdfInteger&>(*inner.data[0]).value, 5u);
  EXPECT_EQ(outer.data[1]->label, "HOST");
  EXPECT_EQ(position, 20u);
}

TEST_F(TdfDecoderTest, StructCutBeforeItsEndByteFails) {
  EXPECT_EQ(ReadFails(Item("03 C2 FC B4 00 05")), kEndOfStream);
  EXPECT_EQ(ReadFails(Item("03")), kEndOfStream);
}

TEST_F(TdfDecoderTest, UnknownTypeInsideAStructStopsItWithItsErrorLine) {
  // PORT = 5, then a member of type 13; the struct keeps PORT and its end byte stays unread.
  Capture();
  std::unique_ptr<Tdf> item = Read(Item("03 C2 FC B4 00 05 A2 FC F4 0D 00"));
  EXPECT_EQ(Logged(), (std::vector<std::string>{
                          " WARN: Unknown Tdf type: TDF_TYPE_END in TdfDecoder.ReadTdf()",
                          "ERROR: [TDFDEC CLASS] Tdf is null in DecodeStruct(Stream s, out bool "
                          "has2, string Label)",
                      }));
  auto& s = static_cast<TdfStruct&>(*item);
  ASSERT_EQ(s.data.size(), 1u);
  EXPECT_EQ(s.data[0]->label, "PORT");
  EXPECT_EQ(position, 4u + 5u + 4u);  // just after the type byte 0D
}

TEST_F(TdfDecoderTest, TypesWithoutAReaderWarnAndReadNothing) {
  struct Case {
    uint8_t type;
    const char* shown;
  };
  const Case cases[] = {{11, "TDF_TYPE_TIMEVALUE"},
                        {12, "TDF_TYPE_MAX"},
                        {13, "TDF_TYPE_END"},
                        {14, "14"},
                        {255, "255"}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = Concat(Hex("86 28 E4"), {c.type, 0x01, 0x02});
    Capture();
    EXPECT_EQ(Read(bytes), nullptr);
    EXPECT_EQ(Logged(), std::vector<std::string>{std::string(" WARN: Unknown Tdf type: ") +
                                                 c.shown + " in TdfDecoder.ReadTdf()"});
    EXPECT_EQ(position, 4u);
  }
}

TEST_F(TdfDecoderTest, UnionsReadOneMemberItemUnlessUnset) {
  // The 17 bytes of union ADDR, member 0, struct VALU holding PORT = 42127.
  std::unique_ptr<Tdf> item = Read(Hex("86 49 32 06 00 DA 1B 35 03 C2 FC B4 00 8F 92 05 00"));
  EXPECT_EQ(position, 17u);
  auto& addr = static_cast<TdfUnion&>(*item);
  EXPECT_EQ(addr.label, "ADDR");
  EXPECT_EQ(addr.activeMember, 0);
  auto& valu = static_cast<TdfStruct&>(*addr.data);
  EXPECT_EQ(valu.label, "VALU");
  EXPECT_FALSE(valu.has2);
  EXPECT_EQ(static_cast<TdfInteger&>(*valu.data.at(0)).value, 42127u);

  auto unset = Read(Item("06 7F 01 02"));
  EXPECT_EQ(position, 5u);
  auto& u = static_cast<TdfUnion&>(*unset);
  EXPECT_EQ(u.activeMember, 127);
  ASSERT_NE(u.data, nullptr);
  const Tdf& placeholder = *u.data;
  EXPECT_EQ(typeid(placeholder), typeid(Tdf));  // the bare base class
  EXPECT_EQ(u.data->type, TdfBaseType::TDF_TYPE_INTEGER);
  EXPECT_EQ(u.data->label, "");

  EXPECT_EQ(static_cast<TdfUnion&>(*Read(Item("06 C8 C2 FC B4 00 01"))).activeMember, 200);
  EXPECT_EQ(ReadFails(Item("06")), kEndOfStream);
}

TEST_F(TdfDecoderTest, UnionWithAnUnreadableItemKeepsItsPlaceholder) {
  Capture();
  auto item = Read(Item("06 03 C2 FC B4 0B 55 66"));
  EXPECT_EQ(Logged(),
            (std::vector<std::string>{
                " WARN: Unknown Tdf type: TDF_TYPE_TIMEVALUE in TdfDecoder.ReadTdf()",
                "ERROR: [TDFDEC CLASS] Tdf is null in DecodeTdfUnion(string label, Stream s)",
            }));
  auto& u = static_cast<TdfUnion&>(*item);
  EXPECT_EQ(u.activeMember, 3);
  const Tdf& placeholder = *u.data;
  EXPECT_EQ(typeid(placeholder), typeid(Tdf));
  EXPECT_EQ(position, 4u + 1u + 4u);  // the value bytes 55 66 stay unread
}

TEST_F(TdfDecoderTest, IntegerListsAndVectorsAreVarints) {
  EXPECT_EQ(static_cast<TdfIntegerList&>(*Read(Item("07 03 01 80 01 02"))).data,
            (std::vector<uint64_t>{1, 64, 2}));
  EXPECT_TRUE(static_cast<TdfIntegerList&>(*Read(Item("07 00"))).data.empty());
  // A count negative in its low 32 bits reads no value.
  EXPECT_TRUE(static_cast<TdfIntegerList&>(*Read(Item("07 80 80 80 80 10 01"))).data.empty());
  EXPECT_EQ(position, 4u + 5u);
  EXPECT_EQ(ReadFails(Item("07 BF FF FF FF 0F 01 02")), kEndOfStream);  // 2^31 - 1 declared

  std::unique_ptr<Tdf> pair = Read(Item("08 05 80 01"));
  auto& v2 = static_cast<TdfVector2&>(*pair);
  EXPECT_EQ(v2.type, TdfBaseType::TDF_TYPE_BLAZE_OBJECT_TYPE);
  EXPECT_EQ(v2.value1, 5u);
  EXPECT_EQ(v2.value2, 64u);
  std::unique_ptr<Tdf> triple = Read(Item("09 00 01 02"));
  auto& v3 = static_cast<TdfVector3&>(*triple);
  EXPECT_EQ(v3.type, TdfBaseType::TDF_TYPE_BLAZE_OBJECT_ID);
  EXPECT_EQ(v3.value1, 0u);
  EXPECT_EQ(v3.value2, 1u);
  EXPECT_EQ(v3.value3, 2u);
  EXPECT_EQ(ReadFails(Item("09 00 01")), kEndOfStream);
}

TEST_F(TdfDecoderTest, RrstItemsCarryTwoExtraValuesThatAreOnlyLogged) {
  Capture();
  auto item = Read(Hex("CB 2C F4 00 01 07 05"));
  EXPECT_EQ(Logged(), std::vector<std::string>{" INFO: PID = 5, Byte = 7, Label = RRST"});
  EXPECT_EQ(position, 7u);
  EXPECT_EQ(static_cast<TdfInteger&>(*item).value, 1u);

  // Even without a reader for the type the extra values are read, after the type warning.
  Capture();
  EXPECT_EQ(Read(Hex("CB 2C F4 0C FF 8F 92 05")), nullptr);
  EXPECT_EQ(Logged(), (std::vector<std::string>{
                          " WARN: Unknown Tdf type: TDF_TYPE_MAX in TdfDecoder.ReadTdf()",
                          " INFO: PID = 42127, Byte = 255, Label = RRST",
                      }));
  EXPECT_EQ(position, 8u);

  // The extra values are reads like any other: cut short, they fail.
  EXPECT_EQ(ReadFails(Hex("CB 2C F4 00 01 07")), kEndOfStream);
}

TEST_F(TdfDecoderTest, OneItemLogsAtMostTenLinesWhateverTheirKind) {
  // A struct of 100,000 members, each a union RRST whose item has no reader, followed by
  // RRST's two extra values: three lines a member (warning, error, info) without a bound.
  const std::vector<uint8_t> member = Hex("CB 2C F4 06 03 86 28 E4 0E 07 05");
  std::vector<uint8_t> bytes = Item("03");
  for (int i = 0; i < 100'000; ++i) bytes = Concat(std::move(bytes), member);
  bytes.push_back(0x00);

  Capture();
  std::unique_ptr<Tdf> item = Read(bytes);
  std::vector<std::string> logged = Logged();
  const std::string warning = " WARN: Unknown Tdf type: 14 in TdfDecoder.ReadTdf()";
  const std::string error =
      "ERROR: [TDFDEC CLASS] Tdf is null in DecodeTdfUnion(string label, Stream s)";
  const std::string info = " INFO: PID = 5, Byte = 7, Label = RRST";
  EXPECT_EQ(logged, (std::vector<std::string>{warning, error, info, warning, error, info, warning,
                                              error, info, warning}));
  // What is read does not depend on what is logged.
  EXPECT_EQ(position, bytes.size());
  auto& s = static_cast<TdfStruct&>(*item);
  ASSERT_EQ(s.data.size(), 100'000u);
  for (const std::unique_ptr<Tdf>& m : s.data) {
    const auto& u = static_cast<const TdfUnion&>(*m);
    ASSERT_EQ(u.label, "RRST");
    ASSERT_EQ(u.activeMember, 3);
    const Tdf& placeholder = *u.data;
    ASSERT_EQ(typeid(placeholder), typeid(Tdf));
  }

  // Each call has a bound of its own.
  Capture();
  Read(bytes);
  EXPECT_EQ(Logged().size(), 10u);
}

// `depth` structs labelled ABCD, one inside the other, each empty but for the next.
std::vector<uint8_t> NestedStructs(int depth) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < depth; ++i) bytes = Concat(bytes, Hex("86 28 E4 03"));
  bytes.insert(bytes.end(), static_cast<size_t>(depth), 0x00);
  return bytes;
}

TEST_F(TdfDecoderTest, NestingIsBoundedAcrossStructsUnionsAndStructElements) {
  const std::string tooDeep = "FormatFailure: Tdf items nest deeper than 64 levels.";
  EXPECT_NE(Read(NestedStructs(64)), nullptr);
  EXPECT_EQ(position, 64u * 5);
  EXPECT_EQ(ReadFails(NestedStructs(65)), tooDeep);

  // A union counts as a level: a union around 63 structs is fine, around 64 it is not.
  EXPECT_NE(Read(Concat(Item("06 00"), NestedStructs(63))), nullptr);
  EXPECT_EQ(ReadFails(Concat(Item("06 00"), NestedStructs(64))), tooDeep);

  // So does a struct element of a list or a map: list { struct { 63 structs } } is 64.
  auto list = [](int depth) {
    return Concat(Concat(Item("04 03 01"), NestedStructs(depth)), Hex("00"));
  };
  EXPECT_NE(Read(list(63)), nullptr);
  EXPECT_EQ(ReadFails(list(64)), tooDeep);
  auto map = [](int depth) {
    return Concat(Concat(Item("05 00 03 01 07"), NestedStructs(depth)), Hex("00"));
  };
  EXPECT_NE(Read(map(63)), nullptr);
  EXPECT_EQ(ReadFails(map(64)), tooDeep);
}

}  // namespace
}  // namespace BlazeServer
