// The memory manager. This platform has no collector; a "full collection" hands the heap's
// free memory back to the operating system. Thread safe; blocks until done.
#pragma once

namespace platform {

class Memory {
 public:
  // Every thread allocates from one heap, so that FullCollect hands back what a burst of
  // connection threads took: malloc_trim walks every heap, but the free top of a per-thread
  // heap stays. Measured, resident after twenty 1 MiB bodies and a collection: 95.2-99.8 MiB
  // with glibc's default heaps (up to eight per core), 9.8 MiB with one, 9.5 MiB before the
  // burst; the handshake's CPU showed no cost of it (bench/RESULTS.md).
  // Call before any thread starts.
  static void UseOneHeap();
  static void FullCollect();
};

}  // namespace platform
