// The global operator new and delete of the checker's programs: they go
// through the checker's allocator once the entry point has installed it, so
// that an exhausted heap ends as the out-of-memory line and a fatal error's
// unwinding can be checked for leaks allocation by allocation.

#include "support/Allocator.h"
#include "support/AllocatorCeiling.h"

#include <new>

namespace {

using namespace shadelint::allocator_detail;

// Static objects are built before the entry point installs the allocator and
// may be freed after it has gone, so both ends fall back to the C heap. The
// fallback lays its blocks out as the allocator does, counted as nothing, so
// a delete never has to ask which of the two a block came from, nor the C
// heap how large it is.
void *allocateForNew(std::size_t size) {
  if (void *block = allocateFast(size))
    return block;
  if (shadelint::hasAllocatorContext())
    return allocateSlow(size);
  if (void *block = allocateUncounted(size))
    return block;
  throw std::bad_alloc();
}

void *tryAllocateForNew(std::size_t size) noexcept {
  if (void *block = allocateFast(size))
    return block;
  if (shadelint::hasAllocatorContext())
    return shadelint::tryAllocate(size);
  return allocateUncounted(size);
}

void releaseForDelete(void *block) noexcept {
  if (block)
    releaseBlock(block);
}

} // namespace

void *operator new(std::size_t size) { return allocateForNew(size); }
void *operator new[](std::size_t size) { return allocateForNew(size); }
// The nothrow forms answer null instead of ending the run. They count against
// the allocator's ceiling too: the library's temporary buffers come from them.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  return tryAllocateForNew(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
  return tryAllocateForNew(size);
}
// The block's header knows what it was counted as, so the sized forms need
// not trust the size they are given.
void operator delete(void *block) noexcept { releaseForDelete(block); }
void operator delete[](void *block) noexcept { releaseForDelete(block); }
void operator delete(void *block, std::size_t) noexcept { releaseForDelete(block); }
void operator delete[](void *block, std::size_t) noexcept { releaseForDelete(block); }
void operator delete(void *block, const std::nothrow_t &) noexcept { releaseForDelete(block); }
void operator delete[](void *block, const std::nothrow_t &) noexcept { releaseForDelete(block); }
