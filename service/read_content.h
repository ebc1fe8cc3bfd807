// The request reader that both hub servers use: one request chunk from a connection.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/tls_stream.h"

namespace BlazeServer::Utilities {

// Reads one request chunk from `stream`: everything that arrives until 100 ms pass without
// data, the peer ends the stream, a read fails, or the chunk reaches 1 MiB (what follows is
// left for the next call), then passes it through FixSocketLeftovers. Never fails: a
// broken or closed stream gives the bytes read so far, possibly none.
// Called only by the connection's handler thread.
std::vector<uint8_t> ReadContent(platform::TlsStream& stream);

// `data` without its first 5 bytes when it holds at least 5 and begins with 0x17 0x03 (the
// header of a TLS application-data record); otherwise a copy of `data`. Thread safe.
std::vector<uint8_t> FixSocketLeftovers(std::span<const uint8_t> data);

}  // namespace BlazeServer::Utilities
