// The connection loop that both hubs share, end to end: how a connection ends.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/server_harness.h"
#include "tests/worked_example.h"

namespace tavrelo_test {
namespace {

using std::chrono::milliseconds;

constexpr size_t kHttpAnswerSize = 543;

// The voluntary context switches of each of the server's threads so far: each is one return
// from a wait, a wake-up.
std::map<std::string, uint64_t> SwitchesByThread(pid_t pid) {
  std::map<std::string, uint64_t> switches;
  const std::string prefix = "voluntary_ctxt_switches:";
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind(prefix, 0) == 0) {
        switches[task.path().filename()] = std::stoull(line.substr(prefix.size()));
      }
    }
  }
  return switches;
}

uint64_t WakeUpsSince(const std::map<std::string, uint64_t>& before,
                      const std::map<std::string, uint64_t>& after) {
  uint64_t wakeUps = 0;
  for (const auto& [thread, count] : after) {
    auto earlier = before.find(thread);
    wakeUps += count - (earlier == before.end() ? 0 : earlier->second);
  }
  return wakeUps;
}

std::string_view Bytes(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())
      .substr(from, count);
}

TEST(HubConnectionTest, ACloseNotificationWithTcpLeftOpenEndsTheConnectionAtOnce) {
  ServerUnderTest server;
  ASSERT_TRUE(server.WaitListening()) << server.Output();
  struct Case {
    uint16_t port;
    TlsClient::Options version;
    std::vector<uint8_t> request;
    size_t answerSize;
  };
  const std::string httpRequest = "GET /redirector/getServerInstance HTTP/1.1\r\n\r\n";
  const Case cases[] = {
      {kBlazePort, {TLS1_VERSION, TLS1_VERSION}, HexBytes(kExampleRequest), kExampleReplySize},
      {kHttpPort, {}, {httpRequest.begin(), httpRequest.end()}, kHttpAnswerSize},
  };
  // Each listener counts its own ids: both connections are client 1.
  size_t disconnects = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    TlsClient client(c.port);
    ASSERT_TRUE(client.Handshake(c.version));
    ASSERT_TRUE(client.Send(c.request));
    ASSERT_EQ(client.Read(c.answerSize).size(), c.answerSize);
    // The handler has gone back to waiting for the next request when the notification comes.
    ASSERT_TRUE(client.SendCloseNotify());
    EXPECT_TRUE(server.WaitForCount("[BLHUB SERVER] Client 1 disconnected", ++disconnects,
                                    milliseconds(1000)))
        << server.Output();
    // The server closes its side without waiting for the peer's TCP close.
    EXPECT_TRUE(client.WaitForClose(milliseconds(1000)));
  }
}

TEST(HubConnectionTest, AConnectionWaitingForTheRestOfARecordSleepsUntilItComes) {
  ServerUnderTest server;
  ASSERT_TRUE(server.WaitListening()) << server.Output();
  struct Case {
    const char* name;
    uint16_t port;
    TlsClient::Options version;
    std::string request;
    size_t answerSize;
    size_t head;  // bytes of the request's records sent at first; the rest comes 3 s later
  };
  const std::vector<uint8_t> example = HexBytes(kExampleRequest);
  const std::string blazeRequest(example.begin(), example.end());
  const std::string httpRequest = "GET /redirector/getServerInstance HTTP/1.1\r\n\r\n";
  const TlsClient::Options tls10{TLS1_VERSION, TLS1_VERSION};
  const Case cases[] = {
      {"nothing sent", kBlazePort, tls10, blazeRequest, kExampleReplySize, 0},
      {"three bytes of a record header", kBlazePort, tls10, blazeRequest, kExampleReplySize, 3},
      {"a header and four bytes of its record", kBlazePort, tls10, blazeRequest, kExampleReplySize,
       5 + 4},
      {"three bytes of a TLS 1.3 record header", kHttpPort, {}, httpRequest, kHttpAnswerSize, 3},
  };
  constexpr size_t kConnections = 20;
  // Idle, the whole server wakes a few times in 3 s; a connection that polls its socket every
  // read window would add 30 wake-ups each.
  constexpr uint64_t kMostWakeUps = 100;
  size_t connections = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<TlsClient>> clients;
    std::vector<std::vector<uint8_t>> records;
    for (size_t i = 0; i < kConnections; ++i) {
      clients.push_back(std::make_unique<TlsClient>(c.port));
      ASSERT_TRUE(clients.back()->Handshake(c.version));
      records.push_back(clients.back()->Seal({c.request.begin(), c.request.end()}));
      ASSERT_GT(records.back().size(), c.head);
      ASSERT_TRUE(clients.back()->SendRaw(Bytes(records.back(), 0, c.head)));
    }
    connections += kConnections;
    ASSERT_TRUE(server.WaitForCount("Client connected from", connections)) << server.Output();
    // Every handler has taken what came and gone back to waiting, well past its read window.
    std::this_thread::sleep_for(milliseconds(500));
    const auto before = SwitchesByThread(server.pid());
    std::this_thread::sleep_for(milliseconds(3000));
    EXPECT_LT(WakeUpsSince(before, SwitchesByThread(server.pid())), kMostWakeUps);
    // The rest of each record comes now: it is read and answered as any other.
    for (size_t i = 0; i < kConnections; ++i) {
      ASSERT_TRUE(clients[i]->SendRaw(Bytes(records[i], c.head, std::string_view::npos)));
    }
    for (auto& client : clients) EXPECT_EQ(client->Read(c.answerSize).size(), c.answerSize);
    clients.clear();
    ASSERT_TRUE(server.WaitForCount("disconnected", connections)) << server.Output();
  }
}

}  // namespace
}  // namespace tavrelo_test
