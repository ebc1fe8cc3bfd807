/*
 * Tests of Blaze packet framing and body decoding. Parse reads a header and body with
 * ReadBlazePacket, and ReadPacketContent turns the body into Tdf items. CreatePacket and SendError
 * build outgoing bytes, which are compared with hex literals. FailureOf gives a failure as its
 * kind and message, plus "@:" and the decoder's position in hex. Capture and Logged collect the
 * log lines written in between.
 */
#include <gtest/gtest.h>

#include "blaze/blaze.h"
#include "blaze/send_error.h"
#include "blaze/tdf_decoder.h"
#include "tests/codec_test_util.h"

namespace BlazeServer {
namespace {

using tavrelo_test::Concat;
using tavrelo_test::FailureOf;
using tavrelo_test::Hex;
using tavrelo_test::Items;

class BlazePacketTest : public tavrelo_test::CodecTest {
 protected:
  // The reader's position after the packet is passed back on request, to show where header and
  // body ended: 16 for a 14-byte extended header plus a 2-byte body.
  static Blaze::Packet Parse(const std::vector<uint8_t>& bytes, size_t* position = nullptr) {
    ByteReader s(bytes);
    Blaze::Packet p = Blaze::ReadBlazePacket(s);
    if (position) *position = s.Position();
    return p;
  }
  // A packet of component 5, command 1, message number 42 around `body`.
  static std::vector<uint8_t> Request(const std::vector<uint8_t>& body) {
    // The length is the body size as two big-endian bytes, e.g. 19 gives "00 13". The message type
    // written after it is 0, so there is no length extension, and only bodies up to 65,535 bytes
    // fit.
    std::vector<uint8_t> header = {static_cast<uint8_t>(body.size() >> 8),
                                   static_cast<uint8_t>(body.size())};
    return Concat(Concat(header, Hex("00 05 00 01 00 00 00 00 00 2A")), body);
  }
  // An item whose encoding is exactly `size` bytes long: a blob of the right length.
  static std::unique_ptr<Tdf> ItemOfSize(size_t size) {
    // An item is 3 tag bytes, a type byte, a varint length and the data. For 70000: 69996 is above
    // 8195, so the varint takes 3 bytes and the blob holds 69993 bytes.
    size_t varint = size - 4 > 8192 + 3 ? 3 : 2;  // enough for the sizes used here
    return std::make_unique<TdfBlob>("DATA", std::vector<uint8_t>(size - 4 - varint, 0x5A));
  }
};

// Tag 8E CB B4, type 01 (string), and length 0x0E = 14, which covers the 13 characters and the
// closing 00. That makes 19 bytes in all.
const std::vector<uint8_t> kClntWarsawClient =
    Hex("8E CB B4 01 0E 77 61 72 73 61 77 20 63 6C 69 65 6E 74 00");

TEST_F(BlazePacketTest, HeaderFieldsAndBodyAreRead) {
  std::vector<uint8_t> bytes =
      Concat(Hex("00 13 00 05 00 01 00 00 00 00 00 2A"), kClntWarsawClient);
  // A 12-byte header plus the 19-byte body, matching the length field 0x13.
  ASSERT_EQ(bytes.size(), 31u);
  Blaze::Packet p = Parse(bytes);
  EXPECT_EQ(p.Length, 19);
  EXPECT_EQ(p.ComponentId, static_cast<uint16_t>(Blaze::Component::REDIRECTOR));
  EXPECT_EQ(p.CommandId, 1);
  EXPECT_EQ(p.ErrorCode, 0);
  EXPECT_EQ(p.MsgType, 0);
  EXPECT_EQ(p.MsgNum, 42);
  EXPECT_EQ(p.extLength, 0);
  EXPECT_FALSE(p.Incomplete);
  EXPECT_EQ(p.Content, kClntWarsawClient);

  std::vector<std::unique_ptr<Tdf>> items = Blaze::ReadPacketContent(p);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->label, "CLNT");
  EXPECT_EQ(static_cast<TdfString&>(*items[0]).value, "warsaw client");
}

TEST_F(BlazePacketTest, TailOfFourBytesOrFewerIsIgnored) {
  struct Case {
    size_t zeros;
    size_t items;
  };
  // Five zeros make a second item: three zero tag bytes give the empty label, type 0 is an
  // integer, and the value is 0. With one or four zeros the tail stays unread.
  for (Case c : {Case{1, 1}, Case{4, 1}, Case{5, 2}}) {
    std::vector<uint8_t> body = kClntWarsawClient;
    body.insert(body.end(), c.zeros, 0x00);
    std::vector<std::unique_ptr<Tdf>> items = Blaze::ReadPacketContent(Parse(Request(body)));
    ASSERT_EQ(items.size(), c.items) << c.zeros;
    if (c.items == 2) {
      EXPECT_EQ(items[1]->label, "");
      EXPECT_EQ(static_cast<TdfInteger&>(*items[1]).value, 0u);
    }
  }
  // Bodies of at most four bytes give no items, whatever those bytes are.
  for (const char* body : {"", "FF", "FF FF FF FF"}) {
    EXPECT_TRUE(Blaze::ReadPacketContent(Parse(Request(Hex(body)))).empty()) << body;
  }
}

TEST_F(BlazePacketTest, DecodingFailureCarriesThePositionInHex) {
  // HOST "127.0.0.1", then CLNT announcing 13 characters of which 7 are there.
  std::vector<uint8_t> body =
      Hex("A2 FC F4 01 0A 31 32 37 2E 30 2E 30 2E 31 00 8E CB B4 01 0E 77 61 72 73 61 77 20");
  ASSERT_EQ(body.size(), 27u);
  Blaze::Packet p = Parse(Request(body));
  // 0x1B is 27, the end of the body, where the CLNT text ran out after 7 of its 13 characters.
  EXPECT_EQ(FailureOf([&] { Blaze::ReadPacketContent(p); }),
            "EndOfStream: Unable to read beyond the end of the stream.\n@:1B");

  // The kind of the inner failure is kept: a blob length negative in its low 32 bits.
  EXPECT_EQ(FailureOf([&] {
              // The failure is reported at 9: 4 bytes of tag and type, then the 5-byte length
              // varint.
              Blaze::ReadPacketContent(Parse(Request(Hex("86 28 E4 02 80 80 80 80 10"))));
            }),
            "Overflow: Arithmetic operation resulted in an overflow.\n@:9");
  // Too deep a nesting, found at the 65th struct.
  std::vector<uint8_t> deep;
  // Each "86 28 E4 03" opens a struct inside the last one. Failure comes after the 65th opening:
  // 65 × 4 = 260 = 0x104.
  for (int i = 0; i < 65; ++i) deep = Concat(deep, Hex("86 28 E4 03"));
  EXPECT_EQ(FailureOf([&] { Blaze::ReadPacketContent(Parse(Request(deep))); }),
            "FormatFailure: Tdf items nest deeper than 64 levels.\n@:104");
}

TEST_F(BlazePacketTest, ItemWithoutReaderLeavesAnEmptyEntry) {
  // Starts collecting log lines, so that Logged() returns only what this decode writes.
  Capture();
  // ABCD of type 14 has no value that could be read, so CLNT follows it directly.
  auto items =
      Blaze::ReadPacketContent(Parse(Request(Concat(Hex("86 28 E4 0E"), kClntWarsawClient))));
  EXPECT_EQ(Logged(),
            std::vector<std::string>{" WARN: Unknown Tdf type: 14 in TdfDecoder.ReadTdf()"});
  ASSERT_EQ(items.size(), 2u);
  // The unreadable item keeps its slot as a null pointer, and decoding goes on at the next tag.
  EXPECT_EQ(items[0], nullptr);
  EXPECT_EQ(items[1]->label, "CLNT");
}

TEST_F(BlazePacketTest, OneBodyLogsAtMostTenDecoderLines) {
  // RRST = 1 with its extra values, a list of element type 2 with 3 elements, 100,000 items
  // of type 14, CLNT: one info line, three list warnings, then one warning an item.
  std::vector<uint8_t> body = Hex("CB 2C F4 00 01 07 05 86 28 E4 04 02 03");
  // 13 + 400,000 + 19 = 400,032 bytes, beyond what the two-byte length field can hold.
  for (int i = 0; i < 100'000; ++i) body = Concat(std::move(body), Hex("86 28 E4 0E"));
  body = Concat(std::move(body), kClntWarsawClient);
  // The length extension carries the body's length above 65,535.
  std::vector<uint8_t> header = Hex("00 00 00 05 00 01 00 00 00 10 00 2A 00 00");
  // 400,032 = 0x61AA0. Bytes 0-1 take the low half, 1A A0, and bytes 12-13 take the high half, 00
  // 06. Message type 0x0010 at bytes 8-9 makes the reader take those last two bytes.
  header[0] = static_cast<uint8_t>(body.size() >> 8);
  header[1] = static_cast<uint8_t>(body.size());
  header[12] = static_cast<uint8_t>(body.size() >> 24);
  header[13] = static_cast<uint8_t>(body.size() >> 16);
  Blaze::Packet p = Parse(Concat(header, body));
  ASSERT_EQ(p.Content.size(), body.size());

  const std::string list =
      " WARN: Unknown TdfList type: TDF_TYPE_BINARY in TdfDecoder.DecodeList()";
  const std::string item = " WARN: Unknown Tdf type: 14 in TdfDecoder.ReadTdf()";
  // Every body has a bound of its own.
  for (int pass = 0; pass < 2; ++pass) {
    Capture();
    std::vector<std::unique_ptr<Tdf>> items = Blaze::ReadPacketContent(p);
    // One info line, three list lines and six item lines make ten. The other 99,994 unknown items
    // are decoded without logging.
    EXPECT_EQ(Logged(), (std::vector<std::string>{" INFO: PID = 5, Byte = 7, Label = RRST", list,
                                                  list, list, item, item, item, item, item, item}));
    ASSERT_EQ(items.size(), 2u + 100'000u + 1u);
    EXPECT_EQ(static_cast<TdfInteger&>(*items[0]).value, 1u);
    // The list's element type 2 has no reader, so its three elements leave it empty.
    EXPECT_TRUE(static_cast<TdfList&>(*items[1]).list.empty());
    for (size_t i = 2; i < 2 + 100'000; ++i) ASSERT_EQ(items[i], nullptr) << i;
    EXPECT_EQ(static_cast<TdfString&>(*items.back()).value, "warsaw client");
  }
}

TEST_F(BlazePacketTest, LengthExtensionFollowsOnlyWhenTheTypeHasBit0x0010) {
  size_t position = 0;
  Blaze::Packet extended =
      Parse(Hex("00 02 00 05 00 01 00 00 10 10 00 01 00 00 AA BB CC"), &position);
  EXPECT_EQ(extended.MsgType, 0x1010);
  EXPECT_EQ(extended.extLength, 0);
  EXPECT_EQ(extended.Content, Hex("AA BB"));
  EXPECT_EQ(position, 16u);  // the bytes after the body stay unread

  // Type 0x1000 lacks the bit, so bytes 12-13 are already the body.
  Blaze::Packet plain = Parse(Hex("00 02 00 05 00 01 00 00 10 00 00 01 00 00 AA BB CC"), &position);
  EXPECT_EQ(plain.extLength, 0);
  EXPECT_EQ(plain.Content, Hex("00 00"));
  EXPECT_EQ(position, 14u);
}

TEST_F(BlazePacketTest, CutHeaderCountsMissingBytesAsZero) {
  // Only four header bytes are present. The length reads as 0, so the packet counts as complete
  // with an empty body.
  Blaze::Packet p = Parse(Hex("00 00 00 05"));
  EXPECT_EQ(p.Length, 0);
  EXPECT_EQ(p.ComponentId, 5);
  EXPECT_EQ(p.CommandId, 0);
  EXPECT_EQ(p.MsgNum, 0);
  EXPECT_FALSE(p.Incomplete);
  EXPECT_TRUE(p.Content.empty());
  EXPECT_TRUE(Blaze::ReadPacketContent(p).empty());

  // The message number's high byte is 01 and its low byte is missing, which gives 0x0100.
  EXPECT_EQ(Parse(Hex("00 00 00 05 00 01 00 00 00 00 01")).MsgNum, 0x0100);
  EXPECT_EQ(Parse({}).ComponentId, 0);
}

TEST_F(BlazePacketTest, IncompletePacketKeepsNoBodyAndCannotBeDecoded) {
  size_t position = 0;
  // The header declares 0x1D = 29 body bytes, but only 3 follow. Received records the 3 and
  // Content stays empty; the position stops at 12.
  Blaze::Packet p = Parse(Hex("00 1D 00 05 00 01 00 00 00 00 00 03 86 28 E4"), &position);
  EXPECT_TRUE(p.Incomplete);
  EXPECT_TRUE(p.Content.empty());
  EXPECT_EQ(p.Received, 3u);
  EXPECT_EQ(p.ComponentId, 5);
  EXPECT_EQ(p.MsgNum, 3);
  EXPECT_EQ(position, 12u);
  EXPECT_EQ(FailureOf([&] { Blaze::ReadPacketContent(p); }),
            "FormatFailure: Incomplete packet: the body declares 29 bytes, 3 follow.");

  // A body of almost 4 GiB declared in a 14-byte header: nothing is set aside for it.
  Blaze::Packet huge = Parse(Hex("FF FF 00 05 00 01 00 00 00 10 00 07 FF FF"));
  EXPECT_TRUE(huge.Incomplete);
  EXPECT_EQ(huge.Content.capacity(), 0u);
  EXPECT_EQ(FailureOf([&] { Blaze::ReadPacketContent(huge); }),
            "FormatFailure: Incomplete packet: the body declares 4294967295 bytes, 0 follow.");
  // The error reply needs no body.
  EXPECT_EQ(SendError(huge, 0x4000).createPacket(), Hex("00 00 00 05 00 01 40 00 30 00 00 07"));
}

TEST_F(BlazePacketTest, CreatePacketWritesHeaderAndItems) {
  // XDNS = 0 encodes as the five bytes E2 4B B3 00 00, which matches the length field 00 05.
  EXPECT_EQ(
      Blaze::CreatePacket(5, 1, 0, 0x1000, 42, Items(std::make_unique<TdfInteger>("XDNS", 0))),
      Hex("00 05 00 05 00 01 00 00 10 00 00 2A E2 4B B3 00 00"));
  // The low byte of the message type is never written.
  EXPECT_EQ(Blaze::CreatePacket(0x0801, 0xABCD, 0x1234, 0x10FF, 0xFFFE, {}),
            Hex("00 00 08 01 AB CD 12 34 10 00 FF FE"));
  // A null item makes CreatePacket fail, and any description of that failure differs from "no
  // failure".
  EXPECT_NE(
      FailureOf([] { Blaze::CreatePacket(5, 1, 0, 0x1000, 1, Items(std::unique_ptr<Tdf>())); }),
      "no failure");
}

TEST_F(BlazePacketTest, BodiesOver65535BytesGetTheLengthExtension) {
  struct Case {
    size_t body;
    const char* header;
  };
  // 65535 still fits the plain header. 65536 = 0x10000 gives low 0000, extension 0001 and type
  // 0x1010. 70000 = 0x11170 gives low 0x1170 and extension 0001.
  const Case cases[] = {
      {65535, "FF FF 00 05 00 01 00 00 10 00 00 2A"},
      {65536, "00 00 00 05 00 01 00 00 10 10 00 2A 00 01"},
      {70000, "11 70 00 05 00 01 00 00 10 10 00 2A 00 01"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes =
        Blaze::CreatePacket(5, 1, 0, 0x1000, 42, Items(ItemOfSize(c.body)));
    std::vector<uint8_t> header = Hex(c.header);
    ASSERT_EQ(bytes.size(), header.size() + c.body) << c.body;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + header.size()), header) << c.body;

    Blaze::Packet p = Parse(bytes);
    EXPECT_FALSE(p.Incomplete);
    EXPECT_EQ(p.Content.size(), c.body);
    auto items = Blaze::ReadPacketContent(p);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->label, "DATA");
  }
  Blaze::Packet p = Parse(Blaze::CreatePacket(5, 1, 0, 0x1000, 42, Items(ItemOfSize(70000))));
  // 4464 = 0x1170, the low 16 bits of 70000.
  EXPECT_EQ(p.Length, 4464);
  EXPECT_EQ(p.MsgType, 0x1010);
  EXPECT_EQ(p.extLength, 1);
}

TEST_F(BlazePacketTest, ErrorReplyCarriesTheRequestsNumbersAndTheReasonsLowBits) {
  Blaze::Packet request = Parse(Hex("00 00 00 09 00 03 12 34 20 00 01 02"));
  // The reply takes its error code from the reason's low 16 bits (0x14000 gives 4000, -1 gives
  // FFFF) and writes type 0x3000. The request's 12 34 and 20 00 are dropped.
  EXPECT_EQ(SendError(request, 0x4000).createPacket(), Hex("00 00 00 09 00 03 40 00 30 00 01 02"));
  EXPECT_EQ(SendError(request, 0x14000).createPacket(), Hex("00 00 00 09 00 03 40 00 30 00 01 02"));
  EXPECT_EQ(SendError(request, -1).createPacket(), Hex("00 00 00 09 00 03 FF FF 30 00 01 02"));
}

// The getServerInstance exchange: a request of three items, and the 66-byte reply.
TEST_F(BlazePacketTest, GetServerInstanceRequestAndReply) {
  // The length 0x1D = 29, plus the 12-byte header, gives 41 bytes.
  std::vector<uint8_t> request = Hex(
      "00 1d 00 05 00 01 00 00 00 00 00 03 86 28 e4 00 05 8e cb b4 01 0e 77 61 72 73 61 77 20 63 "
      "6c 69 65 6e 74 00 96 69 e8 00 01");
  ASSERT_EQ(request.size(), 41u);
  Capture();
  Blaze::Packet p = Parse(request);
  std::vector<std::unique_ptr<Tdf>> items = Blaze::ReadPacketContent(p);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]->label, "ABCD");
  EXPECT_EQ(items[1]->label, "CLNT");
  EXPECT_EQ(static_cast<TdfString&>(*items[1]).value, "warsaw client");
  EXPECT_EQ(items[2]->label, "EFGH");

  // The IP label holds two NUL bytes, so its length of 4 is given explicitly. 3232235796 is
  // 0xC0A80114, the same address as HOST.
  auto valu = std::make_unique<TdfStruct>(
      "VALU", Items(std::make_unique<TdfString>("HOST", "192.168.1.20"),
                    std::make_unique<TdfInteger>(std::string("IP\0\0", 4), 3232235796u),
                    std::make_unique<TdfInteger>("PORT", 10041)));
  auto reply =
      Items(std::make_unique<TdfUnion>("ADDR", 0, std::move(valu)),
            std::make_unique<TdfInteger>("SECU", 1), std::make_unique<TdfInteger>("XDNS", 0));
  // The reply's length field 0x36 = 54, plus the 12-byte header, gives the 66 bytes.
  EXPECT_EQ(
      Blaze::CreatePacket(5, 1, 0, static_cast<uint16_t>(Blaze::MessageType::REPLY), p.MsgNum,
                          reply),
      Hex("00 36 00 05 00 01 00 00 10 00 00 03 86 49 32 06 00 da 1b 35 03 a2 fc f4 01 0d 31 39 "
          "32 2e 31 36 38 2e 31 2e 32 30 00 a7 00 00 00 94 84 c0 8a 18 c2 fc b4 00 b9 9c 01 00 "
          "ce 58 f5 00 01 e2 4b b3 00 00"));
  EXPECT_TRUE(Logged().empty());  // the codec logs nothing on this road
}

// These are fixed protocol numbers that the tests above use as raw header values. LARGE_RESPOSNE
// is the 0x1010 type that carries the length extension.
TEST_F(BlazePacketTest, EnumerationsHoldTheProtocolValues) {
  EXPECT_EQ(static_cast<uint16_t>(Blaze::Component::USERSESSIONS), 0x7802);
  EXPECT_EQ(static_cast<uint16_t>(Blaze::MessageType::LARGE_RESPOSNE), 0x1010);
  EXPECT_EQ(static_cast<uint16_t>(Blaze::MessageType::CLIENT), 0x0010);
  EXPECT_EQ(static_cast<uint16_t>(Blaze::NetworkAddressMember::MEMBER_UNSET), 127);
  EXPECT_EQ(static_cast<uint16_t>(Blaze::GameState::IN_GAME), 131);
  EXPECT_EQ(static_cast<uint16_t>(Blaze::ErrorCodes::SYSTEM), 0x4001);
  EXPECT_EQ(static_cast<uint16_t>(Blaze::ErrorCodes::GUEST_SESSION_NOT_ALLOWED), 0x4073);
}

}  // namespace
}  // namespace BlazeServer
