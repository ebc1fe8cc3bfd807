// Peers that misbehave, a flood of short connections and a log folder removed while serving:
// after each, the server still answers a normal client correctly, and once the peers are
// gone its threads and open descriptors are back where they were.
#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "tests/log_lines.h"
#include "tests/server_harness.h"
#include "tests/worked_example.h"

namespace tavrelo_test {
namespace {

const TlsClient::Options kTls10{TLS1_VERSION, TLS1_VERSION};
constexpr size_t kHttpAnswerSize = 543;  // the answer for BFH_BlazeIP 10.0.0.5
const char kBothAttemptsFailed[] =
    " ERROR al autenticar al cliente en el servidor con el protocolo aternativo";

size_t EntriesOf(const std::string& folder) {
  size_t count = 0;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
  }
  return count;
}

struct Resources {
  size_t threads;
  size_t descriptors;
  bool operator==(const Resources&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Resources& r) {
  return out << r.threads << " threads, " << r.descriptors << " descriptors";
}

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The error reply to a Blaze packet whose header names another component than the
// redirector's, as the headers of the seeds below do: the header's component, command and
// message number.
std::vector<uint8_t> NotServedReply(std::string_view packet) {
  auto field = [&packet](size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(packet[at]) << 8 |
                                 static_cast<uint8_t>(packet[at + 1]));
  };
  return Packet(0, field(2), field(4), 0x4000, 0x3000, field(10), {});
}

class FaultTest : public ::testing::Test {
  // Public: the peers of the table below drive the fixture.
 public:
  void SetUp() override {
    server_ = std::make_unique<ServerUnderTest>();
    ASSERT_TRUE(server_->WaitListening()) << server_->Output();
    // The first connection on each port sets up what lasts for the process's life.
    ExpectServesNormalClients();
    baseline_ = SettledResources();
  }

  Resources Now() const {
    std::string proc = "/proc/" + std::to_string(server_->pid());
    return {EntriesOf(proc + "/task"), EntriesOf(proc + "/fd")};
  }

  // The resources once every connection so far has ended on the server's side.
  Resources SettledResources() {
    EXPECT_TRUE(server_->WaitForCount("disconnected", server_->Count("Client connected from")))
        << server_->Output();
    // A handler logs its disconnect line before it closes its connection and its thread
    // ends: the counts are read once they hold still.
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    Resources last = Now();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Resources next = Now();
      if (next == last || std::chrono::steady_clock::now() >= deadline) return next;
      last = next;
    }
  }

  void ExpectBackToBaseline() {
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    Resources now = SettledResources();
    while (!(now == baseline_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      now = Now();
    }
    EXPECT_EQ(now, baseline_);
  }

  // A BF4 client on 42127 gets the reference reply, a BFH client on 42230 the HTTP answer.
  void ExpectServesNormalClients() {
    TlsClient blaze(kBlazePort);
    ASSERT_TRUE(blaze.Handshake(kTls10));
    ASSERT_TRUE(blaze.Send(HexBytes(kExampleRequest)));
    EXPECT_EQ(ToHex(ReadReply(blaze)), ToHex(HexBytes(kExampleReply)));

    TlsClient http(kHttpPort);
    ASSERT_TRUE(http.Handshake());
    ASSERT_TRUE(http.Send(std::string_view("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
    std::string answer = http.ReadText(kHttpAnswerSize);
    EXPECT_EQ(answer.size(), kHttpAnswerSize);
    EXPECT_EQ(answer.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  }

  // Waits until the listener has given up on one more connection with both attempts failed.
  void ExpectRefused(size_t refusedBefore) {
    EXPECT_TRUE(server_->WaitForCount(kBothAttemptsFailed, refusedBefore + 1)) << server_->Output();
  }

  std::unique_ptr<ServerUnderTest> server_;
  Resources baseline_{};
};

TEST_F(FaultTest, MisbehavingPeersLeaveTheServerServing) {
  using Peer = std::function<void(FaultTest&)>;
  const std::pair<const char*, Peer> peers[] = {
      {"closes right after connecting",
       [](FaultTest& t) {
         size_t refused = t.server_->Count(kBothAttemptsFailed);
         TlsClient(kBlazePort).Close();
         t.ExpectRefused(refused);
       }},
      {"closes during the handshake",
       [](FaultTest& t) {
         size_t refused = t.server_->Count(kBothAttemptsFailed);
         TlsClient client(kBlazePort);
         // The start of a TLS 1.0 ClientHello record, cut short.
         ASSERT_TRUE(client.SendRaw(std::string_view("\x16\x03\x01\x00\xc8\x01\x00\x00", 8)));
         client.Close();
         t.ExpectRefused(refused);
       }},
      {"sends bytes that are no TLS at all",
       [](FaultTest& t) {
         for (uint16_t port : {kBlazePort, kHttpPort}) {
           size_t refused = t.server_->Count(kBothAttemptsFailed);
           TlsClient client(port);
           ASSERT_TRUE(client.SendRaw("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
           t.ExpectRefused(refused);
           EXPECT_TRUE(client.WaitForClose());
         }
       }},
      {"closes during a request",
       [](FaultTest&) {
         TlsClient client(kBlazePort);
         ASSERT_TRUE(client.Handshake(kTls10));
         std::vector<uint8_t> request = HexBytes(kExampleRequest);
         request.resize(20);
         ASSERT_TRUE(client.Send(request));
         client.Close();
       }},
      {"closes right after a request",
       [](FaultTest&) {
         for (uint16_t port : {kBlazePort, kHttpPort}) {
           TlsClient client(port);
           ASSERT_TRUE(client.Handshake());
           ASSERT_TRUE(client.Send(HexBytes(kExampleRequest)));
           client.Close();
         }
       }},
      {"sends random bytes inside TLS",
       [](FaultTest&) {
         for (uint16_t port : {kBlazePort, kHttpPort}) {
           for (uint32_t seed = 1; seed <= 4; ++seed) {
             TlsClient client(port);
             ASSERT_TRUE(client.Handshake());
             std::string noise = RandomBytes(4096 * seed, seed);  // one TLS record
             ASSERT_TRUE(client.Send(std::string_view(noise)));
             if (port == kHttpPort) {
               client.ReadAvailable(std::chrono::milliseconds(300));  // whatever the answer
               continue;
             }
             // The reply to the noise ends its exchange, however late the server sends it:
             // the request after it is a chunk of its own, and is still served.
             EXPECT_EQ(ToHex(ReadReply(client)), ToHex(NotServedReply(noise)));
             ASSERT_TRUE(client.Send(HexBytes(kExampleRequest)));
             EXPECT_EQ(ToHex(ReadReply(client)), ToHex(HexBytes(kExampleReply)));
           }
         }
       }},
      {"sends random bytes outside TLS after the handshake",
       [](FaultTest&) {
         for (uint16_t port : {kBlazePort, kHttpPort}) {
           TlsClient client(port);
           ASSERT_TRUE(client.Handshake());
           ASSERT_TRUE(client.SendRaw(RandomBytes(512, port)));
           EXPECT_TRUE(client.WaitForClose());
         }
       }},
  };
  for (const auto& [name, misbehave] : peers) {
    SCOPED_TRACE(name);
    misbehave(*this);
    ExpectServesNormalClients();
    ExpectBackToBaseline();
  }
  EXPECT_EQ(server_->Count("Server Crashed"), 0u);
}

TEST_F(FaultTest, TenThousandShortConnectionsInARow) {
  constexpr int kConnections = 10000;
  constexpr int kEveryHandshake = 100;  // every 100th peer completes a handshake and a request
  size_t refused = server_->Count(kBothAttemptsFailed);
  int served = 0;
  for (int i = 1; i <= kConnections; ++i) {
    TlsClient client(i % 2 ? kBlazePort : kHttpPort);
    if (i % kEveryHandshake == 0) {
      ASSERT_TRUE(client.Handshake()) << "connection " << i;
      if (i % 2) {
        ASSERT_TRUE(client.Send(HexBytes(kExampleRequest)));
        ASSERT_EQ(ReadReply(client).size(), kExampleReplySize) << "connection " << i;
      }
      ++served;
    }
    client.Close();
  }
  EXPECT_TRUE(server_->WaitForCount(kBothAttemptsFailed, refused + kConnections - served))
      << "the listeners did not see every connection";
  ExpectServesNormalClients();
  ExpectBackToBaseline();
}

TEST_F(FaultTest, RemovedLogsFolderNeitherStopsServingNorLosesLaterLines) {
  std::filesystem::remove_all(server_->dir().path() / "Logs");
  ExpectServesNormalClients();
  ExpectServesNormalClients();
  EXPECT_TRUE(server_->WaitFor("Log file not written: "));
  // Reported once while the failure lasts, not once per line.
  EXPECT_EQ(server_->Count("Log file not written: "), 1u);

  std::filesystem::create_directory(server_->dir().path() / "Logs");
  size_t before = server_->Count("Client connected from");
  ExpectServesNormalClients();
  ASSERT_TRUE(server_->WaitForCount("Client connected from", before + 2));
  std::string file = server_->dir().Read("Logs/Tavrelo.log");
  EXPECT_NE(file.find("[BLHUB SERVER] Client connected from"), std::string::npos);
  EXPECT_EQ(file.find("[CONFIG MNGER]"), std::string::npos) << "lines of the gap were kept";
  ExpectBackToBaseline();
}

// Connects to `port` once the server listens there; nullptr when it has ended or the deadline
// passes first.
std::unique_ptr<TlsClient> ConnectOnceListening(ServerUnderTest& server, uint16_t port) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (server.Wait(std::chrono::milliseconds(0)) == -1 &&
         std::chrono::steady_clock::now() < end) {
    try {
      return std::make_unique<TlsClient>(port);
    } catch (const std::runtime_error&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return nullptr;
}

// Standard output on a pipe whose reader has gone (a log collector restarted, `| head`): every
// console line, the banner first, meets the closed pipe; the lines are lost and the server
// serves on. A hang-up still ends it.
TEST(ClosedConsoleTest, ServesBothPortsAndStillEndsOnHangUp) {
  ServerUnderTest::Options options;
  options.closedOutput = true;
  ServerUnderTest server(std::move(options));

  std::unique_ptr<TlsClient> blaze = ConnectOnceListening(server, kBlazePort);
  ASSERT_NE(blaze, nullptr) << "the server ended with status "
                            << server.Wait(std::chrono::milliseconds(0));
  ASSERT_TRUE(blaze->Handshake(kTls10));
  ASSERT_TRUE(blaze->Send(HexBytes(kExampleRequest)));
  EXPECT_EQ(ToHex(ReadReply(*blaze)), ToHex(HexBytes(kExampleReply)));

  std::unique_ptr<TlsClient> http = ConnectOnceListening(server, kHttpPort);
  ASSERT_NE(http, nullptr) << "the server ended with status "
                           << server.Wait(std::chrono::milliseconds(0));
  ASSERT_TRUE(http->Handshake());
  ASSERT_TRUE(http->Send(std::string_view("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
  std::string answer = http->ReadText(kHttpAnswerSize);
  EXPECT_EQ(answer.size(), kHttpAnswerSize);
  EXPECT_EQ(answer.substr(0, 17), "HTTP/1.1 200 OK\r\n");

  ASSERT_EQ(server.Wait(std::chrono::milliseconds(0)), -1) << "the server ended";
  ::kill(server.pid(), SIGHUP);
  EXPECT_EQ(server.Wait(), 128 + SIGHUP);
}

std::vector<std::string> LinesOf(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = text.find(end, start)) != std::string::npos; start = at + end.size()) {
    lines.push_back(text.substr(start, at - start));
  }
  return lines;
}

// Sends `requests` getServerInstance requests in a row on one new connection; the number
// answered with the reference reply within `bound` each, up to the first that is not.
int AnswersWithin(ServerUnderTest& server, int requests, std::chrono::milliseconds bound) {
  std::unique_ptr<TlsClient> client = ConnectOnceListening(server, kBlazePort);
  if (!client || !client->Handshake(kTls10)) return 0;
  const std::vector<uint8_t> request = HexBytes(kExampleRequest);
  const std::string expected = ToHex(HexBytes(kExampleReply));
  for (int i = 0; i < requests; ++i) {
    if (!client->Send(request, bound) || ToHex(ReadReply(*client, bound)) != expected) return i;
  }
  return requests;
}

// What the console shows against what the log file holds: every console line is a line of
// the file, in the file's order, apart from the notices of lines lost; a line the console
// took only in part ends early.
struct ConsoleAgainstFile {
  size_t filed = 0;
  size_t shownWhole = 0;
  size_t notices = 0;
  size_t lostByNotices = 0;
  std::vector<std::string> unmatched;  // console lines that are no line of the file in order
};

ConsoleAgainstFile Compare(const std::string& console, const std::string& file) {
  ConsoleAgainstFile result;
  std::vector<std::string> filed = LinesOf(file, "\r\n");
  result.filed = filed.size();
  size_t next = 0;
  for (const std::string& line : LinesOf(console, "\n")) {
    if (std::optional<uint64_t> lost = LinesLostNotice(line)) {
      ++result.notices;
      result.lostByNotices += *lost;
      continue;
    }
    while (next < filed.size() && filed[next].rfind(line, 0) != 0) ++next;
    if (next == filed.size()) {
      result.unmatched.push_back(line);
      continue;
    }
    if (filed[next] == line) ++result.shownWhole;
    ++next;
  }
  return result;
}

// Standard output on a pipe that no one reads (a paused terminal, a log collector that has
// fallen behind): once the pipe is full the console loses lines instead of holding up the
// threads that log. Every request is answered in the usual time, the log file has every line,
// and once output flows again the console says how many lines it lost.
TEST(StalledConsoleTest, AnswersInTheUsualTimeAndCountsTheLinesItLost) {
  ServerUnderTest::Options options;
  options.stalledOutput = true;
  ServerUnderTest server(std::move(options));

  // The 100 ms read window and a few ms make the usual time; the bound is generous so that two
  // loaded cores do not fail it, and far below a console that holds every line up.
  constexpr std::chrono::milliseconds kAnswerBound{1000};
  constexpr int kConnections = 4;
  constexpr int kRequestsEach = 100;  // 400 in all: far more console output than the pipe takes
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back([&] { answered += AnswersWithin(server, kRequestsEach, kAnswerBound); });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(answered, kConnections * kRequestsEach);

  // New clients on both ports, the console still stalled.
  std::unique_ptr<TlsClient> http = ConnectOnceListening(server, kHttpPort);
  ASSERT_NE(http, nullptr);
  ASSERT_TRUE(http->Handshake());
  ASSERT_TRUE(http->Send(std::string_view("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
  EXPECT_EQ(http->Read(kHttpAnswerSize, kAnswerBound).size(), kHttpAnswerSize);
  http.reset();
  EXPECT_EQ(AnswersWithin(server, 1, kAnswerBound), 1);

  // The console takes output again: the next line brings the notice.
  server.ResumeOutput();
  EXPECT_EQ(AnswersWithin(server, 1, kAnswerBound), 1);
  ASSERT_TRUE(server.WaitFor("Console lines lost: ")) << server.Output();
  // Every client has gone once the file holds all their disconnect lines, and the console has
  // caught up once it shows the file's last line.
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  std::string file;
  while ((file = server.dir().Read("Logs/Tavrelo.log"),
          CountOf(file, "disconnected") < kConnections + 3) &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<std::string> filed = LinesOf(file, "\r\n");
  ASSERT_FALSE(filed.empty());
  ASSERT_TRUE(server.WaitFor(filed.back())) << server.Output();

  ConsoleAgainstFile seen = Compare(server.Output(), file);
  EXPECT_TRUE(seen.unmatched.empty()) << seen.unmatched.front();
  // A pipe with a little room left may take a notice now and then while it stays nearly full.
  EXPECT_GE(seen.notices, 1u);
  EXPECT_GT(seen.lostByNotices, 0u);
  EXPECT_EQ(seen.shownWhole + seen.lostByNotices, seen.filed);
  // Every request's lines are in the file.
  EXPECT_EQ(CountOf(file, "Type of client connected"), size_t{kConnections * kRequestsEach + 2});
}

}  // namespace
}  // namespace tavrelo_test
