// BlazeHubServer::Router, RedirectorComponent and GetServerInstanceCommand over bytes.
#include <gtest/gtest.h>

#include <functional>

#include "service/blaze_hub_server.h"
#include "service/blaze_hub_server_http.h"
#include "service/service_limits.h"
#include "tests/codec_test_util.h"
#include "tests/worked_example.h"

namespace tavrelo_test {
namespace {

using BlazeServer::BF_TavreloConfiguration;
using BlazeServer::BlazeHubServer;
using BlazeServer::Client;
using BlazeServer::Configuration;

// A getServerInstance request with message number 3 whose body is `body`.
std::vector<uint8_t> Request(const std::string& body) {
  std::vector<uint8_t> bytes = Hex(body);
  std::vector<uint8_t> header = {0, static_cast<uint8_t>(bytes.size()), 0, 5, 0, 1, 0, 0, 0, 0, 0,
                                 3};
  return Concat(header, bytes);
}

class RouterTest : public CodecTest {
 protected:
  void SetUp() override {
    CodecTest::SetUp();
    BF_TavreloConfiguration settings;
    settings.BF4_BlazeIP = "192.168.1.20";
    settings.BF4_BlazeClientPort = "10041";
    settings.BF4_BlazeServerPort = "-1";
    settings.BF4_BlazeSecure = 1;
    settings.BF3_BlazeIP = "::1";
    settings.BF3_BlazeServerPort = "12ab";
    settings.MOHW_BlazeIP = "mohw.invalid";
    settings.MOHW_BlazeClientPort = "6002";
    Configuration::BF_TavreloConfiguration = settings;
  }
  void TearDown() override {
    Configuration::BF_TavreloConfiguration.reset();
    CodecTest::TearDown();
  }

  // Routes `chunk` and returns the reply; the lines logged meanwhile are in logged_.
  std::vector<uint8_t> Route(const std::vector<uint8_t>& chunk) {
    std::vector<uint8_t> reply = {0xEE};  // the router must clear what was there
    Capture();
    BlazeHubServer::Router(client_, chunk, reply);
    logged_ = Logged();
    return reply;
  }

  // The same, with the request's memory drawn from `pool` beyond the allowance that every
  // request has.
  std::vector<uint8_t> Route(const std::vector<uint8_t>& chunk,
                             BlazeServer::SharedMemoryPool& pool) {
    std::vector<uint8_t> reply = {0xEE};
    Capture();
    {
      BlazeServer::RequestMemory memory(pool, BlazeServer::kOwnRequestBytes);
      BlazeHubServer::Router(client_, chunk, reply, &memory);
    }
    logged_ = Logged();
    return reply;
  }

  Client client_{1, nullptr};
  std::vector<std::string> logged_;
};

TEST_F(RouterTest, WorkedExample) {
  EXPECT_EQ(Route(Hex(kExampleRequest)), Hex(kExampleReply));
  EXPECT_EQ(logged_, (std::vector<std::string>{
                         " INFO: [RDTOR CPNENT] GetServerInstance",
                         " INFO: [GSERI COMMND] Type of client connected: 'warsaw client'",
                         " INFO: [GSERI COMMND] Redireccionando conexion a: '192.168.1.20:10041'",
                     }));
  // A second packet behind the first changes nothing.
  EXPECT_EQ(Route(Concat(Hex(kExampleRequest), Hex(kExampleRequest))), Hex(kExampleReply));
  EXPECT_EQ(logged_.size(), 3u);
}

TEST_F(RouterTest, ErrorRepliesAreBuiltSilently) {
  struct Case {
    const char* request;
    const char* reply;
  };
  const Case cases[] = {
      {"00 00 00 07 00 01 00 00 00 00 00 09", "00 00 00 07 00 01 40 00 30 00 00 09"},
      {"00 00 00 05 00 02 00 00 00 00 00 03", "00 00 00 05 00 02 40 00 30 00 00 03"},
      {"00 00 00 05", "00 00 00 05 00 00 40 00 30 00 00 00"},
      {"00", "00 00 00 00 00 00 40 00 30 00 00 00"},
      // Incomplete packets of another component or command still get the error reply.
      {"00 20 00 07 00 01 00 00 00 00 00 09 01 02", "00 00 00 07 00 01 40 00 30 00 00 09"},
      {"00 20 00 05 00 02 00 00 00 00 00 03 01", "00 00 00 05 00 02 40 00 30 00 00 03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Route(Hex(c.request)), Hex(c.reply));
    EXPECT_TRUE(logged_.empty());
  }
}

TEST_F(RouterTest, RepliesFollowTheClientTypeAndThePortText) {
  struct Case {
    const char* clnt;  // the string item's bytes
    const char* valu;  // HOST, IP and PORT of the reply, then SECU
    const char* redirect;
  };
  const Case cases[] = {
      // "warsaw server": port "-1" travels as 2^64 - 1.
      {"8e cb b4 01 0e 77 61 72 73 61 77 20 73 65 72 76 65 72 00",
       "a2 fc f4 01 0d 31 39 32 2e 31 36 38 2e 31 2e 32 30 00 a7 00 00 00 94 84 c0 8a 18 "
       "c2 fc b4 00 bf ff ff ff ff ff ff ff ff 03 00 ce 58 f5 00 01",
       "192.168.1.20:-1"},
      // "Warsaw Client": the defaults.
      {"8e cb b4 01 0e 57 61 72 73 61 77 20 43 6c 69 65 6e 74 00",
       "a2 fc f4 01 0a 31 32 37 2e 30 2e 30 2e 31 00 a7 00 00 00 81 80 80 f0 0f "
       "c2 fc b4 00 91 92 05 00 ce 58 f5 00 00",
       "127.0.0.1:42129"},
      // "bf3 client": an absent port is 0, and ::1 gives the address integer 0.
      {"8e cb b4 01 0b 62 66 33 20 63 6c 69 65 6e 74 00",
       "a2 fc f4 01 04 3a 3a 31 00 a7 00 00 00 00 c2 fc b4 00 00 00 ce 58 f5 00 00", "::1:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirect);
    std::vector<uint8_t> reply = Route(Request(c.clnt));
    std::vector<uint8_t> expected =
        Concat(Hex("86 49 32 06 00 da 1b 35 03"), Concat(Hex(c.valu), Hex("e2 4b b3 00 00")));
    ASSERT_GE(reply.size(), 12u);
    EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 12, reply.end()), expected);
    EXPECT_EQ(logged_.back(), std::string(" INFO: [GSERI COMMND] Redireccionando conexion a: '") +
                                  c.redirect + "'");
  }
}

TEST_F(RouterTest, CommandFailuresLogTheirMessageAndGiveNoReply) {
  struct Case {
    const char* name;
    std::vector<uint8_t> request;
    size_t infoLines;  // lines before the error line
    const char* error;
  };
  const Case cases[] = {
      {"empty body", Request(""), 1,
       "ERROR: [GSERI COMMND] The request carries no client type (CLNT)."},
      {"CLNT inside a struct", Request("da 1b 35 03 8e cb b4 01 02 61 00 00"), 1,
       "ERROR: [GSERI COMMND] The request carries no client type (CLNT)."},
      {"CLNT of integer type", Request("8e cb b4 00 05"), 1,
       "ERROR: [GSERI COMMND] The client type (CLNT) is no string."},
      {"item without a reader before CLNT", Request("86 28 e4 0c 8e cb b4 01 02 61 00"), 2,
       "ERROR: [GSERI COMMND] An item of an unreadable type comes before the client type (CLNT)."},
      {"body cut short", Request("8e cb b4 01 3f 61 62 63"), 1,
       "ERROR: [GSERI COMMND] Unable to read beyond the end of the stream.\n@:8"},
      {"incomplete packet", Hex("00 30 00 05 00 01 00 00 00 00 00 03 8e cb b4 01"), 1,
       "ERROR: [GSERI COMMND] Incomplete packet: the body declares 48 bytes, 4 follow."},
      {"port with letters", Request("8e cb b4 01 0b 62 66 33 20 73 65 72 76 65 72 00"), 2,
       "ERROR: [GSERI COMMND] Input string was not in a correct format."},
      {"host name", Request("8e cb b4 01 0c 6d 6f 68 77 20 63 6c 69 65 6e 74 00"), 3,
       "ERROR: [GSERI COMMND] An invalid IP address was specified."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Route(c.request).empty());
    ASSERT_FALSE(logged_.empty());
    EXPECT_EQ(logged_.front(), " INFO: [RDTOR CPNENT] GetServerInstance");
    // The error line may span two console lines (the decoder's position).
    std::string rest;
    for (size_t i = c.infoLines; i < logged_.size(); ++i) {
      rest += (i > c.infoLines ? "\n" : "") + logged_[i];
    }
    EXPECT_EQ(rest, c.error);
  }
}

TEST_F(RouterTest, ControlCharactersOfTheClientTypeAreEscapedInTheLog) {
  std::vector<uint8_t> reply = Route(Request("8e cb b4 01 05 61 0a 1b 62 00"));
  EXPECT_FALSE(reply.empty());
  ASSERT_GE(logged_.size(), 2u);
  EXPECT_EQ(logged_[1], " INFO: [GSERI COMMND] Type of client connected: 'a\\x0A\\x1Bb'");
}

TEST(HttpAnswerTest, TheExampleAndItsVariants) {
  BF_TavreloConfiguration settings;
  settings.BFH_BlazeIP = "10.0.0.5";
  settings.BFH_BlazeServerPort = "10041";
  std::string answer = BlazeServer::BlazeHubServerHttp::BuildAnswer(settings);
  EXPECT_EQ(answer.size(), 543u);
  size_t body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(body + 4, 176u);
  EXPECT_NE(answer.find("Content-Length: 367\r\n"), std::string::npos);
  EXPECT_NE(answer.find("\n            <ip>167772165</ip>\n"), std::string::npos);

  settings.BFH_BlazeServerPort.reset();
  answer = BlazeServer::BlazeHubServerHttp::BuildAnswer(settings);
  EXPECT_NE(answer.find("Content-Length: 362\r\n"), std::string::npos);
  EXPECT_NE(answer.find("<port></port>"), std::string::npos);

  settings.BFH_BlazeServerPort =
      "\xe2\x82\xac"
      "1";  // one character outside ASCII
  settings.BFH_BlazeSecure = UINT64_MAX;
  answer = BlazeServer::BlazeHubServerHttp::BuildAnswer(settings);
  EXPECT_NE(answer.find("<port>?1</port>"), std::string::npos);
  EXPECT_NE(answer.find("<secure>18446744073709551615</secure>"), std::string::npos);
  EXPECT_EQ(answer.size() - (answer.find("\r\n\r\n") + 4), 344u + 8 + 9 + 2 + 20);
  EXPECT_NE(answer.find("Content-Length: 383\r\n"), std::string::npos);

  settings.BFH_BlazeIP = "2001:db8::1";
  answer = BlazeServer::BlazeHubServerHttp::BuildAnswer(settings);
  EXPECT_NE(answer.find("<hostname>2001:db8::1</hostname>\n            <ip>536939960</ip>"),
            std::string::npos);

  for (std::optional<std::string> bad :
       {std::optional<std::string>("bfh.invalid"), std::optional<std::string>()}) {
    settings.BFH_BlazeIP = bad;
    EXPECT_THROW(BlazeServer::BlazeHubServerHttp::BuildAnswer(settings), BlazeServer::Failure);
  }
}

// A request of the client type, then `count` times `element` (hex): top-level items without
// a `list` head, or the elements of the list item ABCD whose head (element type) that is.
std::vector<uint8_t> Repeated(const char* list, const std::string& element, size_t count) {
  std::vector<uint8_t> body = Hex("8e cb b4 01 0e 77 61 72 73 61 77 20 63 6c 69 65 6e 74 00");
  if (list) {
    body = Concat(std::move(body), Hex(std::string("86 28 e4 04 ") + list));
    body.push_back(static_cast<uint8_t>((count & 0x3F) | 0x80));
    size_t rest = count >> 6;
    for (; rest >= 0x80; rest >>= 7) body.push_back(static_cast<uint8_t>((rest & 0x7F) | 0x80));
    body.push_back(static_cast<uint8_t>(rest));
  }
  std::vector<uint8_t> one = Hex(element);
  for (size_t i = 0; i < count; ++i) body = Concat(std::move(body), one);
  std::vector<uint8_t> header = {static_cast<uint8_t>(body.size() >> 8),
                                 static_cast<uint8_t>(body.size()),
                                 0,
                                 5,
                                 0,
                                 1,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 3};
  return Concat(header, body);
}

// Requests whose chunk and items take more than a request's own allowance draw the rest from
// the memory that all requests share. Where it is spent they fail as a body over its budget
// fails, whatever takes the memory: the items, the list of top-level items, or few bytes that
// expand. Real requests stay within their allowance and are answered.
TEST_F(RouterTest, BodiesPastTheSharedBoundFailAsBodiesOverTheirBudget) {
  using BlazeServer::SharedMemoryPool;
  struct Case {
    const char* name;
    std::vector<uint8_t> chunk;
    bool drawsFromThePool;
  };
  const Case cases[] = {
      {"the worked request", Hex(kExampleRequest), false},
      // 30,000 one-byte integers: about 1.3 MiB of list elements.
      {"list of integers", Repeated("00", "00", 30000), true},
      // 4 KiB of empty structs: each is an element and a struct.
      {"list of empty structs", Repeated("03", "00", 4000), true},
      // Items of a type without a reader: each is an entry of the list of top-level items.
      {"top-level items without a reader", Repeated(nullptr, "86 28 e4 0b", 16000), true},
  };
  constexpr size_t kPool = 8 << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.chunk.size(), 65535u + 12);
    // With room in the pool the request is answered, and what it drew goes back.
    SharedMemoryPool pool(kPool);
    EXPECT_EQ(Route(c.chunk, pool), Hex(kExampleReply));
    EXPECT_EQ(pool.InUse(), 0u);

    // With the pool spent by other requests, only what fits the allowance is served.
    BlazeServer::RequestMemory others(pool, 0);
    ASSERT_TRUE(others.TryCharge(kPool));
    std::vector<uint8_t> reply = Route(c.chunk, pool);
    EXPECT_EQ(pool.InUse(), kPool);
    if (!c.drawsFromThePool) {
      EXPECT_EQ(reply, Hex(kExampleReply));
      continue;
    }
    EXPECT_TRUE(reply.empty());
    // Items without a reader log their warnings before the failure.
    ASSERT_GE(logged_.size(), 3u);
    EXPECT_EQ(logged_.front(), " INFO: [RDTOR CPNENT] GetServerInstance");
    EXPECT_EQ(logged_[logged_.size() - 2],
              "ERROR: [GSERI COMMND] " + BlazeServer::OverBudgetMessage());
    EXPECT_EQ(logged_.back().substr(0, 2), "@:");
  }
}

// A request whose chunk could not be held whole is refused before the router sees it: its
// body fails as one over budget without being read, and a packet that needs no body (another
// component, another command) is answered as ever.
TEST_F(RouterTest, ARefusedRequestIsRoutedByItsHeaderAlone) {
  BlazeServer::SharedMemoryPool pool(0);
  struct Case {
    const char* name;
    std::vector<uint8_t> chunk;
    std::vector<uint8_t> reply;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"getServerInstance",
       Hex(kExampleRequest),
       {},
       {" INFO: [RDTOR CPNENT] GetServerInstance",
        "ERROR: [GSERI COMMND] " + BlazeServer::OverBudgetMessage(), "@:0"}},
      {"another component",
       Hex("00 00 00 07 00 01 00 00 00 00 00 09"),
       Hex("00 00 00 07 00 01 40 00 30 00 00 09"),
       {}},
      {"another command",
       Hex("00 04 00 05 00 02 00 00 00 00 00 03 01 02"),
       Hex("00 00 00 05 00 02 40 00 30 00 00 03"),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> reply = {0xEE};
    Capture();
    {
      BlazeServer::RequestMemory memory(pool, 0);
      ASSERT_FALSE(memory.TryCharge(1));  // as when a chunk's room was refused
      BlazeHubServer::Router(client_, c.chunk, reply, &memory);
    }
    EXPECT_EQ(Logged(), c.logged);
    EXPECT_EQ(reply, c.reply);
  }
}

}  // namespace
}  // namespace tavrelo_test
