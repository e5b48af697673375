#include "ir/ValuePool.h"

#include "ir/BrokenInvariant.h"
#include "support/Allocator.h"
#include "support/PoisonMemory.h"

#include <cstring>

namespace shadelint {

namespace {

thread_local ValuePool *gCurrentPool = nullptr;

// The owner's address before every owned object, padded to a granule so
// that 32-bit builds keep the object on the pool's alignment too.
constexpr size_t kOwnerHeader =
    (sizeof(ValuePool *) + ValuePool::kGranule - 1) / ValuePool::kGranule * ValuePool::kGranule;
static_assert(kOwnerHeader % ValuePool::kGranule == 0);

// Enough for a few hundred instructions before the first new block; the
// arena moves to large blocks by itself once the module grows.
constexpr size_t kPoolBlockSize = 32 * 1024;

} // namespace

ValuePool::ValuePool() : arena_(kPoolBlockSize) {}

ValuePool::~ValuePool() {
  if (gCurrentPool == this)
    uninstall(this);
#ifdef SHADELINT_POISONS_MEMORY
  // The blocks go back to the heap or the system, which must not find them
  // still marked.
  for (size_t index = 1; index <= kLargestPooled / kGranule; ++index) {
    FreeSlot *slot = freeLists_[index];
    while (slot) {
      unpoisonMemory(slot, index * kGranule);
      slot = slot->next;
    }
  }
#endif
}

void *ValuePool::allocate(size_t size) {
  size_t rounded = roundUp(size ? size : 1);
  if (rounded > kLargestPooled) {
    void *block = shadelint::allocate(rounded);
    bytesInUse_ += rounded;
    return block;
  }
  FreeSlot *&list = freeLists_[rounded / kGranule];
  void *block;
  if (FreeSlot *slot = list) {
    unpoisonMemory(slot, rounded);
    list = slot->next;
    block = slot;
  } else {
    block = arena_.allocate(rounded);
  }
  bytesInUse_ += rounded;
  return block;
}

void ValuePool::release(void *block, size_t size) {
  if (!block)
    return;
  size_t rounded = roundUp(size ? size : 1);
  bytesInUse_ -= rounded;
  if (rounded > kLargestPooled) {
    shadelint::release(block);
    return;
  }
  FreeSlot *slot = static_cast<FreeSlot *>(block);
  FreeSlot *&list = freeLists_[rounded / kGranule];
  slot->next = list;
  list = slot;
  poisonMemory(slot, rounded);
}

void ValuePool::install(ValuePool *pool) {
  if (!pool)
    brokenInvariant("a null value pool is installed");
  pool->previous_ = gCurrentPool;
  gCurrentPool = pool;
}

void ValuePool::uninstall(ValuePool *pool) {
  if (!pool || gCurrentPool != pool)
    return;
  gCurrentPool = pool->previous_;
  pool->previous_ = nullptr;
}

ValuePool *ValuePool::current() { return gCurrentPool; }

void *ValuePool::allocateOwned(size_t size) {
  ValuePool *pool = gCurrentPool;
  char *block = static_cast<char *>(pool ? pool->allocate(kOwnerHeader + size)
                                         : shadelint::allocate(kOwnerHeader + size));
  std::memcpy(block, &pool, sizeof pool);
  return block + kOwnerHeader;
}

void ValuePool::releaseOwned(void *object, size_t size) {
  if (!object)
    return;
  char *block = static_cast<char *>(object) - kOwnerHeader;
  ValuePool *pool = ownerOf(object);
  if (pool)
    pool->release(block, kOwnerHeader + size);
  else
    shadelint::release(block);
}

ValuePool *ValuePool::ownerOf(const void *object) {
  ValuePool *pool;
  std::memcpy(&pool, static_cast<const char *>(object) - kOwnerHeader, sizeof pool);
  return pool;
}

void *ValuePool::allocateBeside(const void *object, size_t size) {
  ValuePool *pool = ownerOf(object);
  return pool ? pool->allocate(size) : shadelint::allocate(size);
}

void ValuePool::releaseBeside(const void *object, void *block, size_t size) {
  if (!block)
    return;
  if (ValuePool *pool = ownerOf(object))
    pool->release(block, size);
  else
    shadelint::release(block);
}

} // namespace shadelint
