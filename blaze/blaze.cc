#include "blaze/blaze.h"

#include <string>

#include "blaze/byte_writer.h"
#include "blaze/codec_limits.h"
#include "blaze/packet_format.h"
#include "blaze/tdf_decoder.h"
#include "blaze/tdf_encoder.h"

namespace BlazeServer {
namespace {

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
  uint8_t b[2] = {0, 0};
  s.Read(b, 2);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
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
  if (p.Incomplete) {
    throw Failure(kFormatFailure, "Incomplete packet: the body declares " +
                                      std::to_string(p.BodyLength()) + " bytes, " +
                                      std::to_string(p.Received) + " follow.");
  }
  std::vector<std::unique_ptr<Tdf>> items;
  ByteReader s(p.Content);
  try {
    while (s.Remaining() > kIgnoredBodyTail) items.push_back(TdfDecoder::ReadTdf(s));
  } catch (const Failure& e) {
    throw Failure(e.Kind(), e.Message() + "\n@:" + UpperHex(s.Position()));
  }
  return items;
}

std::vector<uint8_t> Blaze::CreatePacket(uint16_t Component, uint16_t Command, uint16_t Error,
                                         uint16_t QType, uint16_t ID,
                                         const std::vector<std::unique_ptr<Tdf>>& Content) {
  ByteWriter body;
  for (const std::unique_ptr<Tdf>& item : Content) {
    if (!item) throw Failure(kFormatFailure, "Unable to write a packet item that is absent.");
    TdfEncoder::WriteTdf(*item, body);
  }
  size_t length = body.Size();
  if (length > kMaxBodyLength) {
    throw Failure(kFormatFailure, "A packet body of " + std::to_string(length) + " bytes is too long.");
  }
  bool extended = length > kMaxShortBodyLength;
  std::vector<uint8_t> bytes;
  bytes.reserve((extended ? kPacketHeaderSize + kLengthExtensionSize : kPacketHeaderSize) + length);
  auto put16 = [&bytes](uint32_t value) {
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value));
  };
  put16(length & 0xFFFF);
  put16(Component);
  put16(Command);
  put16(Error);
  // The caller's message kind, and the extension flag in place of the type's low byte.
  bytes.push_back(static_cast<uint8_t>(QType >> 8));
  bytes.push_back(extended ? static_cast<uint8_t>(kLengthExtensionFlag) : 0x00);
  put16(ID);
  if (extended) put16(static_cast<uint32_t>(length >> 16));
  bytes.insert(bytes.end(), body.Bytes().begin(), body.Bytes().end());
  return bytes;
}

}  // namespace BlazeServer
