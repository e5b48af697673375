#include "platform/Memory.h"

#include <windows.h>

namespace platform {

// Large pages on Windows need a privilege a user's editor does not hold, so
// the block is ordinary committed memory; the allocation granularity (64 KiB)
// does not give the large boundary, which nothing relies on there.
void *mapLargeBlock(size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void unmapLargeBlock(void *block, size_t) { VirtualFree(block, 0, MEM_RELEASE); }

} // namespace platform
