// The memory manager. This platform has no collector; a "full collection" hands the heap's
// free memory back to the operating system. Thread safe; blocks until done.
#pragma once

namespace platform {

class Memory {
 public:
  static void FullCollect();
};

}  // namespace platform
