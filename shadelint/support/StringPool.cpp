#include "support/StringPool.h"

#include "support/Allocator.h"
#include "support/FatalError.h"
#include "support/RefCount.h"

#include <cstring>
#include <new>

namespace shadelint {

StringPool::StringPool() : table_(NameHashTable::forStrings(false, 0)) {}

StringPoolRef StringPool::create() {
  return StringPoolRef(new (allocate(sizeof(StringPool))) StringPool());
}

const char *StringPool::intern(const char *text) {
  if (!text)
    return "<unnamed>";
  size_t length = std::strlen(text);
  if (length >= UINT32_MAX)
    internalError(FatalInternal);
  return intern(text, uint32_t(length));
}

const char *StringPool::intern(const char *text, uint32_t length) {
  if (!text)
    return "<unnamed>";
  return table_.entryText(table_.intern(text, length));
}

void StringPool::addRef() { atomicIncrement(refCount_); }

void StringPool::releaseRef() {
  if (atomicDecrement(refCount_) == 0) {
    this->~StringPool();
    release(this);
  }
}

StringPoolRef &StringPoolRef::operator=(StringPoolRef &&other) noexcept {
  if (this != &other) {
    StringPool *pool = other.pool_;
    other.pool_ = nullptr;
    // The handle's reference moves over: drop ours without taking another.
    if (pool_)
      pool_->releaseRef();
    pool_ = pool;
  }
  return *this;
}

void StringPoolRef::assign(StringPool *pool) {
  // Take the new reference first, so that assigning the same pool is safe.
  if (pool)
    pool->addRef();
  StringPool *old = pool_;
  pool_ = pool;
  if (old)
    old->releaseRef();
}

} // namespace shadelint
