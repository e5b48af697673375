#include "platform/Memory.h"

#include <malloc.h>

namespace platform {

size_t heapBlockSize(void *block) { return _msize(block); }

} // namespace platform
