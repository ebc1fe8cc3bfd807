// The memory that the items of one packet body may take: what each element, item, text and
// map key is charged, the exact boundary, and the bodies that fail or still decode at the
// size of one request chunk.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "blaze/blaze.h"
#include "blaze/codec_limits.h"
#include "blaze/request_memory.h"
#include "blaze/tdf_decoder.h"
#include "tests/codec_test_util.h"

namespace BlazeServer {
namespace {

using tavrelo_test::Concat;
using tavrelo_test::FailureOf;
using tavrelo_test::Hex;

constexpr size_t kChunkBody = (size_t{1} << 20) - 14;  // one chunk less an extended header
const std::string kOverBudget = "FormatFailure: The Tdf items of one body would take more than " +
                                std::to_string(kMaxDecodedBytesPerBody) + " bytes in TdfDecoder.";

std::vector<uint8_t> Varint(uint64_t value) {
  std::vector<uint8_t> out;
  if (value < 0x40) return {static_cast<uint8_t>(value)};
  out.push_back(static_cast<uint8_t>((value & 0x3F) | 0x80));
  value >>= 6;
  for (; value >= 0x80; value >>= 7) out.push_back(static_cast<uint8_t>((value & 0x7F) | 0x80));
  out.push_back(static_cast<uint8_t>(value));
  return out;
}

// The item ABCD: `head` (its type byte and what comes before the count), the count, and
// `count` elements made by `element`.
std::vector<uint8_t> Counted(std::string_view head, size_t count,
                             const std::function<std::vector<uint8_t>(size_t)>& element) {
  std::vector<uint8_t> bytes = Concat(Concat(Hex("86 28 E4"), Hex(head)), Varint(count));
  for (size_t i = 0; i < count; ++i) bytes = Concat(std::move(bytes), element(i));
  return bytes;
}

std::function<std::vector<uint8_t>(size_t)> Same(std::string_view hex) {
  return [bytes = Hex(hex)](size_t) { return bytes; };
}

// A map key of three bytes, different for each i.
std::vector<uint8_t> Key(size_t i) { return Varint(8192 + i); }

// A packet of component 5, command 1 around `body`, with the length extension.
Blaze::Packet BodyPacket(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> bytes = Hex("00 00 00 05 00 01 00 00 00 10 00 2A 00 00");
  bytes[0] = static_cast<uint8_t>(body.size() >> 8);
  bytes[1] = static_cast<uint8_t>(body.size());
  bytes[12] = static_cast<uint8_t>(body.size() >> 24);
  bytes[13] = static_cast<uint8_t>(body.size() >> 16);
  bytes = Concat(std::move(bytes), body);
  ByteReader s(bytes);
  return Blaze::ReadBlazePacket(s);
}

const std::vector<uint8_t> kClntWarsawClient =
    Hex("8E CB B4 01 0E 77 61 72 73 61 77 20 63 6C 69 65 6E 74 00");

class TdfMemoryBudgetTest : public tavrelo_test::CodecTest {};

TEST_F(TdfMemoryBudgetTest, ChargesUpToItsLimitAndFailsPastItWithoutSpending) {
  TdfDecoder::MemoryBudget memory(100);
  memory.Charge(60);
  memory.Charge(40);
  EXPECT_EQ(memory.Left(), 0u);
  memory.Charge(0);
  EXPECT_EQ(FailureOf([&] { memory.Charge(1); }), kOverBudget);
  EXPECT_EQ(memory.Left(), 0u);

  TdfDecoder::MemoryBudget fresh;
  EXPECT_EQ(fresh.Left(), kMaxDecodedBytesPerBody);
  EXPECT_EQ(FailureOf([&] { fresh.Charge(kMaxDecodedBytesPerBody + 1); }), kOverBudget);
  EXPECT_EQ(fresh.Left(), kMaxDecodedBytesPerBody);
}

// With a request's memory, each charge is drawn from it too; one that the request refuses
// fails as one over the body's own budget, and takes nothing from either.
TEST_F(TdfMemoryBudgetTest, ChargesAreDrawnFromTheRequestWhichMayRefuseThem) {
  SharedMemoryPool pool(1000);
  RequestMemory request(pool, 100);
  TdfDecoder::MemoryBudget memory(5000, &request);
  memory.Charge(600);
  EXPECT_EQ(request.Held(), 600u);
  EXPECT_EQ(pool.InUse(), 500u);
  EXPECT_EQ(FailureOf([&] { memory.Charge(501); }), kOverBudget);
  EXPECT_EQ(memory.Left(), 4400u);
  EXPECT_EQ(request.Held(), 600u);

  // A whole body: the decoding stops where the request can have no more.
  std::vector<uint8_t> body = Concat(kClntWarsawClient, Counted("04 03", 5000, Same("00")));
  Blaze::Packet p = BodyPacket(body);
  SharedMemoryPool small(64 << 10);
  RequestMemory limited(small, 0);
  p.Memory = &limited;
  std::string description = FailureOf([&] { Blaze::ReadPacketContent(p); });
  EXPECT_EQ(description.substr(0, kOverBudget.size() + 3), kOverBudget + "\n@:");
  EXPECT_TRUE(limited.Refused());
  EXPECT_LE(small.InUse(), size_t{64} << 10);
  SharedMemoryPool large(8 << 20);
  RequestMemory enough(large, 0);
  p.Memory = &enough;
  EXPECT_EQ(Blaze::ReadPacketContent(p).size(), 2u);
  EXPECT_GT(large.InUse(), 5000 * sizeof(TdfStruct));
}

// One item of each shape with `n` elements or members, and the memory that these take at
// the least: the element slots, and the objects that each element owns.
struct ChargedCase {
  const char* name;
  std::vector<uint8_t> bytes;
  size_t atLeast;
};

std::vector<ChargedCase> ChargedCases(size_t n) {
  const size_t value = sizeof(TdfValue);
  const size_t pair = 2 * value;
  const size_t keyNode = 3 * sizeof(void*);  // the links of a map's node for one key
  const std::string text(200, 'x');          // far too long to live inside its std::string
  std::vector<uint8_t> textElement = Varint(text.size() + 1);
  textElement.insert(textElement.end(), text.begin(), text.end());
  textElement.push_back(0);
  std::vector<uint8_t> blob = Concat(Hex("86 28 E4 02"), Varint(n));
  blob.insert(blob.end(), n, 0x5A);
  return {
      {"list of integers", Counted("04 00", n, Same("00")), n * value},
      {"list of empty structs", Counted("04 03", n, Same("00")), n * (value + sizeof(TdfStruct))},
      {"list of three-integer vectors", Counted("04 09", n, Same("00 00 00")),
       n * (value + sizeof(TdfVector3))},
      {"list of texts", Counted("04 01", n, [&](size_t) { return textElement; }),
       n * (value + text.size() + 1)},
      {"list of structs with one integer", Counted("04 03", n, Same("86 28 E4 00 05 00")),
       n * (value + sizeof(TdfStruct) + sizeof(void*) + sizeof(TdfInteger))},
      {"integer list", Counted("07", n, Same("05")), n * sizeof(uint64_t)},
      {"map of integers to integers",
       Counted("05 00 00", n, [](size_t i) { return Concat(Key(i), Hex("00")); }),
       n * (pair + keyNode + sizeof(uint64_t))},
      {"map of texts to integer lists",
       Counted("05 01 04", n,
               [&](size_t i) {
                 std::vector<uint8_t> key = textElement;
                 size_t first = key.size() - 1 - text.size();
                 key[first] = static_cast<uint8_t>('a' + i % 26);
                 key[first + 1] = static_cast<uint8_t>('a' + i / 26 % 26);
                 key[first + 2] = static_cast<uint8_t>('a' + i / 676 % 26);
                 return Concat(key, Hex("00 00"));
               }),
       n * (pair + keyNode + 2 * (text.size() + 1) + sizeof(TdfList))},
      {"map of floats to empty structs",
       Counted("05 0A 03", n,
               [](size_t i) {
                 return Concat(Hex("3F 80"),
                               {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 0x00});
               }),
       n * (pair + keyNode + sizeof(float) + sizeof(TdfStruct))},
      {"struct of unset unions",
       [&] {
         std::vector<uint8_t> bytes = Hex("86 28 E4 03");
         for (size_t i = 0; i < n; ++i) bytes = Concat(std::move(bytes), Hex("86 28 E4 06 7F"));
         bytes.push_back(0);
         return bytes;
       }(),
       n * (sizeof(void*) + sizeof(TdfUnion) + sizeof(Tdf))},
      {"struct of texts",
       [&] {
         std::vector<uint8_t> bytes = Hex("86 28 E4 03");
         for (size_t i = 0; i < n; ++i) {
           bytes = Concat(Concat(std::move(bytes), Hex("86 28 E4 01")), textElement);
         }
         bytes.push_back(0);
         return bytes;
       }(),
       n * (sizeof(void*) + sizeof(TdfString) + text.size() + 1)},
      {"blob", blob, n},
  };
}

TEST_F(TdfMemoryBudgetTest, EachShapeIsChargedWhatItTakesAndTheBoundIsExact) {
  constexpr size_t kElements = 1000;
  for (const ChargedCase& c : ChargedCases(kElements)) {
    SCOPED_TRACE(c.name);
    TdfDecoder::BodyBudget unbounded{{}, TdfDecoder::MemoryBudget(size_t{1} << 40)};
    ByteReader all(c.bytes);
    std::unique_ptr<Tdf> item = TdfDecoder::ReadTdf(all, unbounded);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(all.Position(), c.bytes.size());
    size_t spent = (size_t{1} << 40) - unbounded.memory.Left();
    // Room that doubles as it grows takes at most twice what it holds.
    EXPECT_GE(spent, c.atLeast);
    EXPECT_LE(spent, 2 * c.atLeast + 1024);

    // Exactly that much decodes the item again; a byte less fails it.
    TdfDecoder::BodyBudget enough{{}, TdfDecoder::MemoryBudget(spent)};
    ByteReader again(c.bytes);
    EXPECT_NE(TdfDecoder::ReadTdf(again, enough), nullptr);
    EXPECT_EQ(enough.memory.Left(), 0u);
    TdfDecoder::BodyBudget short1{{}, TdfDecoder::MemoryBudget(spent - 1)};
    ByteReader cut(c.bytes);
    EXPECT_EQ(FailureOf([&] { TdfDecoder::ReadTdf(cut, short1); }), kOverBudget);
  }
}

// A body of one chunk after the client type, filled with the elements that take the most
// memory for their bytes.
TEST_F(TdfMemoryBudgetTest, ChunkOfTheSmallestElementsFailsAsAMalformedBody) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>(size_t)> fill;  // an item of at most that many bytes
  };
  const Case cases[] = {
      {"list of empty structs", [](size_t room) { return Counted("04 03", room - 8, Same("00")); }},
      {"list of integers", [](size_t room) { return Counted("04 00", room - 8, Same("00")); }},
      {"list of empty texts",
       [](size_t room) { return Counted("04 01", (room - 8) / 2, Same("01 00")); }},
      {"list of three-integer vectors",
       [](size_t room) { return Counted("04 09", (room - 8) / 3, Same("00 00 00")); }},
      {"map of integers to empty structs",
       [](size_t room) {
         return Counted("05 00 03", (room - 8) / 4, [](size_t i) { return Concat(Key(i), {0}); });
       }},
      {"integer list", [](size_t room) { return Counted("07", room - 8, Same("00")); }},
      {"top-level unset unions",
       [](size_t room) {
         std::vector<uint8_t> items;
         while (items.size() + 5 <= room) items = Concat(std::move(items), Hex("86 28 E4 06 7F"));
         return items;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> body =
        Concat(kClntWarsawClient, c.fill(kChunkBody - kClntWarsawClient.size()));
    ASSERT_LE(body.size(), kChunkBody);
    Blaze::Packet p = BodyPacket(body);
    std::string description = FailureOf([&] { Blaze::ReadPacketContent(p); });
    EXPECT_EQ(description.substr(0, kOverBudget.size() + 3), kOverBudget + "\n@:");
  }
}

TEST_F(TdfMemoryBudgetTest, ChunkSizedBodiesOfLargeValuesOrUnreadableItemsStillDecode) {
  // After the client type, one chunk of items whose type has no reader: each is kept as an
  // empty entry.
  std::vector<uint8_t> unreadable = kClntWarsawClient;
  while (unreadable.size() + 4 <= kChunkBody) {
    unreadable = Concat(std::move(unreadable), Hex("86 28 E4 0B"));
  }
  tavrelo_test::CodecTest::Capture();
  std::vector<std::unique_ptr<Tdf>> items = Blaze::ReadPacketContent(BodyPacket(unreadable));
  Logged();
  // The last four bytes are the tail that is ignored.
  ASSERT_EQ(items.size(), 1 + (unreadable.size() - kClntWarsawClient.size()) / 4 - 1);
  EXPECT_EQ(static_cast<const TdfString&>(*items[0]).value, "warsaw client");
  for (size_t i = 1; i < items.size(); ++i) ASSERT_EQ(items[i], nullptr) << i;

  // One text of a whole chunk, of bytes that each take two in memory.
  const size_t characters = kChunkBody - 8;
  std::vector<uint8_t> text = Concat(Hex("8E CB B4 01"), Varint(characters + 1));
  text.insert(text.end(), characters, 0xE9);
  text.push_back(0);
  ASSERT_EQ(text.size(), kChunkBody);
  items = Blaze::ReadPacketContent(BodyPacket(text));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(static_cast<const TdfString&>(*items[0]).value.size(), 2 * characters);

  // One blob of a whole chunk.
  std::vector<uint8_t> blob = Concat(Hex("86 28 E4 02"), Varint(kChunkBody - 7));
  blob.insert(blob.end(), kChunkBody - 7, 0x5A);
  items = Blaze::ReadPacketContent(BodyPacket(blob));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(static_cast<const TdfBlob&>(*items[0]).data.size(), kChunkBody - 7);
}

}  // namespace
}  // namespace BlazeServer
