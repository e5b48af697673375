#pragma once

#include "support/NameHashTable.h"

#include <cstdint>

namespace shadelint {

class StringPoolRef;

// Interns the names of the IR module: equal texts give the same pointer for
// the life of the pool. Shared by reference count; the last release frees it.
class StringPool {
public:
  // A new pool, with no buckets yet, held by the returned handle.
  static StringPoolRef create();

  // The pool's copy of the text; null gives "<unnamed>".
  const char *intern(const char *text);
  const char *intern(const char *text, uint32_t length);

  uint32_t count() const { return table_.count(); }
  int32_t refCount() const { return refCount_; }
  void addRef();
  void releaseRef();

private:
  StringPool();
  ~StringPool() = default;

  int32_t refCount_ = 0;
  NameHashTable table_;
};

// A one-word handle holding one reference to a pool.
class StringPoolRef {
public:
  StringPoolRef() = default;
  explicit StringPoolRef(StringPool *pool) { assign(pool); }
  StringPoolRef(const StringPoolRef &other) { assign(other.pool_); }
  StringPoolRef(StringPoolRef &&other) noexcept : pool_(other.pool_) { other.pool_ = nullptr; }
  StringPoolRef &operator=(const StringPoolRef &other) {
    assign(other.pool_);
    return *this;
  }
  StringPoolRef &operator=(StringPoolRef &&other) noexcept;
  ~StringPoolRef() { assign(nullptr); }

  // Takes a reference to `pool` (may be null) and drops the old one.
  void assign(StringPool *pool);

  StringPool *get() const { return pool_; }
  StringPool *operator->() const { return pool_; }
  explicit operator bool() const { return pool_ != nullptr; }

private:
  StringPool *pool_ = nullptr;
};

} // namespace shadelint
