// Request bodies as large as one chunk, made of the smallest items and elements there are:
// decoding one of them grows the server's resident memory by a bounded amount, whatever its
// shape, and the connection goes on being served.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/service_limits.h"
#include "tests/server_harness.h"
#include "tests/worked_example.h"

namespace tavrelo_test {
namespace {

constexpr size_t kMiB = size_t{1} << 20;
// One request chunk at most; a header with the length extension takes 14 bytes of it.
constexpr size_t kChunkBytes = kMiB;
constexpr size_t kExtendedHeaderBytes = 14;
// The most plaintext that one TLS record carries.
constexpr size_t kTlsRecordBytes = 16384;
// What decoding one body may add, beyond the chunk and its copy as a packet body.
constexpr size_t kDecodingAllowance = 8 * kMiB;
const char kOverBudget[] = "ERROR: [GSERI COMMND] The Tdf items of one body would take more than";

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#endif
#endif
  return false;
}

// A field of /proc/PID/status in bytes ("VmRSS", "VmHWM").
size_t StatusBytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) != 0) continue;
    std::istringstream value(line.substr(field.size() + 1));
    size_t kib = 0;
    value >> kib;
    return kib * 1024;
  }
  ADD_FAILURE() << "no " << field << " for process " << pid;
  return 0;
}

// Sets the process's peak resident size back to its present one.
void ResetPeak(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
}

// Memory freed by earlier requests goes back to the system first, so that it cannot hide
// what the next one takes.
void Collect(ServerUnderTest& server) {
  size_t collected = server.Count("Run gc clear");
  server.Command("gc");
  ASSERT_TRUE(server.WaitForCount("Run gc clear", collected + 1)) << server.Output();
}

void AppendVarint(std::vector<uint8_t>& out, uint64_t value) {
  if (value < 0x40) {
    out.push_back(static_cast<uint8_t>(value));
    return;
  }
  out.push_back(static_cast<uint8_t>((value & 0x3F) | 0x80));
  value >>= 6;
  for (; value >= 0x80; value >>= 7) out.push_back(static_cast<uint8_t>((value & 0x7F) | 0x80));
  out.push_back(static_cast<uint8_t>(value));
}

// A getServerInstance request with the length extension: component 5, command 1.
std::vector<uint8_t> ExtendedRequest(uint16_t msgNum, const std::vector<uint8_t>& body,
                                     size_t declared) {
  std::vector<uint8_t> packet;
  for (uint16_t field :
       {static_cast<uint16_t>(declared & 0xFFFF), uint16_t{5}, uint16_t{1}, uint16_t{0},
        uint16_t{0x0010}, msgNum, static_cast<uint16_t>(declared >> 16)}) {
    packet.push_back(static_cast<uint8_t>(field >> 8));
    packet.push_back(static_cast<uint8_t>(field & 0xFF));
  }
  packet.insert(packet.end(), body.begin(), body.end());
  return packet;
}

// The CLNT item of a BF4 client.
std::vector<uint8_t> ClientTypeItem() {
  std::vector<uint8_t> item = HexBytes("8e cb b4 01 0e");
  for (char c : std::string_view("warsaw client")) item.push_back(static_cast<uint8_t>(c));
  item.push_back(0);
  return item;
}

const std::vector<uint8_t> kTag = HexBytes("86 28 e4");  // ABCD

std::vector<uint8_t> Item(std::string_view hex) {
  std::vector<uint8_t> item = kTag;
  for (uint8_t b : HexBytes(hex)) item.push_back(b);
  return item;
}

// One shape of body after the client type: top-level items ABCD of `element` after the tag,
// or one item ABCD of `head`, a count, and that many `element`s, each after a map key of its
// own when `keyed`; as many as fit.
struct Shape {
  const char* name;
  const char* head;  // nullptr: top-level items
  const char* element;
  bool keyed;
  bool answered;  // the body decodes and gets the reply
};

const Shape kShapes[] = {
    {"list of empty structs", "04 03", "00", false, false},
    {"list of integers", "04 00", "00", false, false},
    {"list of empty strings", "04 01", "01 00", false, false},
    {"list of three-integer vectors", "04 09", "00 00 00", false, false},
    {"list of structs that each hold an empty list", "04 03", "86 28 e4 04 00 00 00", false, false},
    {"map of integers to empty structs", "05 00 03", "00", true, false},
    {"map of integers to integer lists", "05 00 04", "00 00", true, false},
    {"integer list of one-byte integers", "07", "00", false, false},
    {"top-level empty structs", nullptr, "03 00", false, false},
    {"top-level unset unions", nullptr, "06 7f", false, false},
    // Each item of a type without a reader is its tag and type byte alone: the body keeps
    // every one, and the client type before them is answered.
    {"top-level items of a type without a reader", nullptr, "0b", false, true},
};

// Map keys of three bytes each, all different: 8192 + i.
constexpr size_t kKeySize = 3;
void AppendKey(std::vector<uint8_t>& body, size_t i) { AppendVarint(body, 8192 + i); }

// `body` filled with `shape` up to `room` bytes, within a few.
void Fill(std::vector<uint8_t>& body, const Shape& shape, size_t room) {
  std::vector<uint8_t> element = shape.head ? HexBytes(shape.element) : Item(shape.element);
  if (!shape.head) {
    while (body.size() + element.size() <= room) {
      body.insert(body.end(), element.begin(), element.end());
    }
    return;
  }
  std::vector<uint8_t> head = Item(shape.head);
  size_t elementSize = element.size() + (shape.keyed ? kKeySize : 0);
  size_t count = (room - body.size() - head.size() - 5) / elementSize;
  body.insert(body.end(), head.begin(), head.end());
  AppendVarint(body, count);
  for (size_t i = 0; i < count; ++i) {
    if (shape.keyed) AppendKey(body, i);
    body.insert(body.end(), element.begin(), element.end());
  }
}

class BodyMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Sanitized()) {
      GTEST_SKIP() << "the server's resident memory is measured, and a sanitizer's own "
                      "(shadow memory, freed blocks held back) would swamp it";
    }
    ASSERT_TRUE(server_.WaitListening()) << server_.Output();
    // The first connection sets up what lasts for the process's life.
    ExpectAnswered(HexBytes(kExampleRequest));
    Collect();
    baseline_ = StatusBytes(server_.pid(), "VmRSS");
  }

  // One connection sends `request` and then the reference request: the second is answered
  // with the reference reply. The first gets the same reply when `answered`, none otherwise.
  void ExpectAnswered(const std::vector<uint8_t>& request, bool answered = true) {
    TlsClient client(kBlazePort);
    ASSERT_TRUE(client.Handshake());
    size_t handled = Handled();
    // A request of many records in one write: it is one chunk however late this test runs.
    ASSERT_TRUE(client.SendInOneWrite(request));
    ASSERT_TRUE(WaitHandled(handled + 1)) << server_.Output().substr(0, 4096);
    if (answered) {
      EXPECT_EQ(ToHex(ReadReply(client)), ToHex(HexBytes(kExampleReply)));
    }
    ASSERT_TRUE(client.Send(HexBytes(kExampleRequest)));
    EXPECT_EQ(ToHex(ReadReply(client)), ToHex(HexBytes(kExampleReply)));
    // Nothing more: a request that is not answered gets no reply at all.
    EXPECT_TRUE(client.ReadAvailable(std::chrono::milliseconds(200)).empty());
  }

  // The getServerInstance requests that have been answered or refused with an error line.
  size_t Handled() {
    return server_.Count("Redireccionando conexion a") + server_.Count("ERROR: [GSERI COMMND]");
  }
  bool WaitHandled(size_t count) {
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (Handled() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  void Collect() { tavrelo_test::Collect(server_); }

  // How far the peak resident size rises above the one after start-up while `request` is
  // served. Memory that earlier requests freed but the process still holds counts against
  // the request, so it can only make the figure larger.
  size_t PeakGrowth(const std::vector<uint8_t>& request, bool answered) {
    Collect();
    ResetPeak(server_.pid());
    ExpectAnswered(request, answered);
    size_t peak = StatusBytes(server_.pid(), "VmHWM");
    return peak > baseline_ ? peak - baseline_ : 0;
  }

  size_t baseline_ = 0;
  ServerUnderTest server_;
};

TEST_F(BodyMemoryTest, OneChunkOfTheSmallestItemsTakesBoundedMemoryWhateverItsShape) {
  // The chunk alone: a packet whose body is one byte short never decodes.
  std::vector<uint8_t> filler(kChunkBytes - kExtendedHeaderBytes - 1, 0);
  size_t chunkCost = PeakGrowth(ExtendedRequest(3, filler, filler.size() + 1), false);
  // The body's copy in the packet is part of the chunk too.
  size_t bound = chunkCost + kMiB + kDecodingAllowance;

  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    std::vector<uint8_t> body = ClientTypeItem();
    Fill(body, shape, kChunkBytes - kExtendedHeaderBytes);
    ASSERT_LE(body.size(), kChunkBytes - kExtendedHeaderBytes);
    ASSERT_GE(body.size(), kChunkBytes - kExtendedHeaderBytes - 8);
    size_t refused = server_.Count(kOverBudget);
    size_t growth = PeakGrowth(ExtendedRequest(3, body, body.size()), shape.answered);
    // A body that would take too much fails as a malformed one does: an error line, no reply.
    EXPECT_EQ(server_.Count(kOverBudget), refused + (shape.answered ? 0 : 1));
    EXPECT_LE(growth, bound) << "chunk alone " << chunkCost / 1024 << " KiB, decoding "
                             << growth / 1024 << " KiB";
    std::printf("%-48s peak growth %6zu KiB (bound %zu KiB)\n", shape.name, growth / 1024,
                bound / 1024);
  }
  EXPECT_EQ(server_.Count("Server Crashed"), 0u);
}

// Twenty such bodies at once, then the collection that the console's gc command runs (as
// the periodic one does): the memory that they took goes back to the system.
TEST_F(BodyMemoryTest, CollectionHandsBackWhatABurstOfLargeBodiesTook) {
  constexpr int kClients = 20;
  // What the process may keep of the burst once every connection has ended.
  constexpr size_t kKept = 4 * kMiB;
  std::vector<uint8_t> body = ClientTypeItem();
  Fill(body, kShapes[0], kChunkBytes - kExtendedHeaderBytes);
  const std::vector<uint8_t> request = ExtendedRequest(3, body, body.size());

  Collect();
  size_t before = StatusBytes(server_.pid(), "VmRSS");
  size_t handled = Handled();
  {
    std::vector<std::unique_ptr<TlsClient>> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(std::make_unique<TlsClient>(kBlazePort));
      ASSERT_TRUE(clients.back()->Handshake());
    }
    std::vector<std::thread> senders;
    for (auto& client : clients) {
      senders.emplace_back([&client, &request] { EXPECT_TRUE(client->Send(request)); });
    }
    for (std::thread& sender : senders) sender.join();
    ASSERT_TRUE(WaitHandled(handled + kClients)) << server_.Output().substr(0, 4096);
  }
  ASSERT_TRUE(server_.WaitForCount("disconnected", server_.Count("Client connected from")));
  Collect();
  size_t after = StatusBytes(server_.pid(), "VmRSS");
  EXPECT_LE(after, before + kKept)
      << "before " << before / 1024 << " KiB, after " << after / 1024 << " KiB";
  std::printf("after a burst of %d: %zu KiB resident, %zu KiB before\n", kClients, after / 1024,
              before / 1024);
}

// Connections that each send a chunk of almost 1 MiB, then go on sending 4 KiB every 30 ms
// until they are closed: together they want more memory than all requests may hold at once.
// A chunk ends at its size bound, or where a sender was kept from running for 100 ms (a
// loaded machine, a sanitizer), and the next one grows at once: however their chunks are
// cut, the holders keep wanting more than the shared bound.
class ChunkHolders {
 public:
  explicit ChunkHolders(int count) {
    for (int i = 0; i < count; ++i) {
      clients_.push_back(std::make_unique<TlsClient>(kBlazePort));
      EXPECT_TRUE(clients_.back()->Handshake());
    }
    for (auto& client : clients_) {
      threads_.emplace_back([this, &client] {
        EXPECT_TRUE(client->Send(std::vector<uint8_t>(kChunkBytes - (64 << 10), 0)));
        const std::vector<uint8_t> more(4 << 10, 0);
        while (!stop_) {
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          if (!client->Send(more)) return;
        }
      });
    }
  }
  ~ChunkHolders() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  std::vector<std::unique_ptr<TlsClient>> clients_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
};

// While hostile chunks hold what all requests may hold together, a body that would be
// answered alone fails as one over its budget; a real request, and one with a CLNT text of
// 8 KiB, are answered all the same. Without the shared bound the chunks take all they want.
TEST(BodyBurstTest, RealRequestsAreAnsweredWhileHostileChunksHoldTheSharedBound) {
  constexpr int kHolders = 100;
  static_assert(kHolders * (kChunkBytes - BlazeServer::kOwnRequestBytes) >
                BlazeServer::kMaxRequestBytesInFlight * 5 / 4);
  ServerUnderTest server;
  ASSERT_TRUE(server.WaitListening()) << server.Output();
  auto handled = [&server] {
    return server.Count("Redireccionando conexion a") + server.Count("ERROR: [GSERI COMMND]");
  };
  // Answered alone: a list of empty structs after the client type, in one TLS record, takes
  // 2.1 MiB as items, within the body's budget. One record reaches the server in one
  // read, so the request is one chunk however late its sender runs.
  std::vector<uint8_t> large = ClientTypeItem();
  Fill(large, kShapes[0], kTlsRecordBytes - kExtendedHeaderBytes);
  const std::vector<uint8_t> largeRequest = ExtendedRequest(3, large, large.size());
  TlsClient probe(kBlazePort);
  ASSERT_TRUE(probe.Handshake());
  ASSERT_TRUE(probe.Send(largeRequest));
  EXPECT_EQ(ToHex(ReadReply(probe)), ToHex(HexBytes(kExampleReply)));

  Collect(server);
  size_t baseline = StatusBytes(server.pid(), "VmRSS");
  ResetPeak(server.pid());
  ChunkHolders holders(kHolders);
  // The holders' chunks come in while the large request is sent again and again: once they
  // hold the shared bound (all but less than the 1 MiB room of one chunk), it is refused.
  bool refused = false;
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!refused && std::chrono::steady_clock::now() < deadline) {
    size_t before = handled();
    size_t overBudget = server.Count(kOverBudget);
    ASSERT_TRUE(probe.Send(largeRequest));
    auto until = std::chrono::steady_clock::now() + kDeadline;
    while (handled() == before && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (server.Count(kOverBudget) > overBudget) {
      refused = true;
    } else {
      ASSERT_EQ(ToHex(ReadReply(probe)), ToHex(HexBytes(kExampleReply)));
    }
  }
  ASSERT_TRUE(refused) << "the large request was answered throughout";
  // As a body over its own budget fails: the component's line, then the decoder's.
  std::vector<std::string> lines;
  for (const std::string& m : server.Messages()) {
    if (m.find("[RDTOR CPNENT]") != std::string::npos ||
        m.find("[GSERI COMMND]") != std::string::npos) {
      lines.push_back(m);
    }
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], " INFO: [RDTOR CPNENT] GetServerInstance");
  EXPECT_EQ(lines.back().substr(0, std::string(kOverBudget).size()), kOverBudget);

  // Real requests, on connections of their own, meanwhile.
  TlsClient real(kBlazePort);
  ASSERT_TRUE(real.Handshake());
  ASSERT_TRUE(real.Send(HexBytes(kExampleRequest)));
  EXPECT_EQ(ToHex(ReadReply(real)), ToHex(HexBytes(kExampleReply)));
  const std::string longType(8 << 10, 'x');
  ASSERT_TRUE(real.Send(GetServerInstanceRequest(7, longType)));
  std::vector<uint8_t> longReply = ReadReply(real);
  ASSERT_TRUE(real.Send(GetServerInstanceRequest(7, "")));
  EXPECT_EQ(ToHex(longReply), ToHex(ReadReply(real)));  // the defaults, as for any other text
  EXPECT_FALSE(longReply.empty());

  if (Sanitized()) {
    std::printf("peak memory not checked: a sanitizer's own would swamp it\n");
  } else {
    // The shared bound, the allowance of each connection and what each connection takes
    // anyway (its thread's stack, TLS, the read buffer, the heap's free blocks around them).
    // That last cost came to at most 250 KiB a connection, in runs of this test alone and 8
    // at once on one core (peak growth 42-62 MiB); 512 KiB leaves room for a busier machine.
    // Without the shared bound each holder keeps its whole chunk of 960 KiB besides that
    // cost: 100 holders grew the process by 118 MiB within 5 s on an idle machine, 30 MiB
    // over this bound.
    constexpr size_t kConnectionCost = 512 << 10;
    size_t peak = StatusBytes(server.pid(), "VmHWM");
    size_t bound = BlazeServer::kMaxRequestBytesInFlight +
                   kHolders * (BlazeServer::kOwnRequestBytes + kConnectionCost);
    EXPECT_LE(peak - baseline, bound) << "peak growth " << (peak - baseline) / 1024 << " KiB";
    std::printf("%d holders: peak growth %zu KiB (bound %zu KiB)\n", kHolders,
                (peak - baseline) / 1024, bound / 1024);
  }
  EXPECT_EQ(server.Count("Server Crashed"), 0u);
}

}  // namespace
}  // namespace tavrelo_test
