// The connection loop that both hubs share, end to end: how a connection ends.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <string>

#include "tests/server_harness.h"
#include "tests/worked_example.h"

namespace tavrelo_test {
namespace {

using std::chrono::milliseconds;

constexpr size_t kHttpAnswerSize = 543;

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

}  // namespace
}  // namespace tavrelo_test
