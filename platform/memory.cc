#include "platform/memory.h"

#include <malloc.h>

namespace platform {

void Memory::FullCollect() { ::malloc_trim(0); }

}  // namespace platform
