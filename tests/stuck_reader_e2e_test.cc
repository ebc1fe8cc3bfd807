// Blaze clients that send requests and never read the replies, where send buffers are small:
// tests/CMakeLists.txt runs this binary in a network namespace of its own, with a 1500-byte
// MTU on the loopback and TCP send buffers of 4096 bytes, so that their replies soon fill
// every buffer between the server and them. Another client's replies stay prompt all the same.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/server_harness.h"
#include "tests/worked_example.h"

namespace tavrelo_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStuckReaders = 10;
constexpr int kSmallReceiveBuffer = 1;  // the kernel makes it its smallest, a few kB
// More than the 100 ms of silence that ends a request chunk: each request is a chunk of its
// own and gets a reply of its own.
constexpr std::chrono::milliseconds kRequestInterval{110};
constexpr std::chrono::milliseconds kPrompt{2000};
constexpr std::chrono::milliseconds kProbeInterval{200};
// Enough for every stuck reader to fill its buffers and lose its connection.
constexpr std::chrono::seconds kObservation{40};
const char kWriteTimedOut[] = "The peer took no data in time.";

// Sends the request on every client every kRequestInterval, never reading, until destroyed.
class StuckReaders {
 public:
  explicit StuckReaders(const std::vector<uint8_t>& request) : request_(request) {}
  ~StuckReaders() {
    stop_ = true;
    if (sender_.joinable()) sender_.join();
  }

  bool Connect() {
    for (int i = 0; i < kStuckReaders; ++i) {
      clients_.push_back(std::make_unique<TlsClient>(kBlazePort, kSmallReceiveBuffer));
      if (!clients_.back()->Handshake()) return false;
    }
    sender_ = std::thread([this] {
      while (!stop_) {
        // A connection that the server has ended, or whose request cannot go yet, is skipped.
        for (auto& client : clients_) client->Send(request_, std::chrono::milliseconds(10));
        std::this_thread::sleep_for(kRequestInterval);
      }
    });
    return true;
  }

 private:
  const std::vector<uint8_t>& request_;
  std::vector<std::unique_ptr<TlsClient>> clients_;
  std::atomic<bool> stop_{false};
  std::thread sender_;
};

TEST(StuckReaderTest, ClientsThatNeverReadLeaveAnotherClientsRepliesPrompt) {
  ServerUnderTest server;
  ASSERT_TRUE(server.WaitListening()) << server.Output();
  const std::vector<uint8_t> request = HexBytes(kExampleRequest);
  const std::string expected = ToHex(HexBytes(kExampleReply));

  TlsClient prompt(kBlazePort);
  ASSERT_TRUE(prompt.Handshake());
  StuckReaders stuck(request);
  ASSERT_TRUE(stuck.Connect());

  // Ask until every stuck reader has lost its connection to the write time-out.
  const auto end = Clock::now() + kObservation;
  int probes = 0;
  while (server.Count(kWriteTimedOut) < kStuckReaders && Clock::now() < end) {
    ASSERT_TRUE(prompt.Send(request));
    std::vector<uint8_t> reply = prompt.Read(kExampleReplySize, kPrompt);
    ASSERT_EQ(ToHex(reply), expected)
        << "no reply within 2 s, probe " << probes << ", with " << server.Count(kWriteTimedOut)
        << " stuck readers dropped so far";
    ++probes;
    std::this_thread::sleep_for(kProbeInterval);
  }
  // Otherwise the buffers were too large for the stuck readers to stall anything.
  EXPECT_EQ(server.Count(kWriteTimedOut), static_cast<size_t>(kStuckReaders)) << server.Output();
  EXPECT_GT(probes, 0);
}

}  // namespace
}  // namespace tavrelo_test
