/*
 * Passes both requests straight to glibc: mallopt for one arena, and malloc_trim(0).
 */
#include "platform/memory.h"

#include <malloc.h>

namespace platform {

void Memory::UseOneHeap() { ::mallopt(M_ARENA_MAX, 1); }

void Memory::FullCollect() { ::malloc_trim(0); }

}  // namespace platform
