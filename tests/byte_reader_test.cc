/*
 * Tests the byte reader, writer and byte swapping used by the codec. A single-byte read past the
 * end throws a Failure and leaves the position where it was. Block reads and Take return only what
 * remains, and never throw. StepBack undoes one byte read and fails at the start. The writer
 * appends and empties itself on Release, and SwapBytes reverses a 32-bit word.
 */
#include "blaze/byte_reader.h"

#include <gtest/gtest.h>

#include "blaze/byte_writer.h"
#include "blaze/swap_bytes.h"
#include "tests/codec_test_util.h"

namespace BlazeServer {
namespace {

using tavrelo_test::Hex;

TEST(ByteReaderTest, SingleByteReadFailsAtTheEndAndKeepsThePosition) {
  std::vector<uint8_t> data = Hex("0A 0B");
  ByteReader s(data);
  EXPECT_EQ(s.ReadByte(), 0x0A);
  EXPECT_EQ(s.ReadByte(), 0x0B);
  EXPECT_EQ(s.Position(), 2u);
  EXPECT_EQ(s.Remaining(), 0u);
  try {
    s.ReadByte();
    FAIL() << "read past the end";
  } catch (const Failure& e) {
    EXPECT_EQ(e.Message(), "Unable to read beyond the end of the stream.");
    EXPECT_EQ(e.FullDescription(), "EndOfStream: Unable to read beyond the end of the stream.");
  }
  // The failed read did not move the position, so catching the Failure skips nothing.
  EXPECT_EQ(s.Position(), 2u);
}

TEST(ByteReaderTest, EmptyDataFailsAtOnce) {
  ByteReader s(std::span<const uint8_t>{});
  EXPECT_THROW(s.ReadByte(), Failure);
  uint8_t sink[2] = {0xEE, 0xEE};
  // On empty data a block read returns 0 instead of throwing, and leaves the sink as it was.
  EXPECT_EQ(s.Read(sink, 2), 0u);
  EXPECT_EQ(sink[0], 0xEE);
}

TEST(ByteReaderTest, BlockReadTakesWhatIsThere) {
  std::vector<uint8_t> data = Hex("01 02 03 04 05");
  ByteReader s(data);
  uint8_t out[4] = {0, 0, 0, 0};
  EXPECT_EQ(s.Read(out, 3), 3u);
  EXPECT_EQ(out[2], 0x03);
  EXPECT_EQ(s.Read(out, 4), 2u);  // only 04 05 are left
  EXPECT_EQ(out[0], 0x04);
  EXPECT_EQ(out[1], 0x05);
  EXPECT_EQ(out[2], 0x03);  // untouched beyond what was taken
  EXPECT_EQ(s.Position(), 5u);
  EXPECT_EQ(s.Read(out, 4), 0u);
  EXPECT_TRUE(s.Take(10).empty());
}

TEST(ByteReaderTest, StepBackRereadsTheLastByte) {
  std::vector<uint8_t> data = Hex("07 08");
  ByteReader s(data);
  // At position 0 there is no byte to step back over.
  EXPECT_THROW(s.StepBack(), Failure);
  EXPECT_EQ(s.ReadByte(), 0x07);
  s.StepBack();
  EXPECT_EQ(s.Position(), 0u);
  EXPECT_EQ(s.ReadByte(), 0x07);
  EXPECT_EQ(s.ReadByte(), 0x08);
  EXPECT_THROW(s.ReadByte(), Failure);
  // The failed third read left the position at 2, so StepBack lands on 08.
  s.StepBack();
  EXPECT_EQ(s.ReadByte(), 0x08);
}

TEST(ByteReaderTest, WriterAppendsAndHandsOverItsBytes) {
  ByteWriter out;
  out.Put(0x01);
  // Big-endian: the high byte A1 comes first, then B2.
  out.PutBigEndian16(0xA1B2);
  std::vector<uint8_t> more = Hex("C3 D4");
  out.Put(more);
  EXPECT_EQ(out.Size(), 5u);
  EXPECT_EQ(out.Release(), Hex("01 A1 B2 C3 D4"));
  EXPECT_EQ(out.Size(), 0u);
}

TEST(ByteReaderTest, SwapBytesReversesTheWord) {
  EXPECT_EQ(Utilities::SwapBytes(0x11223344u), 0x44332211u);
  EXPECT_EQ(Utilities::SwapBytes(0x000000FFu), 0xFF000000u);
  EXPECT_EQ(Utilities::SwapBytes(Utilities::SwapBytes(0xDEADBEEFu)), 0xDEADBEEFu);
}

}  // namespace
}  // namespace BlazeServer
