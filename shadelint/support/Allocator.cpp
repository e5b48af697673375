#include "support/Allocator.h"

#include "support/AllocatorCeiling.h"
#include "support/FatalError.h"

#include "platform/Memory.h"

#include <atomic>
#include <cstdlib>

namespace shadelint {

namespace {
thread_local AllocatorContext *gContext = nullptr;
thread_local long gFailCountdown = -1;
std::atomic<uint64_t> gCeiling{kDefaultAllocationCeiling};
// Signed: a block the C heap handed out before the allocator was installed
// may still come back through `release`.
std::atomic<int64_t> gLiveBytes{0};

bool hookSaysFail() {
  if (gFailCountdown < 0)
    return false;
  if (gFailCountdown == 0) {
    gFailCountdown = -1;
    return true;
  }
  --gFailCountdown;
  return false;
}

bool withinCeiling(size_t size) {
  int64_t live = gLiveBytes.load(std::memory_order_relaxed);
  uint64_t ceiling = gCeiling.load(std::memory_order_relaxed);
  return size <= ceiling && (live <= 0 || uint64_t(live) <= ceiling - size);
}
} // namespace

AllocatorContextScope::AllocatorContextScope(AllocatorContext &context) : previous_(gContext) {
  gContext = &context;
}

AllocatorContextScope::~AllocatorContextScope() { gContext = previous_; }

AllocatorContext &allocatorContext() {
  if (!gContext)
    internalError(FatalInternal);
  return *gContext;
}

bool hasAllocatorContext() { return gContext != nullptr; }

void *tryAllocate(size_t size) {
  allocatorContext();
  if (!withinCeiling(size))
    return nullptr;
  // A zero-byte request still yields a distinct block.
  void *block = std::malloc(size ? size : 1);
  if (block)
    gLiveBytes.fetch_add(int64_t(platform::heapBlockSize(block)), std::memory_order_relaxed);
  return block;
}

void *allocate(size_t size) {
  if (hookSaysFail())
    internalError(FatalOutOfMemory);
  void *block = tryAllocate(size);
  if (!block)
    internalError(FatalOutOfMemory);
  return block;
}

void release(void *block) {
  allocatorContext();
  if (block)
    gLiveBytes.fetch_sub(int64_t(platform::heapBlockSize(block)), std::memory_order_relaxed);
  std::free(block);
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
  gLiveBytes.fetch_add(int64_t(bytes), std::memory_order_relaxed);
  return block;
}

void releaseLargeBlock(void *block, size_t bytes) {
  allocatorContext();
  if (!block)
    return;
  gLiveBytes.fetch_sub(int64_t(bytes), std::memory_order_relaxed);
  platform::unmapLargeBlock(block, bytes);
}

void setAllocationCeiling(uint64_t bytes) { gCeiling.store(bytes, std::memory_order_relaxed); }

uint64_t allocationCeiling() { return gCeiling.load(std::memory_order_relaxed); }

uint64_t liveAllocatedBytes() {
  int64_t live = gLiveBytes.load(std::memory_order_relaxed);
  return live > 0 ? uint64_t(live) : 0;
}

void releaseIfNotNull(void *block) {
  if (block)
    release(block);
}

namespace testhooks {
void failAllocationAfter(long successes) { gFailCountdown = successes; }
bool allocationFailurePending() { return gFailCountdown >= 0; }
} // namespace testhooks

} // namespace shadelint
