#include "service/read_content.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "service/service_limits.h"

namespace BlazeServer::Utilities {

std::vector<uint8_t> ReadContent(platform::TlsStream& stream) {
  std::vector<uint8_t> chunk;
  try {
    // Left unfilled: zeroing 64 KiB for every chunk would cost time and resident memory for
    // bytes that the read overwrites anyway.
    std::unique_ptr<uint8_t[]> buffer = std::make_unique_for_overwrite<uint8_t[]>(kReadSize);
    stream.SetReadTimeout(kReadTimeout);
    while (chunk.size() < kMaxChunkBytes) {
      size_t wanted = std::min(kReadSize, kMaxChunkBytes - chunk.size());
      platform::TlsStream::ReadResult result = stream.Read({buffer.get(), wanted});
      if (result.status != platform::TlsStream::ReadStatus::Data || result.size == 0) break;
      chunk.insert(chunk.end(), buffer.get(), buffer.get() + result.size);
      stream.Flush();
    }
  } catch (const std::exception&) {
    // The bytes read so far form the chunk.
  }
  return FixSocketLeftovers(chunk);
}

std::vector<uint8_t> FixSocketLeftovers(std::span<const uint8_t> data) {
  // Content type, two version bytes, two length bytes; the length is not checked.
  constexpr size_t kRecordHeaderSize = 1 + 2 + 2;
  if (data.size() >= kRecordHeaderSize && data[0] == 0x17 && data[1] == 0x03) {
    return std::vector<uint8_t>(data.begin() + kRecordHeaderSize, data.end());
  }
  return std::vector<uint8_t>(data.begin(), data.end());
}

}  // namespace BlazeServer::Utilities
