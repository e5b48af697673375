#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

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

// Every allocation of a large program passes through here, so the common
// case is inline: one thread-local read, one check of the ceiling, the C heap.
namespace allocator_detail {

struct ThreadState {
  AllocatorContext *context;
  // The successes left before the test hook fails one; negative when off.
  long failCountdown;
};
extern thread_local constinit ThreadState gThread;

// The bytes that may still be allocated before the ceiling: the ceiling less
// the live bytes. Negative when the ceiling was lowered below them.
extern std::atomic<int64_t> gHeadroom;

// Before every heap block: the bytes it was counted as, so that a block
// freed without its size gives back exactly what it took, and one taken
// before the allocator was installed (counted as nothing) gives back nothing.
// Padded so that the block keeps the C heap's alignment.
struct alignas(std::max_align_t) BlockHeader {
  size_t counted;
};
constexpr size_t kHeader = sizeof(BlockHeader);

// A block of `size` bytes after its header, counted against the ceiling;
// null when it would pass the ceiling or the C heap is empty.
inline void *allocateCounted(size_t size) noexcept {
  const int64_t headroom = gHeadroom.load(std::memory_order_relaxed);
  if (headroom < int64_t(kHeader) || size > uint64_t(headroom) - kHeader)
    return nullptr;
  const size_t counted = size + kHeader;
  auto *header = static_cast<BlockHeader *>(std::malloc(counted));
  if (!header)
    return nullptr;
  gHeadroom.fetch_sub(int64_t(counted), std::memory_order_relaxed);
  header->counted = counted;
  return header + 1;
}

// The fast path's answer, or null where the slow path must decide: the hook
// armed, no context, the ceiling near, or the C heap empty.
inline void *allocateFast(size_t size) noexcept {
  const ThreadState &thread = gThread;
  if (!thread.context || thread.failCountdown >= 0)
    return nullptr;
  return allocateCounted(size);
}

void *allocateSlow(size_t size);
[[noreturn]] void missingContext();

// A block for the C heap's own use, before or after the allocator: laid out
// like the allocator's, counted as nothing. Null when the heap is exhausted.
void *allocateUncounted(size_t size) noexcept;

// Frees any block of the two above, with or without a context.
inline void releaseBlock(void *block) noexcept {
  auto *header = static_cast<BlockHeader *>(block) - 1;
  if (const size_t counted = header->counted)
    gHeadroom.fetch_add(int64_t(counted), std::memory_order_relaxed);
  std::free(header);
}

} // namespace allocator_detail

// The calling thread's context; internal error 1 when none is installed.
inline AllocatorContext &allocatorContext() {
  if (AllocatorContext *context = allocator_detail::gThread.context)
    return *context;
  allocator_detail::missingContext();
}
inline bool hasAllocatorContext() { return allocator_detail::gThread.context != nullptr; }

// Heap memory; a failed request is internal error 2 (out of memory).
inline void *allocate(size_t size) {
  if (void *block = allocator_detail::allocateFast(size))
    return block;
  return allocator_detail::allocateSlow(size);
}
inline void release(void *block) {
  allocatorContext();
  if (block)
    allocator_detail::releaseBlock(block);
}
inline void releaseIfNotNull(void *block) {
  if (block)
    release(block);
}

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
