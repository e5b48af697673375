#include "platform/Memory.h"

#include <cstdint>
#include <sys/mman.h>

namespace platform {

void *mapLargeBlock(size_t bytes) {
  // Map one large page more than asked and trim both ends to the boundary.
  size_t mapped = bytes + kLargeBlockSize;
  void *raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED)
    return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (start + kLargeBlockSize - 1) & ~uintptr_t(kLargeBlockSize - 1);
  if (aligned > start)
    munmap(raw, aligned - start);
  uintptr_t tail = aligned + bytes;
  if (start + mapped > tail)
    munmap(reinterpret_cast<void *>(tail), start + mapped - tail);
  void *block = reinterpret_cast<void *>(aligned);
#ifdef MADV_HUGEPAGE
  // Only a hint: without large pages the block works as ordinary memory.
  madvise(block, bytes, MADV_HUGEPAGE);
#endif
  return block;
}

void unmapLargeBlock(void *block, size_t bytes) { munmap(block, bytes); }

} // namespace platform
