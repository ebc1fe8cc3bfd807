// Bounds that the decoder holds peer data to. A peer's counts and lengths are never trusted
// for storage: storage grows only with bytes that are really there.
#pragma once

#include <cstddef>

namespace BlazeServer {

// Structs, unions and the struct elements, keys and values of lists and maps, taken
// together, nest at most this deep; an item deeper down fails the decoding of the body.
inline constexpr int kMaxNestingDepth = 64;

// A list or map whose element, key or value type has no reader logs at most this many
// warnings, however many elements its count declares.
inline constexpr int kMaxTypeWarningsPerContainer = 10;

// The decoding of one packet body logs at most this many lines, of every kind together
// (type warnings, null-item errors, the extra values after RRST): the first ones, in order.
// What is read does not depend on it.
inline constexpr int kMaxDecoderLinesPerBody = 10;

// The items, elements, texts and map keys decoded from one packet body take at most this
// much memory, counted as TdfDecoder::MemoryBudget counts it; a body that would take more
// fails. A body's bytes alone do not bound it: one byte on the wire can become well over a
// hundred bytes of items. The list of top-level items is apart: it holds one pointer for
// every four body bytes at most, null for an item of a type without a reader.
inline constexpr size_t kMaxDecodedBytesPerBody = size_t{3} << 20;  // 3 MiB

// A body is decoded item by item while more than this many bytes remain; a shorter tail is
// padding that some clients send and is ignored.
inline constexpr size_t kIgnoredBodyTail = 4;

}  // namespace BlazeServer
