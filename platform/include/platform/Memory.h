#pragma once

#include <cstddef>

namespace platform {

// The bytes the C heap holds for a block it handed out (at least the size
// asked for).
size_t heapBlockSize(void *block);

} // namespace platform
