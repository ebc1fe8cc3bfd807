// The request reader end to end: what forms one request chunk when a request arrives in
// several TLS records and its bytes come in small TCP pieces.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/server_harness.h"
#include "tests/worked_example.h"

namespace tavrelo_test {
namespace {

using std::chrono::milliseconds;

constexpr size_t kHttpAnswerSize = 543;
const std::string kHttpHead = "GET /redirector/getServerInstance HTTP/1.1\r\n";
const std::string kHttpRest = "Host: localhost\r\n\r\n";

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

constexpr size_t kPiece = 4;
constexpr milliseconds kGap{30};       // well inside the reader's 100 ms
constexpr milliseconds kSilence{250};  // well beyond it

// Sends `bytes` raw in pieces of kPiece bytes, kGap apart, except that the peer is silent for
// kSilence before the piece that holds byte `pauseAt` (none for 0).
bool Dribble(TlsClient& client, const std::vector<uint8_t>& bytes, size_t pauseAt) {
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    if (at > 0) std::this_thread::sleep_for(at / kPiece == pauseAt / kPiece ? kSilence : kGap);
    size_t size = std::min(kPiece, bytes.size() - at);
    if (!client.SendRaw({reinterpret_cast<const char*>(bytes.data()) + at, size})) return false;
  }
  return true;
}

// The request of each port in two TLS records: on 42230 an HTTP request line, then its
// header; on 42127 the worked request as TLS 1.0 clients split it, a record of its first byte
// and a record of the rest.
struct Exchange {
  TlsClient::Options version;
  std::vector<uint8_t> firstRecord;
  std::vector<uint8_t> secondRecord;
  size_t answerSize;
};

Exchange ExchangeOf(uint16_t port) {
  if (port == kHttpPort) {
    return {{}, Bytes(kHttpHead), Bytes(kHttpRest), kHttpAnswerSize};
  }
  std::vector<uint8_t> request = HexBytes(kExampleRequest);
  return {{TLS1_VERSION, TLS1_VERSION},
          {request.begin(), request.begin() + 1},
          {request.begin() + 1, request.end()},
          kExampleReplySize};
}

TEST(ReadContentTest, PiecesLessThan100MsApartFormOneChunkAndSilenceEndsIt) {
  ServerUnderTest server;
  ASSERT_TRUE(server.WaitListening()) << server.Output();
  struct Case {
    const char* name;
    uint16_t port;
    milliseconds beforeSecondRecord;  // the wait before its first piece
    bool silenceInsideSecondRecord;   // kSilence halfway through it
    size_t answers;                   // one for each chunk
  };
  const Case cases[] = {
      {"dribbled", kHttpPort, kGap, false, 1},
      {"dribbled", kBlazePort, kGap, false, 1},
      {"silence between the records", kHttpPort, kSilence, false, 2},
      {"silence inside the second record", kHttpPort, kGap, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + " " + c.name);
    const Exchange exchange = ExchangeOf(c.port);
    TlsClient client(c.port);
    ASSERT_TRUE(client.Handshake(exchange.version));
    std::vector<uint8_t> first = client.Seal(exchange.firstRecord);
    std::vector<uint8_t> second = client.Seal(exchange.secondRecord);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(client.SendRaw({reinterpret_cast<const char*>(first.data()), first.size()}));
    std::this_thread::sleep_for(c.beforeSecondRecord);
    ASSERT_TRUE(Dribble(client, second, c.silenceInsideSecondRecord ? second.size() / 2 : 0));

    std::vector<uint8_t> answers =
        client.Read(c.answers * exchange.answerSize, std::chrono::seconds(5));
    std::vector<uint8_t> more = client.ReadAvailable(milliseconds(500));
    EXPECT_EQ(more.size(), 0u) << "more answers than expected: " << ToHex(more);
    ASSERT_EQ(answers.size(), c.answers * exchange.answerSize);
    if (c.port == kBlazePort) {
      EXPECT_EQ(ToHex(answers), ToHex(HexBytes(kExampleReply)));
      continue;
    }
    std::string text(answers.begin(), answers.end());
    for (size_t at = 0; at < text.size(); at += kHttpAnswerSize) {
      EXPECT_EQ(text.compare(at, 15, "HTTP/1.1 200 OK"), 0) << text;
    }
  }
}

}  // namespace
}  // namespace tavrelo_test
