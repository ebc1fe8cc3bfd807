// The TLS listeners of both hubs, end to end: listening, handshakes with their second
// attempt, ids, the connection lines, and certificate loading.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>

#include "tests/server_harness.h"
#include "tests/worked_example.h"

namespace tavrelo_test {
namespace {

constexpr size_t kHttpAnswerSize = 543;

const char kFirstFailed[] =
    "[BLHUB SERVER] ERROR al autenticar al cliente en el servidor!, probando protocolo aternativo";
const char kSecondFailed[] =
    "[BLHUB SERVER] ERROR al autenticar al cliente en el servidor con el protocolo aternativo";

std::string Connected(const TlsClient& client) {
  return "[BLHUB SERVER] Client connected from 127.0.0.1:" + std::to_string(client.LocalPort());
}

// The index of the first message that contains `needle` at or after `from`, or -1.
long IndexOf(const std::vector<std::string>& messages, const std::string& needle, long from = 0) {
  for (long i = from; i < static_cast<long>(messages.size()); ++i) {
    if (messages[i].find(needle) != std::string::npos) return i;
  }
  return -1;
}

// Serves one request on `client` and tells whether the whole answer came.
bool Served(TlsClient& client, uint16_t port) {
  if (port == kBlazePort) {
    return client.Send(HexBytes(kExampleRequest)) &&
           client.Read(kExampleReplySize).size() == kExampleReplySize;
  }
  return client.Send("GET /redirector/getServerInstance HTTP/1.1\r\n\r\n") &&
         client.Read(kHttpAnswerSize).size() == kHttpAnswerSize;
}

TEST(SslServerTest, EachListenerCountsItsOwnIdsAndLogsEachConnection) {
  ServerUnderTest server;
  ASSERT_TRUE(server.WaitListening()) << server.Output();
  TlsClient blaze1(kBlazePort);
  ASSERT_TRUE(blaze1.Handshake({TLS1_VERSION, TLS1_VERSION}));
  ASSERT_TRUE(server.WaitFor(Connected(blaze1)));
  TlsClient blaze2(kBlazePort);
  ASSERT_TRUE(blaze2.Handshake({TLS1_VERSION, TLS1_VERSION}));
  ASSERT_TRUE(server.WaitFor(Connected(blaze2)));
  TlsClient http1(kHttpPort);
  ASSERT_TRUE(http1.Handshake());
  ASSERT_TRUE(server.WaitFor(Connected(http1)));
  ASSERT_TRUE(Served(blaze2, kBlazePort));
  ASSERT_TRUE(Served(http1, kHttpPort));

  http1.Close();
  ASSERT_TRUE(server.WaitFor("[BLHUB SERVER] Client 1 disconnected"));
  blaze2.Close();
  ASSERT_TRUE(server.WaitFor("[BLHUB SERVER] Client 2 disconnected"));
  blaze1.Close();
  ASSERT_TRUE(server.WaitForCount("[BLHUB SERVER] Client 1 disconnected", 2));

  // Debug lines of each accepted connection, in order, before its connected line.
  auto messages = server.Messages();
  long at = IndexOf(messages, "DEBUG: [BLHUB SERVER] New client connected...");
  ASSERT_GE(at, 0) << server.Output();
  EXPECT_EQ(messages[at + 1], "DEBUG: [BLHUB SERVER] got sslstream...");
  EXPECT_EQ(messages[at + 2], "DEBUG: [BLHUB SERVER] client authenticated...");
  EXPECT_EQ(server.Count("Started listening on 0.0.0.0:42127"), 1u);
  EXPECT_EQ(server.Count("Started listening on 0.0.0.0:42230"), 1u);
  EXPECT_EQ(server.Count(kFirstFailed), 0u);
}

TEST(SslServerTest, WithoutDebugLogTheListenerLogsOnlyItsListeningLine) {
  ServerUnderTest::Options options;
  options.settings.debugLog = false;
  ServerUnderTest server(options);
  ASSERT_TRUE(server.WaitListening()) << server.Output();
  TlsClient client(kBlazePort);
  ASSERT_TRUE(client.Handshake({TLS1_VERSION, TLS1_VERSION}));
  ASSERT_TRUE(Served(client, kBlazePort));
  client.Close();
  ASSERT_TRUE(server.WaitFor("[BLHUB SERVER] Client 1 disconnected"));
  EXPECT_EQ(server.Count("DEBUG:"), 0u) << server.Output();
}

TEST(SslServerTest, ProtocolVersionsOfEachPort) {
  ServerUnderTest server;
  ASSERT_TRUE(server.WaitListening()) << server.Output();
  struct Case {
    uint16_t port;
    TlsClient::Options options;
    const char* version;
  };
  const Case cases[] = {
      {kBlazePort, {TLS1_VERSION, TLS1_VERSION}, "TLSv1"},
      {kHttpPort, {}, "TLSv1.3"},
      {kHttpPort, {TLS1_2_VERSION, TLS1_2_VERSION}, "TLSv1.2"},
      {kHttpPort, {TLS1_VERSION, TLS1_VERSION}, "TLSv1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + " " + c.version);
    TlsClient client(c.port);
    ASSERT_TRUE(client.Handshake(c.options));
    EXPECT_EQ(client.Version(), c.version);
    EXPECT_TRUE(Served(client, c.port));
  }
  // None of these needed the second attempt.
  ASSERT_TRUE(server.WaitForCount("client authenticated...", std::size(cases)));
  EXPECT_EQ(server.Count(kFirstFailed), 0u) << server.Output();
}

TEST(SslServerTest, AModernClientOnTheBlazePortIsServedAtTheSecondAttempt) {
  ServerUnderTest server;
  ASSERT_TRUE(server.WaitListening()) << server.Output();
  TlsClient client(kBlazePort);
  // The first attempt offers TLS 1.0 only: a client that starts at TLS 1.2 is refused ...
  EXPECT_FALSE(client.Handshake({TLS1_2_VERSION, 0}));
  // ... and its next handshake on the same connection meets the system's default set.
  ASSERT_TRUE(client.Handshake({TLS1_2_VERSION, 0})) << server.Output();
  EXPECT_EQ(client.Version(), "TLSv1.3");
  EXPECT_TRUE(Served(client, kBlazePort));
  ASSERT_TRUE(server.WaitFor(Connected(client)));
  auto messages = server.Messages();
  long failed = IndexOf(messages, kFirstFailed);
  ASSERT_GE(failed, 0) << server.Output();
  EXPECT_EQ(messages[failed + 1], "DEBUG: [BLHUB SERVER] client authenticated...");
  EXPECT_EQ(server.Count(kSecondFailed), 0u);
}

TEST(SslServerTest, ASilentPeerFailsBothAttemptsAndTheNextPeerIsServed) {
  ServerUnderTest server;
  ASSERT_TRUE(server.WaitListening()) << server.Output();
  const auto start = std::chrono::steady_clock::now();
  TlsClient silent(kBlazePort);  // connects and never says a word
  ASSERT_TRUE(server.WaitFor("[BLHUB SERVER] got sslstream..."));
  TlsClient next(kBlazePort);  // waits in the backlog meanwhile
  ASSERT_TRUE(next.Handshake({TLS1_VERSION, TLS1_VERSION})) << server.Output();
  // A peer that has sent no byte holds the listener for 1 s at each attempt, not for the
  // first attempt's whole 5 s.
  const auto stall = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_GE(stall.count(), 2000);
  EXPECT_LT(stall.count(), 4000);
  EXPECT_TRUE(Served(next, kBlazePort));
  ASSERT_TRUE(server.WaitFor(Connected(next)));
  // The silent peer's connection has been closed by the server.
  EXPECT_TRUE(silent.WaitForClose());

  auto messages = server.Messages();
  long first = IndexOf(messages, kFirstFailed);
  ASSERT_GE(first, 0) << server.Output();
  long second = IndexOf(messages, kSecondFailed, first);
  ASSERT_GT(second, first);
  long authenticated = IndexOf(messages, "client authenticated...", second);
  EXPECT_GT(authenticated, second);
  EXPECT_EQ(IndexOf(messages, "client authenticated..."), authenticated);
  next.Close();
  EXPECT_TRUE(server.WaitFor("[BLHUB SERVER] Client 1 disconnected"));
}

TEST(SslServerTest, APeerWhoseFirstHandshakeBytesComeSlowlyIsServedAtTheFirstAttempt) {
  ServerUnderTest server;
  ASSERT_TRUE(server.WaitListening()) << server.Output();
  struct Case {
    uint16_t port;
    TlsClient::Options version;
  };
  // One byte at once, the rest of the hello well after the silent peer's bound of 1 s and
  // before the first attempt's 5 s.
  const size_t head = 1;
  const std::chrono::milliseconds pause{2500};
  const Case cases[] = {
      {kBlazePort, {TLS1_VERSION, TLS1_VERSION, head, pause}},
      {kHttpPort, {0, 0, head, pause}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    TlsClient client(c.port);
    ASSERT_TRUE(client.Handshake(c.version)) << server.Output();
    EXPECT_TRUE(Served(client, c.port));
    ASSERT_TRUE(server.WaitFor(Connected(client)));
  }
  EXPECT_EQ(server.Count(kFirstFailed), 0u) << server.Output();
}

TEST(SslServerTest, APeerThatFailsBothAttemptsUsesNoId) {
  ServerUnderTest server;
  ASSERT_TRUE(server.WaitListening()) << server.Output();
  TlsClient one(kHttpPort), two(kHttpPort);
  ASSERT_TRUE(one.Handshake());
  ASSERT_TRUE(two.Handshake());
  {
    TlsClient garbage(kHttpPort);
    ASSERT_TRUE(garbage.SendRaw("this is no TLS at all\r\n\r\n"));
    garbage.Close();
  }
  ASSERT_TRUE(server.WaitFor(kSecondFailed)) << server.Output();
  TlsClient four(kHttpPort);
  ASSERT_TRUE(four.Handshake());
  ASSERT_TRUE(Served(four, kHttpPort));
  ASSERT_TRUE(server.WaitFor(Connected(four)));
  four.Close();
  EXPECT_TRUE(server.WaitFor("[BLHUB SERVER] Client 3 disconnected")) << server.Output();
  EXPECT_EQ(server.Count("Client 4"), 0u);
}

TEST(SslServerTest, OldCertificatesServeBothPorts) {
  // 1024-bit RSA, signed with SHA-1, in a file encrypted with RC2 and 3DES.
  CertificateOptions old{"old pass", 1024, true, true};
  ServerUnderTest::Options options;
  options.blazeCertificate = old;
  options.httpCertificate = old;
  ServerUnderTest server(options);
  ASSERT_TRUE(server.WaitListening()) << server.Output();
  TlsClient blaze(kBlazePort);
  ASSERT_TRUE(blaze.Handshake({TLS1_VERSION, TLS1_VERSION}));
  EXPECT_TRUE(Served(blaze, kBlazePort));
  TlsClient http(kHttpPort);
  ASSERT_TRUE(http.Handshake({TLS1_2_VERSION, TLS1_2_VERSION}));
  EXPECT_TRUE(Served(http, kHttpPort));
}

TEST(SslServerTest, CertificateFailuresStopTheStart) {
  struct Case {
    const char* name;
    ServerUnderTest::Options options;
    std::string message;
  };
  const std::string blazeNotOpened =
      "Data/certs/certRedirector.pfx' could not be opened: the password is wrong or the file is "
      "damaged. ";
  std::vector<Case> cases(5);
  cases[0].name = "wrong password for port 42127";
  cases[0].options.blazePassword = "not the password";
  cases[0].message =
      blazeNotOpened + "The password was read from TAVRELO_BLAZE_CERT_PASSWORD, which is set.";
  cases[1].name = "wrong password for port 42230";
  cases[1].options.httpPassword = "";
  cases[1].message =
      "Data/certs/spring14.pfx' could not be opened: the password is wrong or the file is "
      "damaged. The password was read from TAVRELO_HTTP_CERT_PASSWORD, which is set.";
  cases[2].name = "wrong shared password";
  cases[2].options.blazePasswordSet = false;
  cases[2].options.sharedPassword = "not the password";
  cases[2].message = blazeNotOpened +
                     "TAVRELO_BLAZE_CERT_PASSWORD is not set; the password was read from "
                     "TAVRELO_CERT_PASSWORD, which is set.";
  cases[3].name = "no password set";
  cases[3].options.blazePasswordSet = false;
  cases[3].message = blazeNotOpened +
                     "Neither TAVRELO_BLAZE_CERT_PASSWORD nor TAVRELO_CERT_PASSWORD is set, so "
                     "the empty password was used.";
  cases[4].name = "missing file";
  cases[4].options.blazeCertificateFile = false;
  cases[4].message = "Data/certs/certRedirector.pfx' was not found.";
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerUnderTest server(c.options);
    // The whole line: nothing follows the message.
    EXPECT_TRUE(
        server.WaitFor("ERROR: [INIT  SERVER] Failed to start BF_Tavrelo: The "
                       "certificate file '" +
                       server.dir().path().string() + "/" + c.message + "\n"))
        << server.Output();
    EXPECT_EQ(server.Wait(), 1);
    EXPECT_EQ(server.Output().find(c.options.blazeCertificate.password), std::string::npos);
    EXPECT_EQ(server.Output().find("not the password"), std::string::npos);
  }
}

TEST(SslServerTest, APortHeldByAnotherProgramCrashesOnlyThatListener) {
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;  // earlier tests may have left connections on the port in TIME_WAIT
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kHttpPort);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ServerUnderTest server;
  EXPECT_TRUE(server.WaitFor("ERROR: [BLHUB SERVER] Server Crashed: ")) << server.Output();
  ASSERT_TRUE(server.WaitFor("Started listening on 0.0.0.0:42127"));
  EXPECT_EQ(server.Count("Started listening on 0.0.0.0:42230"), 0u);
  TlsClient client(kBlazePort);
  ASSERT_TRUE(client.Handshake({TLS1_VERSION, TLS1_VERSION}));
  EXPECT_TRUE(Served(client, kBlazePort));
  ::close(holder);
}

#ifndef OPENSSL_NO_SSL3
// Built on an OpenSSL with SSL 3.0: one connection, a refused first handshake, then a second
// one on the same connection, which meets the port's second protocol set.
TEST(SslServerTest, TheSecondAttemptOffersSsl3OnlyWhereItsSetNamesIt) {
  ServerUnderTest server;
  ASSERT_TRUE(server.WaitListening()) << server.Output();
  struct Case {
    uint16_t port;
    TlsClient::Options first;   // refused by the first attempt
    TlsClient::Options second;  // met by the second attempt
    const char* version;        // what the second handshake agrees on; "" for refused
  };
  const Case cases[] = {
      // 42127: the default set, TLS 1.0 and up, has no SSL 3.0.
      {kBlazePort, {TLS1_2_VERSION, 0}, {SSL3_VERSION, SSL3_VERSION}, ""},
      {kBlazePort, {TLS1_2_VERSION, 0}, {TLS1_VERSION, TLS1_VERSION}, "TLSv1"},
      // 42230: the first attempt refuses SSL 3.0; the second, SSL 3.0 and TLS 1.0, serves it.
      {kHttpPort, {SSL3_VERSION, SSL3_VERSION}, {SSL3_VERSION, SSL3_VERSION}, "SSLv3"},
  };
  size_t firstFailures = 0;
  size_t secondFailures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + " then " + c.version);
    TlsClient client(c.port);
    ASSERT_FALSE(client.Handshake(c.first));
    ASSERT_TRUE(server.WaitForCount(kFirstFailed, ++firstFailures)) << server.Output();
    if (*c.version == '\0') {
      EXPECT_FALSE(client.Handshake(c.second));
      ASSERT_TRUE(server.WaitForCount(kSecondFailed, ++secondFailures)) << server.Output();
      EXPECT_TRUE(client.WaitForClose());
      continue;
    }
    ASSERT_TRUE(client.Handshake(c.second)) << server.Output();
    EXPECT_EQ(client.Version(), c.version);
    EXPECT_TRUE(Served(client, c.port));
  }
}
#endif

}  // namespace
}  // namespace tavrelo_test
