/*
 * Maps integer handles to reference-counted objects through chained buckets. Registering draws a
 * fresh handle, grows the buckets if needed and takes a reference; releasing unlinks the entry and
 * gives that reference back. The public calls that touch the chains hold the table's lock
 * throughout, and the helpers they call rely on it.
 */
#include "objects/IntHandleTable.h"

#include "heap/heap_allocator.h"

#include <cstring>

namespace orv::wmb::core {

namespace {

constexpr uint32_t kHandleConstant = 0x3C5A9E17;

uint32_t reverseBytes(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

} // namespace

struct IntHandleTable::Entry {
  Entry *previous;
  Entry *next;
  uint32_t key;
  KldObject *value;
  uint32_t hash;
};

IntHandleTable::IntHandleTable() {
  memory::globalHeap(); // the table frees into it at unload
}

IntHandleTable &handleTable() {
  static IntHandleTable table;
  return table;
}

IntHandleTable::Entry *IntHandleTable::find(uint32_t handle) const {
  if (!m_buckets)
    return nullptr;
  for (Entry *entry = m_buckets[handle % m_bucketCount]; entry; entry = entry->next) {
    if (entry->key == handle)
      return entry;
  }
  return nullptr;
}

bool IntHandleTable::rehash(uint32_t bucketCount) {
  auto **buckets = static_cast<Entry **>(orv_kld_malloc(bucketCount * sizeof(Entry *)));
  if (!buckets)
    return false;
  std::memset(buckets, 0, bucketCount * sizeof(Entry *));
  for (uint32_t i = 0; i < m_bucketCount; ++i) {
    for (Entry *entry = m_buckets[i], *next; entry; entry = next) {
      // Saved first, because relinking overwrites entry->next.
      next = entry->next;
      Entry *&head = buckets[entry->hash % bucketCount];
      entry->previous = nullptr;
      entry->next = head;
      if (head)
        head->previous = entry;
      head = entry;
    }
  }
  orv_kld_free(m_buckets);
  m_buckets = buckets;
  m_bucketCount = bucketCount;
  return true;
}

// Called with the table locked.
uint32_t IntHandleTable::newHandleValue() {
  for (;;) {
    // The counter's first value 0 gives 0x3C5A9E17, byte-reversed to 0x179E5A3C; the next gives
    // 0x169E5A3C. Zero is skipped because it means failure to callers, and a handle still in use
    // is skipped once the counter has wrapped.
    uint32_t candidate = reverseBytes(m_counter.fetch_add(1) ^ kHandleConstant);
    if (candidate != 0 && !find(candidate))
      return candidate;
  }
}

uint32_t IntHandleTable::registerObject(KldObject *object) {
  LockGuard guard(m_lock);
  uint32_t handle = newHandleValue();
  // The first insertion finds 0 buckets and makes 10, so the modulo below never divides by zero;
  // the eleventh makes 20.
  if (m_bucketCount < m_elementCount + 1 && !rehash(m_bucketCount + 10))
    return 0;
  auto *entry = static_cast<Entry *>(orv_kld_malloc(sizeof(Entry)));
  if (!entry)
    return 0;
  Entry *&head = m_buckets[handle % m_bucketCount];
  *entry = {nullptr, head, handle, object, handle};
  if (head)
    head->previous = entry;
  head = entry;
  ++m_elementCount;
  object->addReference();
  return handle;
}

KldObject *IntHandleTable::lookupWithReference(uint32_t handle) {
  LockGuard guard(m_lock);
  Entry *entry = find(handle);
  if (!entry)
    return nullptr;
  // Added under the lock, so a concurrent releaseHandle cannot drop the table's reference in
  // between.
  entry->value->addReference();
  return entry->value;
}

void IntHandleTable::releaseHandle(uint32_t handle) {
  LockGuard guard(m_lock);
  Entry *entry = find(handle);
  if (!entry)
    return;
  if (entry->previous)
    entry->previous->next = entry->next;
  else
    m_buckets[entry->hash % m_bucketCount] = entry->next;
  if (entry->next)
    entry->next->previous = entry->previous;
  KldObject *object = entry->value;
  orv_kld_free(entry);
  --m_elementCount;
  // With 30 buckets, falling to 9 entries shrinks to 20, while 10 entries still keep 30. A failed
  // rehash leaves the old buckets in use, so its result can be ignored.
  if (m_elementCount + 20 < m_bucketCount)
    rehash(m_bucketCount - 10);
  // Comes last, since it may destroy the object, and by then the table no longer refers to it.
  dropReference(object);
}

void IntHandleTable::clear() {
  LockGuard guard(m_lock);
  for (uint32_t i = 0; i < m_bucketCount; ++i) {
    for (Entry *entry = m_buckets[i], *next; entry; entry = next) {
      next = entry->next;
      orv_kld_free(entry);
    }
  }
  orv_kld_free(m_buckets);
  m_buckets = nullptr;
  m_bucketCount = 0;
  m_elementCount = 0;
}

} // namespace orv::wmb::core
