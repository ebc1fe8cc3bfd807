// The memory that the requests of all connections hold together, and what one request holds
// of it. Accounting only: the caller charges before it allocates and is refused instead of
// allocating. Nothing here locks or waits.
#pragma once

#include <atomic>
#include <cstddef>

namespace BlazeServer {

// A bound on what many requests hold at once. Any number of threads take and give at once.
class SharedMemoryPool {
 public:
  explicit SharedMemoryPool(size_t bound) : bound_(bound) {}
  SharedMemoryPool(const SharedMemoryPool&) = delete;
  SharedMemoryPool& operator=(const SharedMemoryPool&) = delete;

  // Takes `bytes` and gives true while that many are left; otherwise takes nothing.
  bool TryTake(size_t bytes);
  void Give(size_t bytes);
  size_t InUse() const { return used_.load(std::memory_order_relaxed); }

 private:
  const size_t bound_;
  std::atomic<size_t> used_{0};
};

// What one request (its chunk, the packet's copy of the body, the items decoded from it)
// holds: first an allowance of its own, which no other request shares, then the pool. A
// charge that neither has room for is refused, and so is every later one: a refused request
// gets no more memory. What the request drew from the pool goes back when it is destroyed,
// however it ends. Belongs to one thread.
class RequestMemory {
 public:
  RequestMemory(SharedMemoryPool& pool, size_t allowance) : pool_(pool), allowance_(allowance) {}
  ~RequestMemory() { pool_.Give(drawn_); }
  RequestMemory(const RequestMemory&) = delete;
  RequestMemory& operator=(const RequestMemory&) = delete;

  // Charges `bytes` and gives true, or charges nothing and gives false.
  bool TryCharge(size_t bytes);
  // Gives back `bytes` that were charged and are free again, to the pool first.
  void Release(size_t bytes);
  bool Refused() const { return refused_; }
  // What the request holds, of its allowance and of the pool together.
  size_t Held() const { return own_ + drawn_; }
  size_t Drawn() const { return drawn_; }

 private:
  SharedMemoryPool& pool_;
  const size_t allowance_;
  size_t own_ = 0;
  size_t drawn_ = 0;
  bool refused_ = false;
};

}  // namespace BlazeServer
