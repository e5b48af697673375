#pragma once

#include "heap/RecursiveLock.h"
#include "objects/KldObject.h"

#include <atomic>
#include <cstdint>

namespace orv::wmb::core {

// The process-wide map from the integer handles that managed code holds to
// the objects behind them. Chained buckets, 10 more whenever an insertion
// would leave more entries than buckets, 10 fewer when the entries fall more
// than 20 below the buckets.
class IntHandleTable {
public:
  IntHandleTable();
  ~IntHandleTable() { clear(); }
  IntHandleTable(const IntHandleTable &) = delete;
  IntHandleTable &operator=(const IntHandleTable &) = delete;

  // The object with a reference added for the caller, or null.
  KldObject *lookupWithReference(uint32_t handle);
  // A new non-zero handle holding a reference to the object; 0 when the heap
  // has no room for the entry.
  uint32_t registerObject(KldObject *object);
  // Forgets the handle and drops the table's reference; unknown ones are ignored.
  void releaseHandle(uint32_t handle);
  // Frees every entry and the buckets, without releasing the objects.
  void clear();

  uint32_t bucketCount() const { return m_bucketCount; }
  uint32_t elementCount() const { return m_elementCount; }

private:
  struct Entry;

  uint32_t newHandleValue();
  Entry *find(uint32_t handle) const;
  bool rehash(uint32_t bucketCount);

  Entry **m_buckets = nullptr;
  uint32_t m_bucketCount = 0;
  uint32_t m_elementCount = 0;
  std::atomic<uint32_t> m_counter{0};
  RecursiveLock m_lock;
};

IntHandleTable &handleTable();

} // namespace orv::wmb::core
