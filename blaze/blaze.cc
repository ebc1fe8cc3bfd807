#include "blaze/blaze.h"

#include <algorithm>
#include <limits>
#include <string>

#include "blaze/byte_writer.h"
#include "blaze/codec_limits.h"
#include "blaze/packet_format.h"
#include "blaze/tdf_decoder.h"
#include "blaze/tdf_encoder.h"

namespace BlazeServer {
namespace {

// Room for a typical reply (the getServerInstance reply has 66 bytes); larger ones grow.
constexpr size_t kPacketCapacity = 256;

// A top-level item takes at least its tag and type byte.
constexpr size_t kMinItemSize = 3 + 1;
// The item list starts with room for this many items at most, so that a usual body needs
// one allocation for it.
constexpr size_t kItemListStart = 8;

std::string UpperHex(size_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value & 0x0F]);
    value >>= 4;
  } while (value != 0);
  return digits;
}

}  // namespace

uint16_t Blaze::ReadUShort(ByteReader& s) {
  std::span<const uint8_t> b = s.Take(2);
  uint16_t high = b.size() > 0 ? b[0] : 0;
  uint16_t low = b.size() > 1 ? b[1] : 0;
  return static_cast<uint16_t>((high << 8) | low);
}

Blaze::Packet Blaze::ReadBlazePacket(ByteReader& s) {
  Packet p;
  p.Length = ReadUShort(s);
  p.ComponentId = ReadUShort(s);
  p.CommandId = ReadUShort(s);
  p.ErrorCode = ReadUShort(s);
  p.MsgType = ReadUShort(s);
  p.MsgNum = ReadUShort(s);
  if (p.MsgType & kLengthExtensionFlag) p.extLength = ReadUShort(s);
  size_t bodyLength = p.BodyLength();
  if (s.Remaining() >= bodyLength) {
    std::span<const uint8_t> body = s.Take(bodyLength);
    p.Content.assign(body.begin(), body.end());
    p.Received = bodyLength;
  } else {
    // The body is cut short; it is never decoded, so nothing of it is kept.
    p.Incomplete = true;
    p.Received = s.Remaining();
  }
  return p;
}

std::vector<std::unique_ptr<Tdf>> Blaze::ReadPacketContent(const Packet& p) {
  if (p.Memory && p.Memory->Refused()) {
    // Its body never got the memory to be held, so nothing of it is read.
    throw Failure(kFormatFailure, OverBudgetMessage() + "\n@:0");
  }
  if (p.Incomplete) {
    throw Failure(kFormatFailure, "Incomplete packet: the body declares " +
                                      std::to_string(p.BodyLength()) + " bytes, " +
                                      std::to_string(p.Received) + " follow.");
  }
  std::vector<std::unique_ptr<Tdf>> items;
  ByteReader s(p.Content);
  TdfDecoder::BodyBudget budget{{}, TdfDecoder::MemoryBudget(kMaxDecodedBytesPerBody, p.Memory)};
  // The list lies outside the body's budget; only the request is charged for it.
  TdfDecoder::MemoryBudget listMemory(std::numeric_limits<size_t>::max(), p.Memory);
  try {
    // Room from the bytes that are there, never from what the peer declares; then doubled.
    size_t room = std::min(p.Content.size() / kMinItemSize, kItemListStart);
    listMemory.Charge(room * sizeof(items[0]));
    items.reserve(room);
    while (s.Remaining() > kIgnoredBodyTail) {
      if (items.size() == items.capacity()) {
        room = std::max<size_t>(1, 2 * items.capacity());
        listMemory.Charge((room - items.capacity()) * sizeof(items[0]));
        items.reserve(room);
      }
      items.push_back(TdfDecoder::ReadTdf(s, budget));
    }
  } catch (const std::exception& e) {
    // Ours and the library's alike (memory running out, for one): the kind stays, so the
    // full description is the inner one's with the position after it.
    throw Failure(KindOf(e), e.what() + std::string("\n@:") + UpperHex(s.Position()));
  }
  return items;
}

std::vector<uint8_t> Blaze::CreatePacket(uint16_t Component, uint16_t Command, uint16_t Error,
                                         uint16_t QType, uint16_t ID,
                                         const std::vector<std::unique_ptr<Tdf>>& Content) {
  // The body is written after room for the short header, which is filled in once the
  // body's length is known.
  std::vector<uint8_t> start;
  start.reserve(kPacketCapacity);
  start.resize(kPacketHeaderSize);
  ByteWriter out(std::move(start));
  for (const std::unique_ptr<Tdf>& item : Content) {
    if (!item) throw Failure(kFormatFailure, "Unable to write a packet item that is absent.");
    TdfEncoder::WriteTdf(*item, out);
  }
  std::vector<uint8_t> bytes = out.Release();
  size_t length = bytes.size() - kPacketHeaderSize;
  if (length > kMaxBodyLength) {
    throw Failure(kFormatFailure,
                  "A packet body of " + std::to_string(length) + " bytes is too long.");
  }
  bool extended = length > kMaxShortBodyLength;
  if (extended) bytes.insert(bytes.begin() + kPacketHeaderSize, kLengthExtensionSize, 0);

  auto put16 = [&bytes](size_t offset, uint32_t value) {
    bytes[offset] = static_cast<uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<uint8_t>(value);
  };
  put16(0, length & 0xFFFF);
  put16(2, Component);
  put16(4, Command);
  put16(6, Error);
  // The caller's message kind, and the extension flag in place of the type's low byte.
  bytes[8] = static_cast<uint8_t>(QType >> 8);
  bytes[9] = extended ? static_cast<uint8_t>(kLengthExtensionFlag) : 0x00;
  put16(10, ID);
  if (extended) put16(kPacketHeaderSize, static_cast<uint32_t>(length >> 16));
  return bytes;
}

}  // namespace BlazeServer
