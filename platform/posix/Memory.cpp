#include "platform/Memory.h"

#include <malloc.h>

namespace platform {

size_t heapBlockSize(void *block) { return malloc_usable_size(block); }

} // namespace platform
