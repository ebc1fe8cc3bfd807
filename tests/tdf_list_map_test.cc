// Lists and maps, whose reader and writer accept different element forms.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "blaze/tdf_decoder.h"
#include "blaze/tdf_encoder.h"
#include "tests/codec_test_util.h"

namespace BlazeServer {
namespace {

using tavrelo_test::Concat;
using tavrelo_test::Encode;
using tavrelo_test::FailureOf;
using tavrelo_test::Hex;

const std::vector<uint8_t> kTag = Hex("86 28 E4");  // ABCD

class TdfListMapTest : public tavrelo_test::CodecTest {
 protected:
  // Reads the item ABCD of the given type byte and value.
  template <class T>
  std::unique_ptr<T> Read(const char* typeAndValue) {
    bytes_ = Concat(kTag, Hex(typeAndValue));
    ByteReader s(bytes_);
    std::unique_ptr<Tdf> item = TdfDecoder::ReadTdf(s);
    // Subtracting the three tag bytes and the type byte turns the reader position into an offset
    // within the value, so a test can see how far the decoder got; a value read whole leaves it at
    // the value's length.
    position = s.Position() - kTag.size() - 1;  // within the value
    EXPECT_NE(dynamic_cast<T*>(item.get()), nullptr) << typeAndValue;
    // release hands ownership to the returned pointer, so the item is freed only once.
    return std::unique_ptr<T>(static_cast<T*>(item.release()));
  }
  std::string ReadFails(const char* typeAndValue) {
    bytes_ = Concat(kTag, Hex(typeAndValue));
    ByteReader s(bytes_);
    std::string failure = FailureOf([&] { TdfDecoder::ReadTdf(s); });
    // Taken after a failure too, so it shows where the decoder stopped.
    position = s.Position() - kTag.size() - 1;
    return failure;
  }
  // The value bytes of an encoded item.
  static std::vector<uint8_t> ValueOf(const Tdf& item) {
    std::vector<uint8_t> bytes = Encode(item);
    return std::vector<uint8_t>(bytes.begin() + 4, bytes.end());
  }

  size_t position = 0;

 private:
  std::vector<uint8_t> bytes_;
};

TEST_F(TdfListMapTest, ListsReadTheFourElementFormsAndWriteThemBack) {
  struct Case {
    const char* value;
    TdfBaseType type;
    size_t size;
  };
  // Each value is element type, count, then elements: integers 1 and 64, one string "AB" of length
  // 3, two structs of which the first is a lone 00 and the second starts with the 02 marker, and
  // one type-9 vector 00 01 02.
  const Case cases[] = {
      {"00 02 01 80 01", TdfBaseType::TDF_TYPE_INTEGER, 2},
      {"01 01 03 41 42 00", TdfBaseType::TDF_TYPE_STRING, 1},
      {"03 02 00 02 C2 FC B4 00 05 00", TdfBaseType::TDF_TYPE_STRUCT, 2},
      {"09 01 00 01 02", TdfBaseType::TDF_TYPE_BLAZE_OBJECT_ID, 1},
  };
  for (const Case& c : cases) {
    // 04 is the list's own type byte: part of Read's input but not of the value that ValueOf
    // returns.
    std::string value = std::string("04 ") + c.value;
    auto list = Read<TdfList>(value.c_str());
    EXPECT_EQ(list->listType, c.type) << c.value;
    EXPECT_EQ(list->list.size(), c.size) << c.value;
    EXPECT_EQ(position, Hex(value).size() - 1) << c.value;
    // Writing the list back has to reproduce the value byte for byte.
    EXPECT_EQ(ValueOf(*list), Hex(c.value)) << c.value;
  }

  // Integer elements are held as uint64_t in the variant and string elements as std::string.
  auto integers = Read<TdfList>("04 00 02 01 80 01");
  EXPECT_EQ(std::get<uint64_t>(integers->list[0]), 1u);
  EXPECT_EQ(std::get<uint64_t>(integers->list[1]), 64u);
  EXPECT_EQ(std::get<std::string>(Read<TdfList>("04 01 01 03 41 42 00")->list[0]), "AB");

  // One struct element that is a lone 00: it comes back unlabelled, without the has2 marker and
  // without items.
  auto structs = Read<TdfList>("04 03 01 00");
  const TdfStruct& element = *std::get<std::unique_ptr<TdfStruct>>(structs->list[0]);
  EXPECT_EQ(element.label, "");
  EXPECT_EQ(element.type, TdfBaseType::TDF_TYPE_INTEGER);  // made without parameters
  EXPECT_FALSE(element.has2);
  EXPECT_TRUE(element.data.empty());

  // A type-9 element is read as a TdfVector3 with components 0, 1 and 2.
  auto vectors = Read<TdfList>("04 09 01 00 01 02");
  const TdfVector3& vector = *std::get<std::unique_ptr<TdfVector3>>(vectors->list[0]);
  EXPECT_EQ(vector.label, "");
  EXPECT_EQ(vector.value3, 2u);
}

TEST_F(TdfListMapTest, ListCountsKeepTheirLowSigned32Bits) {
  struct Case {
    const char* value;
    size_t elements;
    size_t position;
  };
  // After a first byte of 6 bits, each 0x80 adds 7 zero bits and 0x20 lands at bit 32, giving
  // 2^32; its low 32 bits are 0, so no element is read and 07 stays unread at offset 6. With 0x10
  // the count is 2^31, negative as a signed 32-bit number, and also reads nothing; 2^32 + 1 keeps
  // 1 and reads the 07.
  const Case cases[] = {
      {"04 00 00 07", 0, 2},
      {"04 00 80 80 80 80 20 07", 0, 6},  // 2^32
      {"04 00 80 80 80 80 10 07", 0, 6},  // 2^31, negative
      {"04 00 81 80 80 80 20 07", 1, 7},  // 2^32 + 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read<TdfList>(c.value)->list.size(), c.elements) << c.value;
    EXPECT_EQ(position, c.position) << c.value;
  }
  // BF FF FF FF 0F is 2^31 - 1, a positive count, so the decoder keeps reading integers until the
  // two bytes run out.
  EXPECT_EQ(ReadFails("04 00 BF FF FF FF 0F 01 02"),
            "EndOfStream: Unable to read beyond the end of the stream.");
}

TEST_F(TdfListMapTest, ListOfATypeWithoutReaderIsEmptyAndWarnsAtMostTenTimes) {
  struct Case {
    const char* value;
    const char* shown;
    size_t warnings;
    size_t position;  // just after the count: the element bytes follow unread
  };
  // One warning is logged per declared element up to a cap of ten, so 2^31 - 1 elements give ten;
  // type 0x0E has no name and is shown as its decimal value 14.
  const Case cases[] = {
      {"04 02 03 11 22 33", "TDF_TYPE_BINARY", 3, 2},
      {"04 0E 01 11", "14", 1, 2},
      {"04 0A 02 3F 80 00 00", "TDF_TYPE_FLOAT", 2, 2},
      {"04 05 BF FF FF FF 0F 11", "TDF_TYPE_MAP", 10, 6},  // 2^31 - 1 declared
  };
  for (const Case& c : cases) {
    Capture();
    auto list = Read<TdfList>(c.value);
    std::vector<std::string> logged = Logged();
    EXPECT_TRUE(list->list.empty()) << c.value;
    EXPECT_EQ(position, c.position) << c.value;
    ASSERT_EQ(logged.size(), c.warnings) << c.value;
    for (const std::string& line : logged) {
      EXPECT_EQ(line, std::string(" WARN: Unknown TdfList type: ") + c.shown +
                          " in TdfDecoder.DecodeList()");
    }
  }
}

TEST_F(TdfListMapTest, MapsReadKeysAndValuesOfTheirFiveForms) {
  // After the map type byte 05 come key type, value type, count and the pairs: here the string "A"
  // of length 2 mapped to 5.
  auto textToInt = Read<TdfMap>("05 01 00 01 02 41 00 05");
  EXPECT_EQ(textToInt->type1, TdfBaseType::TDF_TYPE_STRING);
  EXPECT_EQ(textToInt->type2, TdfBaseType::TDF_TYPE_INTEGER);
  ASSERT_EQ(textToInt->map.size(), 1u);
  EXPECT_EQ(std::get<std::string>(textToInt->map[0].first), "A");
  EXPECT_EQ(std::get<uint64_t>(textToInt->map[0].second), 5u);

  // Key 1 maps to the four float bytes 3F 80 00 00, which is 1.0 in IEEE single precision.
  auto intToFloat = Read<TdfMap>("05 00 0A 01 01 3F 80 00 00");
  EXPECT_EQ(std::get<float>(intToFloat->map.at(0).second), 1.0f);  // most significant byte first

  // Value type 04 is a nested list with element type 00, count 1 and element 7; it has no tag, so
  // its label is empty.
  auto intToList = Read<TdfMap>("05 00 04 01 02 00 01 07");
  const TdfList& nested = *std::get<std::unique_ptr<TdfList>>(intToList->map.at(0).second);
  EXPECT_EQ(nested.label, "");
  EXPECT_EQ(nested.listType, TdfBaseType::TDF_TYPE_INTEGER);
  ASSERT_EQ(nested.list.size(), 1u);
  EXPECT_EQ(std::get<uint64_t>(nested.list[0]), 7u);

  // The key struct holds PORT = 5 and ends in 00 and the value struct is a lone 00, so all ten
  // value bytes are read.
  auto structToStruct = Read<TdfMap>("05 03 03 01 C2 FC B4 00 05 00 00");
  EXPECT_EQ(std::get<std::unique_ptr<TdfStruct>>(structToStruct->map.at(0).first)->data.size(), 1u);
  EXPECT_EQ(position, 10u);

  // Count 2^31 is negative as a signed 32-bit number, so no pair is read and the last two bytes
  // stay after the count, at offset 7.
  EXPECT_TRUE(Read<TdfMap>("05 00 00 80 80 80 80 10 01 01")->map.empty());  // negative count
  EXPECT_EQ(position, 7u);
}

TEST_F(TdfListMapTest, NestedListInAMapMustHoldIntegers) {
  // Element type 01 is refused only after the nested element type and count have been read.
  EXPECT_EQ(ReadFails("05 00 04 01 02 01 01 07"),
            "FormatFailure: Unknown TDFList type : 0x01in TdfDecoder.ReadList()");
  EXPECT_EQ(position, 6u);  // just after the nested count
  EXPECT_EQ(ReadFails("05 00 04 01 02 05 00"),
            "FormatFailure: Unknown TDFList type : 0x05in TdfDecoder.ReadList()");
  EXPECT_EQ(ReadFails("05 00 04 01 02 AB 00"),
            "FormatFailure: Unknown TDFList type : 0xABin TdfDecoder.ReadList()");
}

TEST_F(TdfListMapTest, MapKeepsKeysWhoseValuesHaveNoReader) {
  Capture();
  // Value type 02 has no reader and its bytes are not consumed, so each following byte is taken as
  // the next key: keys 1, 2 and 3, each with an absent value and a warning.
  auto map = Read<TdfMap>("05 00 02 03 01 02 03");
  std::vector<std::string> logged = Logged();
  ASSERT_EQ(map->map.size(), 3u);
  for (const auto& [key, value] : map->map)
    EXPECT_TRUE(std::holds_alternative<std::monostate>(value));
  EXPECT_EQ(std::get<uint64_t>(map->map[2].first), 3u);
  EXPECT_EQ(logged,
            std::vector<std::string>(
                3, " WARN: Unknown list item type: TDF_TYPE_BINARY in TdfDecoder.DecodeTdfMap()"));

  // Twelve pairs: all kept, ten warnings.
  Capture();
  // Twelve keys 01 to 0C after the three header bytes put the position at 15, while the warnings
  // stop at ten.
  map = Read<TdfMap>("05 00 0B 0C 01 02 03 04 05 06 07 08 09 0A 0B 0C");
  EXPECT_EQ(Logged().size(), 10u);
  EXPECT_EQ(map->map.size(), 12u);
  EXPECT_EQ(position, 15u);
}

TEST_F(TdfListMapTest, MapWithNeitherTypeReadableIsEmptyAfterItsCount) {
  Capture();
  // With neither type readable nothing is read past the count, and one warning names each of the
  // two types.
  auto map = Read<TdfMap>("05 02 07 01 11 22");
  EXPECT_EQ(Logged(),
            (std::vector<std::string>{
                " WARN: Unknown list item type: TDF_TYPE_BINARY in TdfDecoder.DecodeTdfMap()",
                " WARN: Unknown list item type: TDF_TYPE_VARIABLE in TdfDecoder.DecodeTdfMap()",
            }));
  EXPECT_TRUE(map->map.empty());
  EXPECT_EQ(position, 3u);

  Capture();
  // Count 2^31 - 1 leaves the position after its five bytes, at 7, and the warnings are capped at
  // ten lines.
  map = Read<TdfMap>("05 02 09 BF FF FF FF 0F 11 22");
  EXPECT_EQ(Logged().size(), 10u);
  EXPECT_TRUE(map->map.empty());
  EXPECT_EQ(position, 7u);
}

TEST_F(TdfListMapTest, MapRefusesAbsentAndEqualKeys) {
  struct Case {
    const char* name;
    const char* value;
    const char* failure;
    size_t position;
  };
  // Each position is where reading stopped: the unreadable key fails after its pair's value 05 is
  // read, and a repeated key fails after the repeated pair's value, e.g. at 9 for the third
  // integer pair (5, 3). Float keys compare by value, so 7F C0 00 00 and FF C0 00 01, both NaN,
  // count as equal, and so do +0 and -0.
  const Case cases[] = {
      {"key without reader", "05 02 00 01 05 07",
       "FormatFailure: A map key of type TDF_TYPE_BINARY cannot be read in "
       "TdfDecoder.DecodeTdfMap().",
       4},
      {"equal integer keys", "05 00 00 03 05 01 06 02 05 03",
       "FormatFailure: An item with the same key has already been added in "
       "TdfDecoder.DecodeTdfMap().",
       9},
      {"equal texts", "05 01 00 02 02 61 00 01 02 61 00 02",
       "FormatFailure: An item with the same key has already been added in "
       "TdfDecoder.DecodeTdfMap().",
       11},
      {"all NaNs are one key", "05 0A 00 02 7F C0 00 00 01 FF C0 00 01 02",
       "FormatFailure: An item with the same key has already been added in "
       "TdfDecoder.DecodeTdfMap().",
       13},
      {"+0 equals -0", "05 0A 00 02 00 00 00 00 01 80 00 00 00 02",
       "FormatFailure: An item with the same key has already been added in "
       "TdfDecoder.DecodeTdfMap().",
       13},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadFails(c.value), c.failure) << c.name;
    EXPECT_EQ(position, c.position) << c.name;
  }
  // Letter case makes texts differ; struct keys equal only themselves.
  EXPECT_EQ(Read<TdfMap>("05 01 00 02 02 61 00 01 02 41 00 02")->map.size(), 2u);
  // Both struct keys are empty, a lone 00 each, yet both pairs are kept.
  EXPECT_EQ(Read<TdfMap>("05 03 00 02 00 01 00 02")->map.size(), 2u);
}

TEST_F(TdfListMapTest, CutListsAndMapsFailAtTheEndOfData) {
  // Each input stops inside a type byte, count, element or pair, and each must fail with end of
  // stream rather than yield a partial item.
  const char* cases[] = {"04", "04 00", "04 00 02 01", "04 01 01 03 41", "04 03 01 C2 FC B4 00 05",
                         "05", "05 00", "05 00 00",    "05 00 00 01 05", "05 00 0A 01"};
  for (const char* c : cases) {
    EXPECT_EQ(ReadFails(c), "EndOfStream: Unable to read beyond the end of the stream.") << c;
  }
  // A float value that is cut short takes the bytes that are there.
  EXPECT_EQ(std::get<float>(Read<TdfMap>("05 00 0A 01 01 3F 80")->map.at(0).second), 1.0f);
}

TEST_F(TdfListMapTest, IntegerListElementsAreWrittenFromTheirDecimalText) {
  struct Case {
    const char* text;
    const char* bytes;  // nullptr: the writing fails
  };
  // String elements of an integer list are parsed as decimal: surrounding whitespace and a leading
  // + pass and -0 gives 0, while values above 2^64 - 1, -1, inner spaces, empty or sign-only text
  // and hex all fail.
  const Case cases[] = {
      {"42", "00 01 2A"},
      {" +42\t", "00 01 2A"},
      {"-0", "00 01 00"},
      {"18446744073709551615", "00 01 BF FF FF FF FF FF FF FF FF 03"},
      {"18446744073709551616", nullptr},
      {"-1", nullptr},
      {"4 2", nullptr},
      {"", nullptr},
      {"+", nullptr},
      {"0x10", nullptr},
  };
  for (const Case& c : cases) {
    // TdfValue can hold a unique_ptr, so elements are moved in through a vector rather than copied
    // from an initializer list.
    std::vector<TdfValue> elements;
    elements.emplace_back(std::string(c.text));
    TdfList list("ABCD", TdfBaseType::TDF_TYPE_INTEGER, std::move(elements));
    if (c.bytes) {
      EXPECT_EQ(ValueOf(list), Hex(c.bytes)) << c.text;
    } else {
      EXPECT_EQ(FailureOf([&] { Encode(list); }),
                "FormatFailure: A list element of type TDF_TYPE_INTEGER is not an unsigned 64-bit "
                "decimal number.")
          << c.text;
    }
  }
  std::vector<TdfValue> structElement;
  structElement.emplace_back(std::make_unique<TdfStruct>());
  TdfList structAsInteger("ABCD", TdfBaseType::TDF_TYPE_INTEGER, std::move(structElement));
  // A struct element is neither number nor text, so writing it as an integer fails too.
  EXPECT_NE(FailureOf([&] { Encode(structAsInteger); }), "no failure");
}

TEST_F(TdfListMapTest, WritersRefuseElementsOfTheWrongKind) {
  std::vector<TdfValue> integer;
  integer.emplace_back(uint64_t{5});
  // An integer where a string element is expected is refused, not turned into its decimal text.
  TdfList integerAsText("ABCD", TdfBaseType::TDF_TYPE_STRING, std::move(integer));
  EXPECT_EQ(
      FailureOf([&] { Encode(integerAsText); }),
      "FormatFailure: A list element of type TDF_TYPE_STRING is absent or not of the kind its "
      "type needs.");

  TdfMapEntries textKey;
  textKey.emplace_back(std::string("5"), uint64_t{1});
  // The text key "5" is not converted to an integer key, unlike the text elements of an integer
  // list.
  TdfMap textAsIntegerKey("ABCD", TdfBaseType::TDF_TYPE_INTEGER, TdfBaseType::TDF_TYPE_INTEGER,
                          std::move(textKey));
  EXPECT_EQ(
      FailureOf([&] { Encode(textAsIntegerKey); }),
      "FormatFailure: A map key of type TDF_TYPE_INTEGER is absent or not of the kind its type "
      "needs.");

  TdfMapEntries absentValue;
  absentValue.emplace_back(uint64_t{1}, std::monostate{});
  TdfMap absent("ABCD", TdfBaseType::TDF_TYPE_INTEGER, TdfBaseType::TDF_TYPE_STRUCT,
                std::move(absentValue));
  ByteWriter out;
  EXPECT_NE(FailureOf([&] { TdfEncoder::WriteTdf(absent, out); }), "no failure");
  // Tag, map type 05, key type 00, value type 03, count 01 and key 01 were written before the
  // absent struct value failed, and the writer does not take them back.
  EXPECT_EQ(out.Release(), Hex("86 28 E4 05 00 03 01 01"));  // what came before stays written
}

TEST_F(TdfListMapTest, WritersWarnForTypesTheyDoNotWrite) {
  Capture();
  std::vector<TdfValue> floats;
  floats.emplace_back(1.0f);
  floats.emplace_back(2.0f);
  // A float list keeps its type byte and count but writes no elements, and warns once per list,
  // empty or not.
  EXPECT_EQ(ValueOf(TdfList("ABCD", TdfBaseType::TDF_TYPE_FLOAT, std::move(floats))), Hex("0A 02"));
  EXPECT_EQ(ValueOf(TdfList("ABCD", TdfBaseType::TDF_TYPE_FLOAT, {})), Hex("0A 00"));
  EXPECT_EQ(Logged(), std::vector<std::string>(2, " WARN: Unknown list type: TDF_TYPE_FLOAT."));

  // A map read with list values is written with its keys only, one warning per value.
  auto map = Read<TdfMap>("05 00 04 02 02 00 01 07 03 00 00");
  Capture();
  EXPECT_EQ(ValueOf(*map), Hex("00 04 02 02 03"));
  EXPECT_EQ(Logged(), std::vector<std::string>(
                          2, " WARN: Unknown list item type: TDF_TYPE_LIST in WriteTdfMap."));

  // Integer lists are written by maps only, type-9 vectors by lists only.
  std::vector<TdfValue> integerLists;
  integerLists.emplace_back(std::make_unique<TdfIntegerList>("", std::vector<uint64_t>{1}));
  TdfMapEntries vectors;
  vectors.emplace_back(uint64_t{1}, std::make_unique<TdfVector3>("", 0, 1, 2));
  Capture();
  // 07 and 01 are the list's element type and count; the integer list element itself is not
  // written.
  EXPECT_EQ(ValueOf(TdfList("ABCD", TdfBaseType::TDF_TYPE_VARIABLE, std::move(integerLists))),
            Hex("07 01"));
  // The type-9 value after key 1 is dropped with a warning.
  EXPECT_EQ(ValueOf(TdfMap("ABCD", TdfBaseType::TDF_TYPE_INTEGER,
                           TdfBaseType::TDF_TYPE_BLAZE_OBJECT_ID, std::move(vectors))),
            Hex("00 09 01 01"));
  EXPECT_EQ(Logged(),
            (std::vector<std::string>{
                " WARN: Unknown list type: TDF_TYPE_VARIABLE.",
                " WARN: Unknown list item type: TDF_TYPE_BLAZE_OBJECT_ID in WriteTdfMap."}));
}

TEST_F(TdfListMapTest, MapsAreWrittenInTheOrderTheirPairsWereAdded) {
  TdfMapEntries entries;
  entries.emplace_back(uint64_t{9}, std::string("z"));
  entries.emplace_back(uint64_t{1}, std::string("a"));
  entries.emplace_back(uint64_t{5}, std::string(""));
  TdfMap map("ABCD", TdfBaseType::TDF_TYPE_INTEGER, TdfBaseType::TDF_TYPE_STRING,
             std::move(entries));
  // Pairs come out in insertion order 9, 1, 5, not sorted; each string value carries its length
  // including the terminator, so the empty string is 01 00.
  EXPECT_EQ(ValueOf(map), Hex("00 01 03 09 02 7A 00 01 02 61 00 05 01 00"));

  TdfMapEntries lists;
  lists.emplace_back(std::string("k"),
                     std::make_unique<TdfIntegerList>("", std::vector<uint64_t>{1, 64}));
  auto structValue = std::make_unique<TdfStruct>();
  structValue->has2 = true;
  TdfMapEntries structs;
  structs.emplace_back(uint64_t{0}, std::move(structValue));
  // Value type 07 writes the integer list as count and varints, 02 01 80 01, after the key text
  // "k".
  EXPECT_EQ(ValueOf(TdfMap("ABCD", TdfBaseType::TDF_TYPE_STRING, TdfBaseType::TDF_TYPE_VARIABLE,
                           std::move(lists))),
            Hex("01 07 01 02 6B 00 02 01 80 01"));
  // A struct value with has2 set writes the 02 marker and its closing 00.
  EXPECT_EQ(ValueOf(TdfMap("ABCD", TdfBaseType::TDF_TYPE_INTEGER, TdfBaseType::TDF_TYPE_STRUCT,
                           std::move(structs))),
            Hex("00 03 01 00 02 00"));
}

}  // namespace
}  // namespace BlazeServer
