// The codec's share of one getServerInstance exchange: reading the request packet and
// decoding its body, then building the reply items and the reply packet. Nothing here logs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "blaze/blaze.h"
#include "blaze/byte_reader.h"
#include "blaze/tdf.h"

namespace {

using BlazeServer::Blaze;
using BlazeServer::ByteReader;
using BlazeServer::Tdf;
using BlazeServer::TdfInteger;
using BlazeServer::TdfString;
using BlazeServer::TdfStruct;
using BlazeServer::TdfUnion;

// A BF4 client's request: ABCD = 5, CLNT = "warsaw client", EFGH = 1; message number 3.
const std::vector<uint8_t> kRequest = {
    0x00, 0x1d, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x86, 0x28,
    0xe4, 0x00, 0x05, 0x8e, 0xcb, 0xb4, 0x01, 0x0e, 0x77, 0x61, 0x72, 0x73, 0x61, 0x77,
    0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74, 0x00, 0x96, 0x69, 0xe8, 0x00, 0x01,
};

// The request's client type, as the getServerInstance command looks it up.
std::string DecodeRequest() {
  ByteReader s(kRequest);
  Blaze::Packet p = Blaze::ReadBlazePacket(s);
  std::vector<std::unique_ptr<Tdf>> items = Blaze::ReadPacketContent(p);
  for (const std::unique_ptr<Tdf>& item : items) {
    if (item && item->label == "CLNT") return static_cast<const TdfString&>(*item).value;
  }
  return {};
}

// The reply items that send the client to 192.168.1.20:10041.
std::vector<std::unique_ptr<Tdf>> ReplyItems() {
  std::vector<std::unique_ptr<Tdf>> members;
  members.reserve(3);
  members.push_back(std::make_unique<TdfString>("HOST", "192.168.1.20"));
  members.push_back(std::make_unique<TdfInteger>(std::string("IP\0\0", 4), 3232235796u));
  members.push_back(std::make_unique<TdfInteger>("PORT", 10041));
  std::vector<std::unique_ptr<Tdf>> items;
  items.reserve(3);
  items.push_back(std::make_unique<TdfUnion>(
      "ADDR", 0, std::make_unique<TdfStruct>("VALU", std::move(members))));
  items.push_back(std::make_unique<TdfInteger>("SECU", 1));
  items.push_back(std::make_unique<TdfInteger>("XDNS", 0));
  return items;
}

// The 66-byte reply packet.
std::vector<uint8_t> EncodeReply(const std::vector<std::unique_ptr<Tdf>>& items) {
  return Blaze::CreatePacket(5, 1, 0, static_cast<uint16_t>(Blaze::MessageType::REPLY), 3, items);
}

void BM_DecodeGetServerInstanceRequest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(DecodeRequest());
}
BENCHMARK(BM_DecodeGetServerInstanceRequest);

// CreatePacket alone, over items built once.
void BM_EncodeGetServerInstanceReply(benchmark::State& state) {
  std::vector<std::unique_ptr<Tdf>> items = ReplyItems();
  for (auto _ : state) benchmark::DoNotOptimize(EncodeReply(items));
}
BENCHMARK(BM_EncodeGetServerInstanceReply);

// The reply items built, encoded and freed, as the command does for each request.
void BM_BuildAndEncodeGetServerInstanceReply(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(EncodeReply(ReplyItems()));
}
BENCHMARK(BM_BuildAndEncodeGetServerInstanceReply);

// The codec's whole share of one exchange: request in, reply items built, reply out.
void BM_GetServerInstanceRequestAndReply(benchmark::State& state) {
  if (DecodeRequest() != "warsaw client" || EncodeReply(ReplyItems()).size() != 66) {
    state.SkipWithError("the codec no longer gives the expected request and reply");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeRequest());
    benchmark::DoNotOptimize(EncodeReply(ReplyItems()));
  }
}
BENCHMARK(BM_GetServerInstanceRequestAndReply);

}  // namespace

BENCHMARK_MAIN();
