// The request reader that both hub servers use: one request chunk from a connection.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "blaze/request_memory.h"
#include "platform/tls_stream.h"

namespace BlazeServer::Utilities {

// Reads one request chunk from `stream`: everything that arrives until 100 ms pass without
// data, the peer ends the stream, a read fails, or the chunk reaches 1 MiB (what follows is
// left for the next call), then passes it through FixSocketLeftovers. Never fails: a
// broken or closed stream gives the bytes read so far, possibly none.
// The chunk's room is charged to `memory` before it is taken. When `memory` refuses more, the
// chunk keeps what it holds and the rest of it is still read, up to where the chunk would
// have ended, and dropped; `memory` then stays refused, and the request's body fails as one
// over budget (Blaze::Packet::Memory). The chunk boundaries are those of a chunk kept whole.
// Called only by the connection's handler thread.
std::vector<uint8_t> ReadContent(platform::TlsStream& stream, RequestMemory& memory);

// Room in `chunk` for `size` bytes, as ReadContent grows its chunk: twice the room it has, up
// to 1 MiB, or `size` when that is more. The new room is charged to `memory` before it is
// taken and the old one given back once it is free, so that `memory` holds the chunk's room
// once. False, with nothing changed, when `memory` refuses it. REQUIRES: the room that `chunk`
// has is charged to `memory`.
bool MakeRoom(std::vector<uint8_t>& chunk, size_t size, RequestMemory& memory);

// `data` without its first 5 bytes when it holds at least 5 and begins with 0x17 0x03 (the
// header of a TLS application-data record); otherwise a copy of `data`. Thread safe.
std::vector<uint8_t> FixSocketLeftovers(std::span<const uint8_t> data);
// The same in place, without a copy.
std::vector<uint8_t> FixSocketLeftovers(std::vector<uint8_t>&& data);

}  // namespace BlazeServer::Utilities
