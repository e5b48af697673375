#pragma once

#include <cstddef>
#include <cstdint>

namespace shadelint {

// The per-thread allocation context; every allocation of the checker requires
// one to be installed on the calling thread.
struct AllocatorContext {};

// Installs `context` for the calling thread for the lifetime of the scope.
class AllocatorContextScope {
public:
  explicit AllocatorContextScope(AllocatorContext &context);
  ~AllocatorContextScope();
  AllocatorContextScope(const AllocatorContextScope &) = delete;
  AllocatorContextScope &operator=(const AllocatorContextScope &) = delete;

private:
  AllocatorContext *previous_;
};

// The calling thread's context; internal error 1 when none is installed.
AllocatorContext &allocatorContext();
bool hasAllocatorContext();

// Heap memory; a failed request is internal error 2 (out of memory).
void *allocate(size_t size);
void release(void *block);
void releaseIfNotNull(void *block);

// Typed helpers for objects that live in allocate()d memory; only the
// preprocessor still uses them, everything else owns through unique_ptr.
template <typename T, typename... Args> T *allocateObject(Args &&...args) {
  // The block goes back when the constructor fails.
  struct Block {
    void *memory;
    ~Block() { release(memory); }
  } block{allocate(sizeof(T))};
  T *object = new (block.memory) T(static_cast<Args &&>(args)...);
  block.memory = nullptr;
  return object;
}
template <typename T> void releaseObject(T *object) {
  if (!object)
    return;
  object->~T();
  release(object);
}
// A deleter for std::unique_ptr over an allocateObject object.
struct ReleaseObject {
  template <typename T> void operator()(T *object) const { releaseObject(object); }
};

namespace testhooks {
// Makes the allocation after `successes` more succeed fail as if the heap
// were exhausted; a negative value turns the hook off. Tests only.
void failAllocationAfter(long successes);
// Whether the failure asked for has not happened yet.
bool allocationFailurePending();
} // namespace testhooks

} // namespace shadelint
