// A growable output of bytes that only appends. Not thread safe: one writer belongs to one
// encoding call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace BlazeServer {

class ByteWriter {
 public:
  ByteWriter() = default;
  // Appends to `start`, which keeps its bytes and its room.
  explicit ByteWriter(std::vector<uint8_t> start) : bytes_(std::move(start)) {}

  void Put(uint8_t byte) { bytes_.push_back(byte); }
  void Put(std::span<const uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  // A 16-bit number, most significant byte first.
  void PutBigEndian16(uint16_t value) {
    Put(static_cast<uint8_t>(value >> 8));
    Put(static_cast<uint8_t>(value));
  }

  size_t Size() const { return bytes_.size(); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // Hands the bytes over; the writer is empty afterwards.
  std::vector<uint8_t> Release() { return std::exchange(bytes_, {}); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace BlazeServer
