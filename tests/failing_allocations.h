// Allocation failures on demand, for tests of what a std::bad_alloc becomes. The binary that
// links tests/failing_allocations.cc has the global operator new and delete replaced, and
// with that loses AddressSanitizer's new/delete mismatch checks: only tavrelo_allocation_tests
// links it.
#pragma once

#include <cstddef>

namespace tavrelo_test {

// While one is alive, every operator new of `bytes` bytes or more on this thread throws
// std::bad_alloc; smaller ones, and other threads, allocate as usual. Not nested.
class FailLargeAllocations {
 public:
  explicit FailLargeAllocations(size_t bytes);
  ~FailLargeAllocations();
  FailLargeAllocations(const FailLargeAllocations&) = delete;
  FailLargeAllocations& operator=(const FailLargeAllocations&) = delete;
};

}  // namespace tavrelo_test
