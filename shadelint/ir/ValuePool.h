#pragma once

#include "support/Arena.h"

#include <cstddef>
#include <cstdint>

namespace shadelint {

// Memory for the IR's many small objects (values, operand lists, instruction
// lists): carved from blocks that the pool owns, with one free list per size
// so that what a pass erases is reused, and given back all at once when the
// pool dies. The blocks come from the checker's allocator, so they count
// against its ceiling like any heap block.
//
// A module owns one and installs it on its thread; values made while it is
// installed come from it and stay valid as long as the module lives, whichever
// of its functions they move to. Freed slots are poisoned in AddressSanitizer
// builds, so a read of an erased value is still reported.
class ValuePool {
public:
  static constexpr size_t kGranule = 8;
  // Larger requests go to the heap.
  static constexpr size_t kLargestPooled = 512;

  ValuePool();
  ~ValuePool();
  ValuePool(const ValuePool &) = delete;
  ValuePool &operator=(const ValuePool &) = delete;

  // `size` bytes aligned to kGranule; out of memory is internal error 2.
  void *allocate(size_t size);
  // `size` must be the size the block was allocated with.
  void release(void *block, size_t size);

  // Bytes handed out and not released, heap requests included.
  size_t bytesInUse() const { return bytesInUse_; }
  // Bytes of the blocks the pool carves slots from.
  size_t reservedBytes() const { return arena_.totalSize(); }

  // Installs a pool for the calling thread; null is internal error 1.
  static void install(ValuePool *pool);
  // Removes `pool` if it is the one installed (the one before comes back).
  static void uninstall(ValuePool *pool);
  // Null when none is installed.
  static ValuePool *current();

  // An object that finds its pool again when freed: from the installed pool,
  // or the heap when none is installed.
  static void *allocateOwned(size_t size);
  static void releaseOwned(void *object, size_t size);
  // The pool an owned object came from; null for the heap.
  static ValuePool *ownerOf(const void *object);
  // Memory that lives and dies with an owned object, from the same place.
  static void *allocateBeside(const void *object, size_t size);
  static void releaseBeside(const void *object, void *block, size_t size);

private:
  static size_t roundUp(size_t size) { return (size + kGranule - 1) & ~(kGranule - 1); }

  struct FreeSlot {
    FreeSlot *next;
  };

  Arena arena_;
  FreeSlot *freeLists_[kLargestPooled / kGranule + 1] = {};
  size_t bytesInUse_ = 0;
  ValuePool *previous_ = nullptr;
};

// Installs a fresh pool for its lifetime; for values made outside a module.
class ValuePoolScope {
public:
  ValuePoolScope() { ValuePool::install(&pool_); }
  ~ValuePoolScope() { ValuePool::uninstall(&pool_); }
  ValuePoolScope(const ValuePoolScope &) = delete;
  ValuePoolScope &operator=(const ValuePoolScope &) = delete;

  ValuePool &pool() { return pool_; }

private:
  ValuePool pool_;
};

} // namespace shadelint
