// The Blaze hub on port 42127, end to end: the real server, a TLS 1.0 client, Blaze bytes.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <thread>

#include "blaze/blaze.h"
#include "blaze/byte_reader.h"
#include "blaze/tdf.h"
#include "service/service_limits.h"
#include "tests/log_lines.h"
#include "tests/server_harness.h"
#include "tests/worked_example.h"

namespace tavrelo_test {
namespace {

using BlazeServer::Blaze;
using BlazeServer::ByteReader;
using BlazeServer::TdfInteger;
using BlazeServer::TdfString;
using BlazeServer::TdfStruct;
using BlazeServer::TdfUnion;

// TLS 1.0 is both the lowest and the highest version, so the handshake can only settle on it.
const TlsClient::Options kTls10{TLS1_VERSION, TLS1_VERSION};

// The integers are uint64, as the codec reads them: a port of -1 comes back as
// 18446744073709551615, its 64-bit two's complement.
struct Redirect {
  std::string host;
  uint64_t ip;
  uint64_t port;
  uint64_t secure;
  uint16_t msgNum;
};

// The target that a getServerInstance reply names, read back with the codec.
Redirect Decode(const std::vector<uint8_t>& reply) {
  ByteReader reader(reply);
  Blaze::Packet packet = Blaze::ReadBlazePacket(reader);
  // Checks the header that Handle writes: component 5, command 1 and reply type 0x1000. With any
  // item count but 3, it returns an empty Redirect rather than indexing past the items.
  EXPECT_EQ(static_cast<int>(packet.ComponentId), 5);
  EXPECT_EQ(static_cast<int>(packet.CommandId), 1);
  EXPECT_EQ(static_cast<int>(packet.MsgType), 0x1000);
  auto items = Blaze::ReadPacketContent(packet);
  EXPECT_EQ(items.size(), 3u);
  if (items.size() != 3) return {};
  // Reads the fields by position, in the order Handle pushes them (HOST, IP, PORT inside VALU,
  // then SECU second at top level). A reference dynamic_cast throws std::bad_cast when a type
  // differs, which fails the test.
  auto& addr = dynamic_cast<TdfUnion&>(*items[0]);
  auto& valu = dynamic_cast<TdfStruct&>(*addr.data);
  EXPECT_EQ(items[2]->label, "XDNS");
  return {dynamic_cast<TdfString&>(*valu.data.at(0)).value,
          dynamic_cast<TdfInteger&>(*valu.data.at(1)).value,
          dynamic_cast<TdfInteger&>(*valu.data.at(2)).value,
          dynamic_cast<TdfInteger&>(*items[1]).value, packet.MsgNum};
}

class BlazeHubTest : public ::testing::Test {
 protected:
  void StartServer(ServerUnderTest::Options options = {}) {
    server_ = std::make_unique<ServerUnderTest>(std::move(options));
    // Fails the test, showing the server's output, when the listener never comes up.
    ASSERT_TRUE(server_->WaitListening()) << server_->Output();
  }
  std::unique_ptr<TlsClient> Connect() {
    auto client = std::make_unique<TlsClient>(kBlazePort);
    EXPECT_TRUE(client->Handshake(kTls10));
    return client;
  }
  std::unique_ptr<ServerUnderTest> server_;
};

TEST_F(BlazeHubTest, WorkedExampleIsAnsweredByteForByteOverTls10) {
  StartServer();
  auto client = Connect();
  EXPECT_EQ(client->Version(), "TLSv1");
  ASSERT_TRUE(client->Send(HexBytes(kExampleRequest)));
  EXPECT_EQ(ToHex(ReadReply(*client)), ToHex(HexBytes(kExampleReply)));

  // The reply can overtake the server's console output: wait for the last of the lines.
  ASSERT_TRUE(server_->WaitFor("Redireccionando conexion a: '192.168.1.20:10041'"));
  std::vector<std::string> expected = {
      " INFO: [RDTOR CPNENT] GetServerInstance",
      " INFO: [GSERI COMMND] Type of client connected: 'warsaw client'",
      " INFO: [GSERI COMMND] Redireccionando conexion a: '192.168.1.20:10041'"};
  auto messages = server_->Messages();
  // The three lines must follow one another, starting at the component's line; earlier lines may
  // come before them.
  auto first = std::find(messages.begin(), messages.end(), expected[0]);
  ASSERT_NE(first, messages.end()) << server_->Output();
  ASSERT_GE(messages.end() - first, 3);
  EXPECT_EQ(std::vector<std::string>(first, first + 3), expected);
}

TEST_F(BlazeHubTest, EachClientTypeGetsItsGamesTarget) {
  ServerUnderTest::Options options;
  // Each value exercises a conversion. An IPv6 BF3 address, a server port beyond 16 bits (sent as
  // 70000) and an absent client port (0). A quoted -1 is sent as its two's complement and logged
  // as -1. A port with blanks around the digits gives 10041, and the largest uint64 as MOHW's
  // secure flag passes through untouched.
  options.settings.Set("BF3_BlazeIP", "2001:db8::1")
      .Set("BF3_BlazeServerPort", "70000")
      .Set("BF3_BlazeClientPort", std::nullopt)
      .Set("BF4_BlazeServerPort", "\"-1\"")
      .Set("BF4_BlazeClientPort", "\" 10041 \"")
      .Set("MOHW_BlazeSecure", "18446744073709551615");
  StartServer(options);
  const uint64_t kMax = 18446744073709551615u;
  struct Case {
    const char* clientType;
    Redirect expected;
    const char* redirectLine;
  };
  const Case cases[] = {
      {"warsaw client", {"192.168.1.20", 3232235796u, 10041, 1, 0}, "192.168.1.20:10041"},
      {"warsaw server", {"192.168.1.20", 3232235796u, kMax, 1, 0}, "192.168.1.20:-1"},
      {"venice client", {"2001:db8::1", 536939960, 0, 3, 0}, "2001:db8::1:0"},
      {"bf3 client", {"2001:db8::1", 536939960, 0, 3, 0}, "2001:db8::1:0"},
      {"venice server", {"2001:db8::1", 536939960, 70000, 3, 0}, "2001:db8::1:70000"},
      {"bf3 server", {"2001:db8::1", 536939960, 70000, 3, 0}, "2001:db8::1:70000"},
      {"mohw client", {"10.0.0.6", 167772166, 6002, kMax, 0}, "10.0.0.6:6002"},
      {"mohw server", {"10.0.0.6", 167772166, 6001, kMax, 0}, "10.0.0.6:6001"},
      {"Warsaw Client", {"127.0.0.1", 2130706433, 42129, 0, 0}, "127.0.0.1:42129"},
      {"warsaw client ", {"127.0.0.1", 2130706433, 42129, 0, 0}, "127.0.0.1:42129"},
      {"", {"127.0.0.1", 2130706433, 42129, 0, 0}, "127.0.0.1:42129"},
      {"bfh client", {"127.0.0.1", 2130706433, 42129, 0, 0}, "127.0.0.1:42129"},
  };
  // One connection serves every request in turn.
  auto client = Connect();
  // Every request carries a fresh message number, which is checked against the reply's so that a
  // reply to the wrong request shows up.
  uint16_t msgNum = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("client type '") + c.clientType + "'");
    ASSERT_TRUE(client->Send(GetServerInstanceRequest(++msgNum, c.clientType)));
    Redirect got = Decode(ReadReply(*client));
    EXPECT_EQ(got.host, c.expected.host);
    EXPECT_EQ(got.ip, c.expected.ip);
    EXPECT_EQ(got.port, c.expected.port);
    EXPECT_EQ(got.secure, c.expected.secure);
    EXPECT_EQ(got.msgNum, msgNum);
    EXPECT_TRUE(server_->WaitFor(std::string("Type of client connected: '") + c.clientType + "'"));
    EXPECT_TRUE(
        server_->WaitFor(std::string("Redireccionando conexion a: '") + c.redirectLine + "'"));
  }
}

TEST_F(BlazeHubTest, OtherComponentsAndCommandsGetTheErrorReply) {
  StartServer();
  struct Case {
    const char* name;
    std::vector<uint8_t> request;
    const char* reply;
  };
  // Packet's first argument is the declared body length, so 40 against a body of 1 or 2 bytes
  // makes a packet incomplete. Each case expects exactly a 12-byte error header with its own
  // component, command and message number, and 40 00 (kNotServed) as error code at bytes 6-7.
  const Case cases[] = {
      {"component 7", Packet(0, 7, 1, 0, 0, 9, {}), "00 00 00 07 00 01 40 00 30 00 00 09"},
      {"redirector command 2", Packet(0, 5, 2, 0, 0, 3, {}), "00 00 00 05 00 02 40 00 30 00 00 03"},
      {"header cut short", HexBytes("00 00 00 05"), "00 00 00 05 00 00 40 00 30 00 00 00"},
      {"incomplete, component 7", Packet(40, 7, 3, 0, 0, 4, HexBytes("01 02")),
       "00 00 00 07 00 03 40 00 30 00 00 04"},
      {"incomplete, redirector command 9", Packet(40, 5, 9, 0, 0, 5, HexBytes("01")),
       "00 00 00 05 00 09 40 00 30 00 00 05"},
      {"notification type", Packet(0, 1, 0x1c, 0x11, 0x2000, 0x1234, {}),
       "00 00 00 01 00 1c 40 00 30 00 12 34"},
  };
  auto client = Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(client->Send(c.request));
    // Only the header is read, so any further bytes would spoil the next case's comparison.
    EXPECT_EQ(ToHex(client->Read(12)), ToHex(HexBytes(c.reply)));
  }
  // A getServerInstance request of another message type or with an error code is served.
  std::vector<uint8_t> notification = GetServerInstanceRequest(8, "mohw client");
  notification[6] = 0x00, notification[7] = 0x07;  // error code 7
  notification[8] = 0x20, notification[9] = 0x00;  // message type 0x2000
  ASSERT_TRUE(client->Send(notification));
  // Dispatch looks at the command id alone, so the altered error code and type still get the mohw
  // client port 6002.
  EXPECT_EQ(Decode(ReadReply(*client)).port, 6002u);
  ASSERT_TRUE(client->Send(GetServerInstanceRequest(11, "mohw client")));
  EXPECT_EQ(Decode(ReadReply(*client)).msgNum, 11);
  ASSERT_TRUE(server_->WaitForCount("Type of client connected: 'mohw client'", 2));
  EXPECT_EQ(server_->Count("[RDTOR CPNENT] GetServerInstance"), 2u) << server_->Output();
}

TEST_F(BlazeHubTest, UnansweredRequestsLeaveTheConnectionServing) {
  ServerUnderTest::Options options;
  // Three settings that the replies cannot use. A host name fails in AddressInteger after the
  // redirect line. A port with letters and an empty quoted port both fail in ParseInt32 before it.
  options.settings.Set("MOHW_BlazeIP", "redirect.invalid")
      .Set("BF3_BlazeServerPort", "12ab")
      .Set("BF3_BlazeClientPort", "\"\"");
  StartServer(options);
  struct Case {
    const char* name;
    std::vector<uint8_t> request;
    const char* errorLine;  // nullptr: nothing is logged
  };
  const std::vector<uint8_t> integerClnt = HexBytes("8e cb b4 00 05");
  const std::vector<uint8_t> clntInStruct = HexBytes("da 1b 35 03 8e cb b4 01 02 61 00 00");
  // No CLNT at all, a CLNT that is not a string, and a CLNT only inside a struct all throw in
  // ClientTypeOf. Each is logged with the '[GSERI COMMND] ' prefix and answered with nothing; the
  // bare record header logs nothing.
  const Case cases[] = {
      {"empty body", Packet(0, 5, 1, 0, 0, 1, {}), "ERROR: [GSERI COMMND] "},
      {"CLNT of integer type", Packet(5, 5, 1, 0, 0, 2, integerClnt), "ERROR: [GSERI COMMND] "},
      {"CLNT inside a struct", Packet(12, 5, 1, 0, 0, 3, clntInStruct), "ERROR: [GSERI COMMND] "},
      {"body that cannot be decoded", Packet(8, 5, 1, 0, 0, 4, HexBytes("8e cb b4 01 3f 61 62 63")),
       "\n@:"},
      {"incomplete getServerInstance", Packet(60, 5, 1, 0, 0, 5, HexBytes("8e cb b4 01")),
       "ERROR: [GSERI COMMND] "},
      {"port with letters", GetServerInstanceRequest(6, "bf3 server"),
       "Type of client connected: 'bf3 server'"},
      {"empty port", GetServerInstanceRequest(7, "venice client"),
       "Type of client connected: 'venice client'"},
      {"host name", GetServerInstanceRequest(8, "mohw client"),
       "Redireccionando conexion a: 'redirect.invalid:6002'"},
      {"bare TLS record header", HexBytes("17 03 01 00 02"), nullptr},
  };
  auto client = Connect();
  uint16_t followUp = 1000;
  size_t errors = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(client->Send(c.request));
    if (c.errorLine) {
      // The request is over once its failure is logged.
      ASSERT_TRUE(server_->WaitForCount("ERROR: [GSERI COMMND] ", ++errors)) << server_->Output();
      EXPECT_TRUE(server_->WaitFor(c.errorLine));
    } else {
      // Longer than kReadTimeout's 100 ms of silence, so the stray bytes end as a chunk of their
      // own before the follow-up is sent.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its own chunk
    }
    // The next request on the same connection is answered, and nothing came before it.
    ASSERT_TRUE(client->Send(GetServerInstanceRequest(++followUp, "warsaw client")));
    // A failed request sends no bytes; if it had sent any, this decode would read them and see the
    // wrong message number.
    EXPECT_EQ(Decode(ReadReply(*client)).msgNum, followUp);
  }
  ASSERT_TRUE(
      server_->WaitForCount("Redireccionando conexion a: '192.168.1.20:10041'", std::size(cases)));
  // The failures of the port and the host come at their steps: after the type line, before
  // the redirect line (port), and after the redirect line (host).
  EXPECT_EQ(server_->Count("Redireccionando conexion a: '10.0.0.3"), 0u);
  EXPECT_EQ(server_->Count("PacketHandlerC error"), 0u);
}

TEST_F(BlazeHubTest, OnlyTheFirstPacketOfAChunkIsAnswered) {
  StartServer();
  auto client = Connect();
  std::vector<uint8_t> two = GetServerInstanceRequest(21, "warsaw client");
  std::vector<uint8_t> second = GetServerInstanceRequest(22, "mohw client");
  two.insert(two.end(), second.begin(), second.end());
  ASSERT_TRUE(client->Send(two));  // one TLS record: one chunk
  // Only the first packet of the chunk is answered; the second is dropped without even being
  // logged.
  EXPECT_EQ(Decode(ReadReply(*client)).msgNum, 21);
  ASSERT_TRUE(client->Send(GetServerInstanceRequest(23, "bf3 client")));
  EXPECT_EQ(Decode(ReadReply(*client)).msgNum, 23);
  ASSERT_TRUE(server_->WaitFor("Type of client connected: 'bf3 client'"));
  EXPECT_EQ(server_->Count("Type of client connected: 'mohw client'"), 0u);
}

TEST_F(BlazeHubTest, ControlCharactersOfTheClientTypeAreEscapedInTheLog) {
  StartServer();
  auto client = Connect();
  // CR, LF, ESC and DEL in the client type could otherwise start a fake log line or drive a
  // terminal.
  const std::string forged = "x\r\n2020-01-01 00:00:00 -  INFO: forged\x1b[2J\x7f";
  ASSERT_TRUE(client->Send(GetServerInstanceRequest(31, forged)));
  Redirect got = Decode(ReadReply(*client));
  EXPECT_EQ(got.host, "127.0.0.1");  // matched as received: no row
  EXPECT_TRUE(server_->WaitFor(
      "Type of client connected: 'x\\x0D\\x0A2020-01-01 00:00:00 -  INFO: forged\\x1B[2J\\x7F'"))
      << server_->Output();
  EXPECT_EQ(server_->Count("\x1b[2J"), 0u);
}

// A getServerInstance request whose body may pass 64 KiB: its length above 16 bits goes in
// the length extension.
std::vector<uint8_t> LongGetServerInstanceRequest(uint16_t msgNum, std::string_view clientType) {
  std::vector<uint8_t> packet = GetServerInstanceRequest(msgNum, clientType);
  const size_t bodyLength = packet.size() - 12;
  packet[9] |= 0x10;  // the message type's length extension flag
  // Bits 16 to 31 of the body length, high byte first, inserted right after the 12-byte header.
  const uint8_t extension[] = {static_cast<uint8_t>(bodyLength >> 24),
                               static_cast<uint8_t>(bodyLength >> 16)};
  packet.insert(packet.begin() + 12, std::begin(extension), std::end(extension));
  return packet;
}

TEST_F(BlazeHubTest, AHugeClientTypeIsLoggedCutShortAndAnswered) {
  StartServer();
  // The whole request fills one chunk of 1 MiB.
  const size_t length = (size_t{1} << 20) - 64;
  struct Case {
    const char* name;
    char fill;
    const char* shown;  // how the log shows one character of it
  };
  const Case cases[] = {{"letters", 'w', "w"}, {"control characters", '\x01', "\\x01"}};
  uint16_t msgNum = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Connect();
    // 64 TLS records: in one write, so that no silence cuts the chunk between two of them.
    ASSERT_TRUE(client->SendInOneWrite(
        LongGetServerInstanceRequest(++msgNum, std::string(length, c.fill))));
    Redirect got = Decode(ReadReply(*client));
    EXPECT_EQ(got.host, "127.0.0.1");
    EXPECT_EQ(got.port, 42129u);
    EXPECT_EQ(got.msgNum, msgNum);

    // The line is logged before the reply is sent, so the file holds it by now.
    const size_t width = std::string_view(c.shown).size();
    std::string prefix;
    // Worked out: a letter counts 1, so 256 are kept and 1048512 - 256 = 1048256 are left out. A
    // control character shows as four characters, so 64 escapes fill the 256, and 1048512 * 4 -
    // 256 = 4193792 are left out.
    for (size_t i = 0; i < BlazeServer::kMaxLoggedTextCharacters / width; ++i) prefix += c.shown;
    const size_t omitted = length * width - prefix.size();
    const std::string expected = " INFO: [GSERI COMMND] Type of client connected: '" + prefix +
                                 "'... (" + std::to_string(omitted) + " more characters)";
    std::vector<std::string> lines = Messages(server_->dir().Read("Logs/Tavrelo.log"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1);
    size_t longest = 0;
    for (const std::string& line : lines) longest = std::max(longest, line.size());
    // The bound keeps every log line short, although the client type is about a megabyte.
    EXPECT_LT(longest, 1024u);
  }
}

TEST_F(BlazeHubTest, FiftyConcurrentClientsEachGetTheirOwnReply) {
  StartServer();
  constexpr int kClients = 50;
  // 'other' has no row and gets the default port 42129; ports follows types through the index i %
  // 4.
  const char* types[] = {"warsaw client", "venice server", "mohw client", "other"};
  const uint64_t ports[] = {10041, 3001, 6002, 42129};
  std::vector<std::unique_ptr<TlsClient>> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(Connect());
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    // Each thread uses its own connection and message number for three rounds. It counts as good
    // only if every reply echoes that number and names its type's port.
    threads.emplace_back([&, i] {
      const uint16_t msgNum = static_cast<uint16_t>(500 + i);
      for (int round = 0; round < 3; ++round) {
        if (!clients[i]->Send(GetServerInstanceRequest(msgNum, types[i % 4]))) return;
        std::vector<uint8_t> reply = ReadReply(*clients[i]);
        if (reply.size() < 12 || (reply[10] << 8 | reply[11]) != msgNum) return;
        ByteReader reader(reply);
        Blaze::Packet packet = Blaze::ReadBlazePacket(reader);
        auto items = Blaze::ReadPacketContent(packet);
        auto& valu = dynamic_cast<TdfStruct&>(*dynamic_cast<TdfUnion&>(*items[0]).data);
        if (dynamic_cast<TdfInteger&>(*valu.data[2]).value != ports[i % 4]) return;
      }
      ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kClients);
  clients.clear();
  // The server must see every closed client before the late connection checks that it still
  // serves.
  EXPECT_TRUE(server_->WaitForCount("disconnected", kClients)) << server_->Output();
  // Still serving afterwards.
  auto late = Connect();
  ASSERT_TRUE(late->Send(HexBytes(kExampleRequest)));
  EXPECT_EQ(ToHex(ReadReply(*late)), ToHex(HexBytes(kExampleReply)));
}

}  // namespace
}  // namespace tavrelo_test
