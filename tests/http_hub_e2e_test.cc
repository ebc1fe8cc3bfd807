// The HTTP hub on port 42230, end to end.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/server_harness.h"

namespace tavrelo_test {
namespace {

// The request most tests send; the hub gives the same example answer to other bytes too, as
// EveryNonEmptyChunkGetsOneAnswer shows.
const char kRequest[] =
    "GET /redirector/getServerInstance HTTP/1.1\r\nHost: spring14.tavrelo.invalid\r\n\r\n";

// BFH_BlazeIP 10.0.0.5, BFH_BlazeServerPort 10041, BFH_BlazeSecure 0: 543 bytes.
const std::string kExampleAnswer =
    "HTTP/1.1 200 OK\r\n"
    "X-BLAZE-COMPONENT: redirector\r\n"
    "X-BLAZE-COMMAND: getServerInstance\r\n"
    "Content-Encoding: \r\n"
    "X-BLAZE-SEQNO: 0\r\n"
    "Content-Length: 367\r\n"
    "Content-Type: application/xml\r\n"
    "\r\n"
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<serverinstanceinfo>\n"
    "    <address member=\"0\">\n"
    "        <valu>\n"
    "            <hostname>10.0.0.5</hostname>\n"
    "            <ip>167772165</ip>\n"
    "            <port>10041</port>\n"
    "        </valu>\n"
    "    </address>\n"
    "    <secure>0</secure>\n"
    "    <trialservicename></trialservicename>\n"
    "    <defaultdnsaddress>0</defaultdnsaddress>\n"
    "</serverinstanceinfo>\n";

// One whole answer as it arrives: the header up to its blank line, then as many bytes as its
// Content-Length names (none without one), so that a wrong answer is there to compare at once;
// fewer when the connection ends or the deadline passes first.
std::string ReadAnswer(TlsClient& client) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole answer, not each read: left() gives what remains of it, clamped
  // at zero so a late call asks for no wait rather than a negative one.
  const auto end = Clock::now() + kDeadline;
  auto left = [&] {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()),
                    std::chrono::milliseconds(0));
  };
  std::string answer;
  // The header is read a byte at a time so that no read reaches past its blank line into the body;
  // for the example answer the loop ends after the 176 bytes before the body.
  while (answer.find("\r\n\r\n") == std::string::npos) {
    const std::vector<uint8_t> byte = client.Read(1, left());
    // An empty read means the connection ended or the time ran out; the partial header goes back
    // for the size check to fail on.
    if (byte.empty()) return answer;
    answer.push_back(static_cast<char>(byte[0]));
  }
  const std::string name = "\r\nContent-Length: ";
  // The leading CR LF makes the name match only at the start of a header line, never on the status
  // line.
  const size_t at = answer.find(name);
  if (at == std::string::npos) return answer;
  // strtoul stops at the CR after the digits, so the example answer gives 367.
  const size_t length = std::strtoul(answer.c_str() + at + name.size(), nullptr, 10);
  // One read of exactly that many bytes, in whatever time is left.
  const std::vector<uint8_t> body = client.Read(length, left());
  answer.append(body.begin(), body.end());
  return answer;
}

// Options with UseBF3_BF4Redirector set to "false": the default of StartServer and the base that
// each settings case adds its own key to.
ServerUnderTest::Options HttpOnly() {
  ServerUnderTest::Options options;
  options.settings.Set("UseBF3_BF4Redirector", "false");
  return options;
}

class HttpHubTest : public ::testing::Test {
 protected:
  void StartServer(ServerUnderTest::Options options = HttpOnly()) {
    server_ = std::make_unique<ServerUnderTest>(std::move(options));
    // The server's output is printed only when the listening line never appears.
    ASSERT_TRUE(server_->WaitFor("Started listening on 0.0.0.0:42230")) << server_->Output();
  }
  std::unique_ptr<ServerUnderTest> server_;
};

TEST_F(HttpHubTest, TheExampleAnswerOverEveryProtocolVersion) {
  // Checks the constant itself: 176 header bytes plus the 367 its Content-Length names.
  ASSERT_EQ(kExampleAnswer.size(), 543u);
  StartServer();
  // Default client options first, then pairs that name TLS 1.2 and TLS 1.0 twice each; every
  // version gets a connection of its own.
  const TlsClient::Options versions[] = {
      {}, {TLS1_2_VERSION, TLS1_2_VERSION}, {TLS1_VERSION, TLS1_VERSION}};
  for (const auto& version : versions) {
    TlsClient client(kHttpPort);
    ASSERT_TRUE(client.Handshake(version));
    // The negotiated version labels any failure below.
    SCOPED_TRACE(client.Version());
    ASSERT_TRUE(client.Send(kRequest));
    EXPECT_EQ(client.ReadText(kExampleAnswer.size()), kExampleAnswer);
  }
}

TEST_F(HttpHubTest, AnswerVariantsFollowTheSettings) {
  struct Case {
    const char* name;
    const char* key;
    // nullopt in the absent-port case; the quotes around the string values do not appear in the
    // answer.
    std::optional<std::string> value;
    std::vector<std::string> lines;  // in the answer
    size_t size;
  };
  const Case cases[] = {
      {"absent port",
       "BFH_BlazeServerPort",
       std::nullopt,
       {"Content-Length: 362\r\n", "<port></port>\n"},
       538},
      {"IPv6 address",
       "BFH_BlazeIP",
       "\"2001:db8::1\"",
       {"<hostname>2001:db8::1</hostname>\n", "<ip>536939960</ip>\n"},
       546},
      {"largest secure value",
       "BFH_BlazeSecure",
       "18446744073709551615",
       {"<secure>18446744073709551615</secure>\n", "Content-Length: 386\r\n"},
       562},
      {"port outside ASCII",
       "BFH_BlazeServerPort",
       "\"10\xc3\xbc"
       "41\"",
       {"<port>10?41</port>\n", "Content-Length: 367\r\n"},
       543},
  };
  // Each case starts a server of its own with its own setting.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerUnderTest::Options options = HttpOnly();
    options.settings.Set(c.key, c.value);
    StartServer(options);
    TlsClient client(kHttpPort);
    ASSERT_TRUE(client.Handshake());
    ASSERT_TRUE(client.Send(kRequest));
    // ReadAnswer instead of ReadText, as the expected size differs from case to case.
    std::string answer = ReadAnswer(client);
    EXPECT_EQ(answer.size(), c.size);
    for (const std::string& line : c.lines)
      EXPECT_NE(answer.find(line), std::string::npos) << answer;
    // One request, one answer: nothing more arrives within 300 ms.
    EXPECT_TRUE(client.ReadAvailable(std::chrono::milliseconds(300)).empty());
    // StartServer builds the new server before its assignment destroys the old one, so the old one
    // is removed here first.
    server_.reset();
  }
}

TEST_F(HttpHubTest, EveryNonEmptyChunkGetsOneAnswer) {
  StartServer();
  TlsClient client(kHttpPort);
  ASSERT_TRUE(client.Handshake());
  // Bytes that are no HTTP at all.
  ASSERT_TRUE(client.Send(std::string("\x01\x02 no http here", 16)));
  // Bytes that are no request still get the whole example answer.
  EXPECT_EQ(client.ReadText(kExampleAnswer.size()), kExampleAnswer);
  // Two requests in one chunk: one answer.
  ASSERT_TRUE(client.Send(std::string(kRequest) + kRequest));
  EXPECT_EQ(client.ReadText(kExampleAnswer.size()), kExampleAnswer);
  // The doubled request brings a single answer: 500 ms pass with nothing more.
  EXPECT_TRUE(client.ReadAvailable(std::chrono::milliseconds(500)).empty());
  // A request in two pieces with an answer between them: two answers.
  ASSERT_TRUE(client.Send("GET /redirector/getServer"));
  // The first piece alone, without its line end, already gets a whole answer; the second piece
  // gets another.
  EXPECT_EQ(client.ReadText(kExampleAnswer.size()), kExampleAnswer);
  ASSERT_TRUE(client.Send("Instance HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(client.ReadText(kExampleAnswer.size()), kExampleAnswer);
  // A chunk of a bare TLS record header is reduced to nothing: no answer.
  ASSERT_TRUE(client.Send(std::string("\x17\x03\x01\x00\x02", 5)));
  // No answer comes, yet the connection still answers the real request that follows.
  EXPECT_TRUE(client.ReadAvailable(std::chrono::milliseconds(500)).empty());
  ASSERT_TRUE(client.Send(kRequest));
  EXPECT_EQ(client.ReadText(kExampleAnswer.size()), kExampleAnswer);
}

TEST_F(HttpHubTest, AChunkEndsAtOneMebibyte) {
  StartServer();
  TlsClient client(kHttpPort);
  ASSERT_TRUE(client.Handshake());
  // 1.5 MiB without a pause: the reader stops at 1 MiB and leaves the rest for the next chunk,
  // so at least two answers come back.
  ASSERT_TRUE(client.Send(std::string(3 << 19, 'x')));
  // 3 << 19 is 1,572,864 bytes; the first 1,048,576 form one chunk and the rest at least one more,
  // hence the two answers read here.
  EXPECT_EQ(client.ReadText(kExampleAnswer.size()), kExampleAnswer);
  EXPECT_EQ(client.ReadText(kExampleAnswer.size()), kExampleAnswer);
  // Drains answers to any further chunks, so the next read starts at the answer to kRequest.
  client.ReadAvailable(std::chrono::milliseconds(500));  // any further answers
  ASSERT_TRUE(client.Send(kRequest));
  EXPECT_EQ(client.ReadText(kExampleAnswer.size()), kExampleAnswer);
}

TEST_F(HttpHubTest, AHostNameGetsNoAnswerAndTheConnectionStaysOpen) {
  ServerUnderTest::Options options = HttpOnly();
  options.settings.Set("BFH_BlazeIP", "bfh.invalid");
  StartServer(options);
  TlsClient client(kHttpPort);
  ASSERT_TRUE(client.Handshake());
  // Each request brings an error line instead of an answer; waiting for the i-th line shows
  // request i was handled before the next one is sent.
  for (size_t i = 1; i <= 2; ++i) {
    ASSERT_TRUE(client.Send(kRequest));
    ASSERT_TRUE(server_->WaitForCount("ERROR: [BLHUB SERVER] No answer for BFH: ", i))
        << server_->Output();
  }
  EXPECT_TRUE(client.ReadAvailable(std::chrono::milliseconds(300)).empty());
  // Nothing is logged as disconnected while the client keeps its side open.
  EXPECT_EQ(server_->Count("disconnected"), 0u);
  client.Close();
  // Client 1 is this connection, the only one this server has had.
  EXPECT_TRUE(server_->WaitFor("[BLHUB SERVER] Client 1 disconnected"));
}

}  // namespace
}  // namespace tavrelo_test
