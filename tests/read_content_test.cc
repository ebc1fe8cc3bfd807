// Utilities::FixSocketLeftovers: a leading TLS application-data record header is dropped.
// Utilities::MakeRoom: what a request chunk's growth charges to the request's memory.
#include "service/read_content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "blaze/request_memory.h"
#include "service/service_limits.h"
#include "tests/codec_test_util.h"

namespace tavrelo_test {
namespace {

using BlazeServer::kMaxChunkBytes;
using BlazeServer::kOwnRequestBytes;
using BlazeServer::RequestMemory;
using BlazeServer::SharedMemoryPool;
using BlazeServer::Utilities::FixSocketLeftovers;
using BlazeServer::Utilities::MakeRoom;

TEST(FixSocketLeftoversTest, DropsOnlyAFiveByteHeaderThatBeginsWith17_03) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"17 03 01 00 02 41 42", "41 42"},
      {"17 03 03 00 00", ""},
      {"17 03 ff ff ff 41", "41"},     // bytes 2 to 4 are not looked at
      {"17 03 01 00", "17 03 01 00"},  // fewer than 5 bytes
      {"17 02 00 00 05 41", "17 02 00 00 05 41"},
      {"16 03 01 00 05 41", "16 03 01 00 05 41"},
      {"00 1d 17 03 01 00 02", "00 1d 17 03 01 00 02"},  // only at the start
      {"", ""},
      {"17 03 01 00 02 17 03 01 00 02", "17 03 01 00 02"},  // one header only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(FixSocketLeftovers(Hex(c.in)), Hex(c.out));
  }
}

// Appends `size` bytes to `chunk` as ReadContent appends a read: room first, then the bytes.
bool Append(std::vector<uint8_t>& chunk, size_t size, RequestMemory& memory) {
  if (!MakeRoom(chunk, chunk.size() + size, memory)) return false;
  chunk.insert(chunk.end(), size, 0x5A);
  return true;
}

// A chunk grown read by read up to its bound: after each read the request holds the chunk's
// room and no more, so the shared bound counts each chunk once.
TEST(MakeRoomTest, TheRequestHoldsTheChunksRoomOnceAsItGrows) {
  struct Case {
    const char* name;
    size_t firstRead;
    size_t read;
  };
  const Case cases[] = {
      {"reads of 64 KiB", 64 << 10, 64 << 10},
      {"a short first read, then 64 KiB ones", 100, 64 << 10},
      {"reads of 1000 bytes", 1000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedMemoryPool pool(4 * kMaxChunkBytes);
    {
      RequestMemory memory(pool, kOwnRequestBytes);
      std::vector<uint8_t> chunk;
      for (size_t read = c.firstRead; chunk.size() < kMaxChunkBytes; read = c.read) {
        ASSERT_TRUE(Append(chunk, std::min(read, kMaxChunkBytes - chunk.size()), memory));
        ASSERT_EQ(memory.Held(), chunk.capacity()) << "after " << chunk.size() << " bytes";
      }
      EXPECT_EQ(chunk.capacity(), kMaxChunkBytes);
      EXPECT_EQ(pool.InUse(), kMaxChunkBytes - kOwnRequestBytes);
    }
    EXPECT_EQ(pool.InUse(), 0u);
  }
}

// Reads of 64 KiB grow a chunk to 512 KiB of room, then to 1 MiB: the request holds both for
// that moment, 1.5 MiB, and a chunk of 1 MiB is kept whole where its allowance and the pool
// leave that much. With one byte less, the last growth is refused and leaves the chunk as it
// was.
TEST(MakeRoomTest, AChunkIsKeptWholeWhereItsOldAndNewRoomFitTogether) {
  constexpr size_t kRead = 64 << 10;
  constexpr size_t kLastGrowth = kMaxChunkBytes / 2 + kMaxChunkBytes;
  for (size_t missing : {0, 1}) {
    SCOPED_TRACE(std::to_string(missing) + " byte(s) short");
    SharedMemoryPool pool(kLastGrowth - kOwnRequestBytes - missing);
    RequestMemory memory(pool, kOwnRequestBytes);
    std::vector<uint8_t> chunk;
    while (chunk.size() < kMaxChunkBytes / 2) ASSERT_TRUE(Append(chunk, kRead, memory));
    ASSERT_EQ(chunk.capacity(), kMaxChunkBytes / 2);
    EXPECT_EQ(Append(chunk, kRead, memory), missing == 0);
    if (missing == 0) {
      while (chunk.size() < kMaxChunkBytes) ASSERT_TRUE(Append(chunk, kRead, memory));
      EXPECT_EQ(memory.Held(), kMaxChunkBytes);
      EXPECT_FALSE(memory.Refused());
    } else {
      EXPECT_EQ(chunk.size(), kMaxChunkBytes / 2);
      EXPECT_EQ(chunk.capacity(), kMaxChunkBytes / 2);
      EXPECT_EQ(memory.Held(), kMaxChunkBytes / 2);
      EXPECT_TRUE(memory.Refused());
    }
  }
}

}  // namespace
}  // namespace tavrelo_test
