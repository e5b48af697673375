// The global operator new and delete of the checker's programs: they go
// through the checker's allocator once the entry point has installed it, so
// that an exhausted heap ends as the out-of-memory line and a fatal error's
// unwinding can be checked for leaks allocation by allocation.

#include "support/Allocator.h"
#include "support/AllocatorCeiling.h"

#include <cstdlib>
#include <new>

namespace {

// Static objects are built before the entry point installs the allocator and
// may be freed after it has gone, so both ends fall back to the C heap, which
// is where the allocator takes its blocks from as well.
void *allocateForNew(std::size_t size) {
  if (shadelint::hasAllocatorContext())
    return shadelint::allocate(size);
  if (void *block = std::malloc(size ? size : 1))
    return block;
  throw std::bad_alloc();
}

void *tryAllocateForNew(std::size_t size) noexcept {
  if (shadelint::hasAllocatorContext())
    return shadelint::tryAllocate(size);
  return std::malloc(size ? size : 1);
}

void releaseForDelete(void *block) noexcept {
  if (!block)
    return;
  if (shadelint::hasAllocatorContext())
    shadelint::release(block);
  else
    std::free(block);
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
void operator delete(void *block) noexcept { releaseForDelete(block); }
void operator delete[](void *block) noexcept { releaseForDelete(block); }
void operator delete(void *block, std::size_t) noexcept { releaseForDelete(block); }
void operator delete[](void *block, std::size_t) noexcept { releaseForDelete(block); }
void operator delete(void *block, const std::nothrow_t &) noexcept { releaseForDelete(block); }
void operator delete[](void *block, const std::nothrow_t &) noexcept { releaseForDelete(block); }
