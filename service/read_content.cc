#include "service/read_content.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "service/service_limits.h"

namespace BlazeServer::Utilities {
namespace {

// Content type, two version bytes, two length bytes; the length is not checked.
constexpr size_t kRecordHeaderSize = 1 + 2 + 2;

bool HasRecordHeader(std::span<const uint8_t> data) {
  return data.size() >= kRecordHeaderSize && data[0] == 0x17 && data[1] == 0x03;
}

}  // namespace

bool MakeRoom(std::vector<uint8_t>& chunk, size_t size, RequestMemory& memory) {
  if (size <= chunk.capacity()) return true;
  size_t room = std::max(size, std::min(2 * chunk.capacity(), kMaxChunkBytes));
  if (!memory.TryCharge(room)) return false;
  size_t old = chunk.capacity();
  chunk.reserve(room);
  memory.Release(old);
  return true;
}

std::vector<uint8_t> ReadContent(platform::TlsStream& stream, RequestMemory& memory) {
  std::vector<uint8_t> chunk;
  try {
    // Left unfilled: zeroing 64 KiB for every chunk would cost time and resident memory for
    // bytes that the read overwrites anyway.
    std::unique_ptr<uint8_t[]> buffer = std::make_unique_for_overwrite<uint8_t[]>(kReadSize);
    stream.SetReadTimeout(kReadTimeout);
    // Bytes kept and dropped: the chunk ends where it would have ended kept whole.
    size_t read = 0;
    while (read < kMaxChunkBytes) {
      size_t wanted = std::min(kReadSize, kMaxChunkBytes - read);
      platform::TlsStream::ReadResult result = stream.Read({buffer.get(), wanted});
      if (result.status != platform::TlsStream::ReadStatus::Data || result.size == 0) break;
      read += result.size;
      if (!memory.Refused() && MakeRoom(chunk, chunk.size() + result.size, memory)) {
        chunk.insert(chunk.end(), buffer.get(), buffer.get() + result.size);
      }
      stream.Flush();
    }
  } catch (const std::exception&) {
    // The bytes read so far form the chunk.
  }
  return FixSocketLeftovers(std::move(chunk));
}

std::vector<uint8_t> FixSocketLeftovers(std::span<const uint8_t> data) {
  if (HasRecordHeader(data))
    return std::vector<uint8_t>(data.begin() + kRecordHeaderSize, data.end());
  return std::vector<uint8_t>(data.begin(), data.end());
}

std::vector<uint8_t> FixSocketLeftovers(std::vector<uint8_t>&& data) {
  if (HasRecordHeader(data)) data.erase(data.begin(), data.begin() + kRecordHeaderSize);
  return std::move(data);
}

}  // namespace BlazeServer::Utilities
