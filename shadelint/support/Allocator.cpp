/*
 * Holds the out-of-line side of the allocator: the slow path, large blocks, the ceiling and the
 * test hook. Heap and large blocks draw on one shared headroom, while the context and the hook's
 * countdown belong to each thread.
 */
#include "support/Allocator.h"

#include "support/AllocatorCeiling.h"
#include "support/FatalError.h"

#include "platform/Memory.h"

#include <cstdlib>

namespace shadelint {

namespace allocator_detail {
thread_local constinit ThreadState gThread = {nullptr, -1};
std::atomic<int64_t> gHeadroom{int64_t(kDefaultAllocationCeiling)};
} // namespace allocator_detail

using namespace allocator_detail;

namespace {
// Kept as it was asked for; only the headroom uses the clamped value.
std::atomic<uint64_t> gCeiling{kDefaultAllocationCeiling};

// The ceiling as the headroom counts it: no more than a request can ask for,
// so that a request within the headroom plus its header never wraps.
int64_t effectiveCeiling(uint64_t ceiling) {
  constexpr uint64_t kMost = uint64_t(PTRDIFF_MAX) - kHeader;
  return int64_t(ceiling < kMost ? ceiling : kMost);
}

// Armed with 2, two calls pass and the third fails, which also turns the hook off.
bool hookSaysFail() {
  long &countdown = gThread.failCountdown;
  if (countdown < 0)
    return false;
  if (countdown == 0) {
    countdown = -1;
    return true;
  }
  --countdown;
  return false;
}

bool withinCeiling(uint64_t bytes) {
  int64_t headroom = gHeadroom.load(std::memory_order_relaxed);
  // The sign is tested first, as a negative headroom would turn into a huge unsigned number.
  return headroom >= 0 && bytes <= uint64_t(headroom);
}

} // namespace

namespace allocator_detail {

void missingContext() { internalError(FatalInternal); }

// An armed hook sends every allocate here, so the countdown misses none of them.
void *allocateSlow(size_t size) {
  if (hookSaysFail())
    internalError(FatalOutOfMemory);
  allocatorContext();
  void *block = allocateCounted(size);
  if (!block)
    internalError(FatalOutOfMemory);
  return block;
}

void *allocateUncounted(size_t size) noexcept {
  // No ceiling bounds this size, so the sum with the header could wrap.
  if (size > SIZE_MAX - kHeader)
    return nullptr;
  auto *header = static_cast<BlockHeader *>(std::malloc(size + kHeader));
  if (!header)
    return nullptr;
  header->counted = 0;
  return header + 1;
}

} // namespace allocator_detail

// Scopes nest: each restores the context it replaced.
AllocatorContextScope::AllocatorContextScope(AllocatorContext &context)
    : previous_(gThread.context) {
  gThread.context = &context;
}

AllocatorContextScope::~AllocatorContextScope() { gThread.context = previous_; }

// Returns null where allocate would stop with an internal error, and leaves the hook's countdown
// alone.
void *tryAllocate(size_t size) {
  allocatorContext();
  return allocateCounted(size);
}

void *allocateLargeBlock(size_t bytes) {
  if (hookSaysFail())
    internalError(FatalOutOfMemory);
  allocatorContext();
  if (!withinCeiling(bytes))
    internalError(FatalOutOfMemory);
  void *block = platform::mapLargeBlock(bytes);
  if (!block)
    internalError(FatalOutOfMemory);
  gHeadroom.fetch_sub(int64_t(bytes), std::memory_order_relaxed);
  return block;
}

void releaseLargeBlock(void *block, size_t bytes) {
  allocatorContext();
  if (!block)
    return;
  // There is no header to consult, so bytes must equal the size allocated.
  gHeadroom.fetch_add(int64_t(bytes), std::memory_order_relaxed);
  platform::unmapLargeBlock(block, bytes);
}

void setAllocationCeiling(uint64_t bytes) {
  uint64_t old = gCeiling.exchange(bytes, std::memory_order_relaxed);
  // Shifting by the difference keeps live bytes counted: with 80 live, going from 100 to 60 takes
  // the headroom from 20 to -20.
  gHeadroom.fetch_add(effectiveCeiling(bytes) - effectiveCeiling(old), std::memory_order_relaxed);
}

uint64_t allocationCeiling() { return gCeiling.load(std::memory_order_relaxed); }

uint64_t liveAllocatedBytes() {
  int64_t live = effectiveCeiling(gCeiling.load(std::memory_order_relaxed)) -
                 gHeadroom.load(std::memory_order_relaxed);
  // The two loads are not one snapshot, so a concurrent change could make the difference negative.
  return live > 0 ? uint64_t(live) : 0;
}

namespace testhooks {
void failAllocationAfter(long successes) { gThread.failCountdown = successes < 0 ? -1 : successes; }
bool allocationFailurePending() { return gThread.failCountdown >= 0; }
} // namespace testhooks

} // namespace shadelint
