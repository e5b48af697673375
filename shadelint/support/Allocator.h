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

// Memory for a block of an arena that has grown large: `bytes` is a multiple
// of the large block size, and filling it costs far fewer page faults than a
// heap block. Counted against the ceiling like any block; a failed request is
// internal error 2. Given back with its size.
void *allocateLargeBlock(size_t bytes);
void releaseLargeBlock(void *block, size_t bytes);

namespace testhooks {
// Makes the allocation after `successes` more succeed fail as if the heap
// were exhausted; a negative value turns the hook off. Tests only.
void failAllocationAfter(long successes);
// Whether the failure asked for has not happened yet.
bool allocationFailurePending();
} // namespace testhooks

} // namespace shadelint
