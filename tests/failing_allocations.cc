#include "tests/failing_allocations.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace tavrelo_test {
namespace {

thread_local size_t failFrom = SIZE_MAX;

void* Allocate(size_t size) {
  if (size >= failFrom) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

FailLargeAllocations::FailLargeAllocations(size_t bytes) { failFrom = bytes; }
FailLargeAllocations::~FailLargeAllocations() { failFrom = SIZE_MAX; }

}  // namespace tavrelo_test

// Every plain form is replaced, so that each allocation and its release meet in malloc and
// free; the aligned forms stay the library's, a pair of their own.
void* operator new(size_t size) { return tavrelo_test::Allocate(size); }
void* operator new[](size_t size) { return tavrelo_test::Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return tavrelo_test::Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
