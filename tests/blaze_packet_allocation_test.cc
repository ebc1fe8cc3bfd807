// What a failed allocation while a packet body is decoded becomes. This binary replaces the
// global operator new and delete (tests/failing_allocations.cc), so it holds only such tests.
#include <gtest/gtest.h>

#include "blaze/blaze.h"
#include "blaze/byte_reader.h"
#include "tests/codec_test_util.h"
#include "tests/failing_allocations.h"

namespace BlazeServer {
namespace {

using tavrelo_test::Concat;
using tavrelo_test::FailureOf;
using tavrelo_test::Hex;

class BlazePacketAllocationTest : public tavrelo_test::CodecTest {};

TEST_F(BlazePacketAllocationTest, AnyFailureOfTheBodyKeepsItsKindAndGainsThePosition) {
  // CLNT with 600 characters: its text is the one allocation of 512 bytes or more. The
  // packet: body length 0x25F, component 5, command 1, message number 42.
  std::vector<uint8_t> body = Hex("8E CB B4 01 99 09");
  body.insert(body.end(), 600, 'a');
  body.push_back(0x00);
  const std::vector<uint8_t> packet = Concat(Hex("02 5F 00 05 00 01 00 00 00 00 00 2A"), body);
  ByteReader reader(packet);
  Blaze::Packet p = Blaze::ReadBlazePacket(reader);
  ASSERT_EQ(p.Content, body);
  std::string description;
  {
    tavrelo_test::FailLargeAllocations fail(512);
    description = FailureOf([&] { Blaze::ReadPacketContent(p); });
  }
  // As a std::bad_alloc's full description reads, with the position after the characters.
  EXPECT_EQ(description, "OutOfMemory: std::bad_alloc\n@:25E");
  EXPECT_EQ(Blaze::ReadPacketContent(p).size(), 1u);
}

}  // namespace
}  // namespace BlazeServer
