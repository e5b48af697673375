#pragma once

#include "support/NameHashTable.h"
#include "support/RefCount.h"

#include <cstdint>

namespace shadelint {

class StringPool;
using StringPoolRef = Ref<StringPool>;

// Interns the names of the IR module: equal texts give the same pointer for
// the life of the pool. Shared by reference count; the last release frees it.
class StringPool : public RefCounted {
public:
  // A new pool, with no buckets yet, held by the returned handle.
  static StringPoolRef create() { return StringPoolRef(new StringPool()); }

  // The pool's copy of the text; null gives "<unnamed>".
  const char *intern(const char *text);
  const char *intern(const char *text, uint32_t length);

  uint32_t count() const { return table_.count(); }

private:
  StringPool();
  ~StringPool() override = default;

  NameHashTable table_;
};

} // namespace shadelint
