#include "service/read_content.h"

#include <algorithm>
#include <exception>

#include "service/service_limits.h"

namespace BlazeServer::Utilities {

std::vector<uint8_t> ReadContent(platform::TlsStream& stream) {
  std::vector<uint8_t> chunk;
  try {
    std::vector<uint8_t> buffer(kReadSize);
    stream.SetReadTimeout(kReadTimeout);
    while (chunk.size() < kMaxChunkBytes) {
      size_t wanted = std::min(buffer.size(), kMaxChunkBytes - chunk.size());
      platform::TlsStream::ReadResult result = stream.Read({buffer.data(), wanted});
      if (result.status != platform::TlsStream::ReadStatus::Data || result.size == 0) break;
      chunk.insert(chunk.end(), buffer.begin(),
                   buffer.begin() + static_cast<std::ptrdiff_t>(result.size));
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
