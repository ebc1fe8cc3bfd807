// The memory manager. This platform has no collector; a "full collection" hands the heap's
// free memory back to the operating system. Thread safe; blocks until done.
#pragma once

namespace platform {

class Memory {
 public:
  // Every thread allocates from one heap, so that FullCollect reaches all the memory that
  // the process has freed: the allocator hands back the free top of its main heap only, and
  // per-thread heaps would keep what each connection thread once took. Call before any
  // thread starts.
  static void UseOneHeap();
  static void FullCollect();
};

}  // namespace platform
