/*
 * A request charges its own allowance first and the shared pool only for the rest, while a release
 * gives back to the pool first.
 */
#include "blaze/request_memory.h"

#include <algorithm>

namespace BlazeServer {

bool SharedMemoryPool::TryTake(size_t bytes) {
  size_t used = used_.load(std::memory_order_relaxed);
  do {
    // Compared as a difference so that used + bytes cannot wrap past the size_t range.
    if (bytes > bound_ - used) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

void SharedMemoryPool::Give(size_t bytes) {
  if (bytes != 0) used_.fetch_sub(bytes, std::memory_order_relaxed);
}

bool RequestMemory::TryCharge(size_t bytes) {
  if (refused_) return false;
  // Example: allowance 100, own_ 90, bytes 30 gives 10 from the allowance and 20 from the pool.
  size_t own = std::min(bytes, allowance_ - own_);
  size_t shared = bytes - own;
  if (shared != 0 && !pool_.TryTake(shared)) {
    refused_ = true;
    return false;
  }
  own_ += own;
  drawn_ += shared;
  return true;
}

void RequestMemory::Release(size_t bytes) {
  size_t shared = std::min(bytes, drawn_);
  pool_.Give(shared);
  drawn_ -= shared;
  own_ -= std::min(bytes - shared, own_);
}

}  // namespace BlazeServer
