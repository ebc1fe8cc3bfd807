// Fuzzes the road of a request through the codec: one packet read from the bytes, its body
// decoded into items, and the items encoded again into a reply packet.
//
// Besides the sanitizers' findings, a run fails (aborts) when:
// - an incomplete packet is decoded, or a complete one keeps no body of its declared length;
// - a decoded top-level label holds anything but one to four letters A to Z;
// - a packet built from the items does not frame exactly its own bytes when read again.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "blaze/blaze.h"
#include "blaze/byte_reader.h"
#include "platform/failure.h"

namespace {

using BlazeServer::Blaze;
using BlazeServer::ByteReader;
using BlazeServer::Failure;
using BlazeServer::Tdf;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsDecodedLabel(const std::string& label) {
  if (label.size() > 4) return false;
  for (char c : label) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The decoder warns on every odd type; writing those lines would only slow the run.
  // TAVRELO_FUZZ_LOG=1 keeps them.
  if (std::getenv("TAVRELO_FUZZ_LOG") == nullptr) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader s(std::span<const uint8_t>(data, size));
  Blaze::Packet p = Blaze::ReadBlazePacket(s);

  std::vector<std::unique_ptr<Tdf>> items;
  try {
    items = Blaze::ReadPacketContent(p);
    Check(!p.Incomplete);
  } catch (const Failure&) {
    return 0;
  }
  Check(p.Content.size() == p.BodyLength());
  for (const std::unique_ptr<Tdf>& item : items) Check(!item || IsDecodedLabel(item->label));

  // Null entries stand for items without a reader; the builder refuses them.
  std::erase(items, nullptr);
  std::vector<uint8_t> reply;
  try {
    reply =
        Blaze::CreatePacket(p.ComponentId, p.CommandId, p.ErrorCode, p.MsgType, p.MsgNum, items);
  } catch (const Failure&) {
    return 0;  // e.g. a union that kept its placeholder member
  }
  ByteReader again(reply);
  Blaze::Packet framed = Blaze::ReadBlazePacket(again);
  Check(!framed.Incomplete && again.Remaining() == 0);
  try {
    Blaze::ReadPacketContent(framed);
  } catch (const Failure&) {
    // Written items need not read back: floats, for one, are written without their value.
  }
  return 0;
}
