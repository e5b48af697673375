#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace shadelint {

// The per-thread allocation context; every allocation of the checker requires
// one to be installed on the calling thread.
struct AllocatorContext {
  std::mutex lock;
  void *heapBlock = nullptr;
  uint32_t counters[2] = {0, 0};
};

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
// The same as allocate, reached through allocatorContext(); backs operator new.
void *allocateBytes(size_t size);

// Typed helpers for objects that live in allocate()d memory.
template <typename T, typename... Args> T *allocateObject(Args &&...args) {
  return new (allocate(sizeof(T))) T(static_cast<Args &&>(args)...);
}
template <typename T> void releaseObject(T *object) {
  if (!object)
    return;
  object->~T();
  release(object);
}

namespace testhooks {
// Makes the allocation after `successes` more succeed fail as if the heap
// were exhausted; a negative value turns the hook off. Tests only.
void failAllocationAfter(long successes);
} // namespace testhooks

} // namespace shadelint
