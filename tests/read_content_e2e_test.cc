// The request reader end to end: what forms one request chunk when a request arrives in
// several TLS records and its bytes come in small TCP pieces.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service/service_limits.h"
#include "tests/server_harness.h"
#include "tests/worked_example.h"

namespace tavrelo_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kHttpAnswerSize = 543;
const std::string kHttpHead = "GET /redirector/getServerInstance HTTP/1.1\r\n";
const std::string kHttpRest = "Host: localhost\r\n\r\n";

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

constexpr size_t kPiece = 4;
constexpr milliseconds kGap{30};       // well inside the reader's 100 ms
constexpr milliseconds kSilence{250};  // well beyond it
// A try whose timing did not hold (below) is made again, on a new connection.
constexpr int kTries = 5;

// The pieces of one exchange, sent raw, and whether the timing that the exchange needs held:
// on a loaded machine the sender may be kept from running past the reader's window between two
// pieces that must form one chunk, or the server through a silence that must end one.
class Pacing {
 public:
  Pacing(TlsClient& client, size_t answerSize) : client_(client), answerSize_(answerSize) {}

  // Sends one piece. The pause before it, unless a silence, must stay inside the reader's
  // window: it is taken as the sender saw it, from before the piece ahead of it went out to
  // after this one, which is never less than the time between their arrivals.
  bool Send(std::string_view piece) {
    const auto before = Clock::now();
    const bool sent = client_.SendRaw(piece);
    if (counted_) longest_ = std::max(longest_, Clock::now() - previous_);
    previous_ = before;
    counted_ = true;
    return sent;
  }
  // kSilence without a byte: the chunk before it ends, and its answer comes meanwhile. The
  // pause before the next piece is not one that must stay inside the window.
  void Silence() {
    std::this_thread::sleep_for(kSilence);
    std::vector<uint8_t> answer = client_.ReadAvailable(milliseconds(0));
    if (answer.size() != answerSize_) answeredInSilence_ = false;
    answers_.insert(answers_.end(), answer.begin(), answer.end());
    counted_ = false;
  }
  // Whether the pauses inside the window stayed there, and every silence saw its answer come.
  bool Held() const { return longest_ < BlazeServer::kReadTimeout && answeredInSilence_; }
  std::string Why() const {
    return "longest pause inside the window " +
           std::to_string(std::chrono::duration_cast<milliseconds>(longest_).count()) + " ms" +
           (answeredInSilence_ ? "" : ", a silence ended without its answer");
  }
  // The answers that came during the silences.
  const std::vector<uint8_t>& Answers() const { return answers_; }

 private:
  TlsClient& client_;
  const size_t answerSize_;
  Clock::time_point previous_;
  Clock::duration longest_{0};
  bool counted_ = false;
  bool answeredInSilence_ = true;
  std::vector<uint8_t> answers_;
};

// Sends `bytes` raw in pieces of kPiece bytes, kGap apart, except for a silence before the
// piece that holds byte `pauseAt` (none for 0).
bool Dribble(Pacing& pacing, const std::vector<uint8_t>& bytes, size_t pauseAt) {
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    if (at > 0 && at / kPiece == pauseAt / kPiece) {
      pacing.Silence();
    } else if (at > 0) {
      std::this_thread::sleep_for(kGap);
    }
    size_t size = std::min(kPiece, bytes.size() - at);
    if (!pacing.Send({reinterpret_cast<const char*>(bytes.data()) + at, size})) return false;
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
    bool silenceBeforeSecondRecord;  // kSilence before its first piece, else kGap
    bool silenceInsideSecondRecord;  // kSilence halfway through it
    size_t answers;                  // one for each chunk
  };
  const Case cases[] = {
      {"dribbled", kHttpPort, false, false, 1},
      {"dribbled", kBlazePort, false, false, 1},
      {"silence between the records", kHttpPort, true, false, 2},
      {"silence inside the second record", kHttpPort, false, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + " " + c.name);
    const Exchange exchange = ExchangeOf(c.port);
    std::string why;
    bool held = false;
    for (int attempt = 1; attempt <= kTries && !held; ++attempt) {
      TlsClient client(c.port);
      ASSERT_TRUE(client.Handshake(exchange.version));
      std::vector<uint8_t> first = client.Seal(exchange.firstRecord);
      std::vector<uint8_t> second = client.Seal(exchange.secondRecord);
      ASSERT_FALSE(first.empty());
      ASSERT_FALSE(second.empty());
      Pacing pacing(client, exchange.answerSize);
      ASSERT_TRUE(pacing.Send({reinterpret_cast<const char*>(first.data()), first.size()}));
      if (c.silenceBeforeSecondRecord) {
        pacing.Silence();
      } else {
        std::this_thread::sleep_for(kGap);
      }
      ASSERT_TRUE(Dribble(pacing, second, c.silenceInsideSecondRecord ? second.size() / 2 : 0));
      held = pacing.Held();
      if (!held) {
        why += "\n  try " + std::to_string(attempt) + ": " + pacing.Why();
        continue;
      }

      std::vector<uint8_t> answers = pacing.Answers();
      std::vector<uint8_t> rest =
          client.Read(c.answers * exchange.answerSize - answers.size(), std::chrono::seconds(5));
      answers.insert(answers.end(), rest.begin(), rest.end());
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
    ASSERT_TRUE(held) << "the timing that the case needs held in none of " << kTries
                      << " tries:" << why;
  }
}

}  // namespace
}  // namespace tavrelo_test
