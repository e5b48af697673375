#include "support/Allocator.h"

#include "support/FatalError.h"

#include <cstdlib>

namespace shadelint {

namespace {
thread_local AllocatorContext *gContext = nullptr;
thread_local long gFailCountdown = -1;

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

void *allocate(size_t size) {
  allocatorContext();
  if (hookSaysFail())
    internalError(FatalOutOfMemory);
  // A zero-byte request still yields a distinct block.
  void *block = std::malloc(size ? size : 1);
  if (!block)
    internalError(FatalOutOfMemory);
  return block;
}

void release(void *block) {
  allocatorContext();
  std::free(block);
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
