// Limits of the redirector service.
#pragma once

#include <chrono>
#include <cstddef>

namespace BlazeServer {

// How long each TLS handshake attempt may take. The first attempt leaves room for slow links;
// the second runs on a connection whose peer has failed one handshake already, where no real
// client starts another, so it is kept short.
inline constexpr std::chrono::milliseconds kFirstHandshakeTimeout{5000};
inline constexpr std::chrono::milliseconds kSecondHandshakeTimeout{1000};
// How long either attempt waits for the peer's first byte. A real client sends its hello at
// once; only the rest of the handshake may take time on a slow link. The accept thread runs
// handshakes one at a time, so this bounds how long a peer that sends nothing holds up the
// listener: 2 s for both attempts.
inline constexpr std::chrono::milliseconds kHandshakeFirstByteTimeout{1000};

// A request chunk ends after this much silence.
inline constexpr std::chrono::milliseconds kReadTimeout{100};
// One read of a request chunk.
inline constexpr size_t kReadSize = 65536;
// The most that one request chunk holds; what comes after it is left for the next chunk.
inline constexpr size_t kMaxChunkBytes = size_t{1} << 20;  // 1 MiB

// What the requests of all connections together may hold at once: their chunks, the packets' copies
// of their bodies and the items decoded from those. Each body has its own bound, but with a thread
// per connection nothing else bounds their sum: without this bound, 200 connections with 1 MiB
// bodies raised the peak resident size by 426.5-452.7 MiB (bench/RESULTS.md, "Hostile bodies on
// many connections at once", the build before it). A request that finds the bound reached gets no
// more memory, and its body fails as one over its own budget does. Room for several of the largest
// bodies that decode (a chunk of 1 MiB, its copy and its items take up to 5 MiB), while what the
// process holds in a burst stays a small multiple of it (the one heap's free blocks, each
// connection's allowance and buffers: bench/RESULTS.md).
inline constexpr size_t kMaxRequestBytesInFlight = size_t{32} << 20;  // 32 MiB
// What each request may hold outside that bound. A real request (its chunk a few hundred
// bytes, its items a few KiB) stays within it, so a crowd of real clients never draws from
// the shared bound, and hostile bodies that have spent it do not keep them from being served.
// It takes the first read of a chunk whole, so a chunk always keeps its packet's header.
inline constexpr size_t kOwnRequestBytes = size_t{64} << 10;  // 64 KiB
static_assert(kOwnRequestBytes >= kReadSize);

// A peer that has not taken the whole of a reply within this time loses its connection. The
// wait runs outside the Blaze hub's send lock, so a peer that reads nothing holds up no one.
inline constexpr std::chrono::milliseconds kWriteTimeout{5000};

// A text that a peer (or the operator) supplies is logged as at most this many characters,
// counted after escaping, followed by how many were left out: a request of 1 MiB cannot write
// megabytes to the log.
inline constexpr size_t kMaxLoggedTextCharacters = 256;

// The Blaze hub's pause after each written reply.
inline constexpr std::chrono::milliseconds kReplyPause{1};

}  // namespace BlazeServer
