// A forward reader over bytes that someone else owns (a request chunk, a packet body).
// Not thread safe: one reader belongs to one decoding call. The bytes must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "blaze/codec_failures.h"

namespace BlazeServer {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  ByteReader(const ByteReader&) = delete;
  ByteReader& operator=(const ByteReader&) = delete;

  // The next byte. At the end of the data: the end-of-data failure, position unchanged.
  uint8_t ReadByte() {
    if (position_ >= data_.size()) ThrowEndOfStream();
    return data_[position_++];
  }

  // Copies up to `n` bytes to `dst` and returns how many there were; never fails.
  size_t Read(uint8_t* dst, size_t n) {
    std::span<const uint8_t> taken = Take(n);
    if (!taken.empty()) std::memcpy(dst, taken.data(), taken.size());
    return taken.size();
  }

  // Up to `n` bytes from the position on, without copying; the position moves past them.
  // The span lives as long as the underlying bytes.
  std::span<const uint8_t> Take(size_t n) {
    size_t count = n < Remaining() ? n : Remaining();
    std::span<const uint8_t> taken = data_.subspan(position_, count);
    position_ += count;
    return taken;
  }

  // Moves back over the byte just read. REQUIRES: Position() > 0.
  void StepBack();

  size_t Position() const { return position_; }
  size_t Remaining() const { return data_.size() - position_; }

 private:
  std::span<const uint8_t> data_;
  size_t position_ = 0;
};

}  // namespace BlazeServer
