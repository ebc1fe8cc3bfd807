// The memory manager. This platform has no collector; a "full collection" hands the heap's
// free memory back to the operating system. Thread safe; blocks until done.
#pragma once

namespace platform {

class Memory {
 public:
  // Every thread allocates from one heap, so that FullCollect hands back what a burst of
  // connection threads took: malloc_trim walks every heap, but the free top of a per-thread
  // heap stays (measured: 95-99 MiB kept after twenty 1 MiB bodies with glibc's default
  // heaps, 0.3 MiB with one; the handshake's CPU showed no cost of it, bench/RESULTS.md).
  // Call before any thread starts.
  static void UseOneHeap();
  static void FullCollect();
};

}  // namespace platform
