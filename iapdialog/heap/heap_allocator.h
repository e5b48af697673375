#pragma once

#include "heap/RecursiveLock.h"

#include <cstddef>
#include <cstdint>

namespace orv::wmb::core::memory {

struct ArenaState;

class MemoryAllocator {
public:
  virtual int reserved() = 0;
  virtual const char *name() const = 0;
  virtual void arena(void **base, uint32_t *size) const = 0;
  virtual uint32_t freeBytes() = 0;
  virtual ~MemoryAllocator() = default;
};

// A fixed arena managed by a boundary-tag allocator. Every block carries its
// owner in its footer word and guard bytes after the requested size; both are
// checked when the block is freed or reallocated.
class HeapAllocator final : public MemoryAllocator {
public:
  HeapAllocator(const char *name, uint32_t arenaSize, void *arena = nullptr, bool quiet = false,
                bool failSoftly = true);
  ~HeapAllocator() override;
  HeapAllocator(const HeapAllocator &) = delete;
  HeapAllocator &operator=(const HeapAllocator &) = delete;

  int reserved() override { return 0; }
  const char *name() const override { return m_name; }
  void arena(void **base, uint32_t *size) const override;
  uint32_t freeBytes() override;

  // A block of `size` bytes, or null (after the warning) when the arena is
  // exhausted. `line` and `function` name the caller in the assertion of a
  // heap that does not fail softly.
  void *allocate(uint32_t size, int line = 591, const char *function = "orv_kld_malloc");
  void *reallocate(void *old, uint32_t size);

  // Returns a block of any heap to the heap that owns it; null is ignored.
  static void release(void *block);

  bool hasArenaState() const { return m_state != nullptr; }

private:
  void *failed(uint32_t size, int line, const char *function);
  bool checkBlock(void *block);

  ArenaState *m_state = nullptr;
  unsigned char *m_base = nullptr;
  uint32_t m_size = 0;
  char m_name[64] = {};
  bool m_arenaSupplied = false;
  bool m_quiet = false;
  bool m_failSoftly = true;
  RecursiveLock m_mutex;
  uint32_t m_index = 0; // the heap's slot in the table of live heaps
};

// "OrvKldGlobalHeap": the library's one heap, 512 KiB, created before any
// other of the library's static objects and destroyed after them.
HeapAllocator &globalHeap();

// Guard layout of a block: for tests and diagnostics only.
struct BlockLayout {
  uint32_t chunkSize;
  uint32_t usableSize;
  bool guarded;
};
BlockLayout blockLayout(const void *block);

} // namespace orv::wmb::core::memory

void *orv_kld_malloc(uint32_t size);
void *orv_kld_realloc(void *old, uint32_t size);
void orv_kld_free(void *block);
