/*
 * Hands out blocks from fixed arenas cut into chunks that lie edge to edge, each with its size and
 * flags in a head word, so neighbours are found by arithmetic. HeapAllocator locks, checks and
 * stamps the bytes around a block, and leaves the chunk bookkeeping to Core, which does no locking
 * itself. Free chunks wait in bins by size, except the last one, the top, which is cut when no bin
 * has a fit. A process-wide table turns the index in a block's footer back into its heap, so a
 * release needs nothing but the block.
 */
#include "heap/heap_allocator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace orv::wmb::core::memory {

namespace {

// Head-word flags.
constexpr uint32_t kPreviousInUse = 1;
// Describes the chunk itself, while kPreviousInUse in the same head describes the chunk before it.
// Chunk sizes are multiples of 16, which leaves the low bits free for flags.
constexpr uint32_t kInUse = 2;
constexpr uint32_t kGuarded = 4;
constexpr uint32_t kFlagBits = 7;

constexpr uint32_t kFooterConstant = 0x2F8A61D3;
constexpr uint32_t kStateBytes = 496;
constexpr uint32_t kFirstChunk = kStateBytes + 8; // blocks start 16-aligned
constexpr uint32_t kFenceBytes = 24;
constexpr uint32_t kSmallestArena = 552;
// Requests from here up are refused before rounding, so adding 23 in chunkSizeFor can't wrap.
constexpr uint32_t kLargestRequest = 0xFFFFFFC0;
constexpr uint32_t kMinimumChunk = 16;
constexpr uint32_t kSmallLimit = 256;
constexpr int kSmallBinCount = kSmallLimit / 16;
constexpr int kLargeBinCount = 24;
constexpr int kMaximumHeaps = 16;
constexpr uint32_t kNoHeap = 0xFFFFFFFF;

uint32_t tickCount() {
#ifdef _WIN32
  return GetTickCount();
#else
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
#endif
}

uint32_t runtimeMagic() {
  // Bit 3 is forced on, so the value is never 0, which is what the destructor writes into a dead
  // arena.
  static const uint32_t magic = ((tickCount() ^ 0x55555555u) | 8u) & ~7u;
  return magic;
}

uint32_t pageSize() {
#ifdef _WIN32
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
#endif
}

void *reserveArena(uint32_t size) {
#ifdef _WIN32
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
  void *arena = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED; null gives the constructor one test for both systems.
  return arena == MAP_FAILED ? nullptr : arena;
#endif
}

void releaseArena(void *arena, [[maybe_unused]] uint32_t size) {
#ifdef _WIN32
  VirtualFree(arena, 0, MEM_RELEASE);
#else
  munmap(arena, size);
#endif
}

// The live heaps, so that a block's footer names its owner by index.
struct HeapTable {
  std::mutex mutex;
  HeapAllocator *heaps[kMaximumHeaps] = {};
};

HeapTable &heapTable() {
  // The first heap's constructor finishes this table before it finishes itself, so a static heap
  // is destroyed earlier and can still clear its slot.
  static HeapTable table;
  return table;
}

uint32_t readWord(const unsigned char *at) {
  uint32_t word;
  std::memcpy(&word, at, 4);
  return word;
}

void writeWord(unsigned char *at, uint32_t word) { std::memcpy(at, &word, 4); }

uint32_t chunkSizeFor(uint32_t request) {
  // Adds the overhead and rounds to 16: a request of 8 gives 16, one of 9 gives 32, and one of 100
  // gives 123 & ~15 = 112, of which 104 are usable.
  return request < 7 ? kMinimumChunk : (request + 23) & ~15u;
}

// "0x" and the address in upper-case hexadecimal at the width of a pointer,
// the same text on every system.
void formatAddress(const void *address, char (&text)[32]) {
  std::snprintf(text, sizeof text, "0x%0*llX", static_cast<int>(sizeof(void *) * 2),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
}

} // namespace

// The allocator's state, at the start of its arena. Chunks are addressed by
// 32-bit offsets from the arena's base; a free chunk keeps the offsets of its
// neighbours in its bin in its first two words after the head.
struct ArenaState {
  uint32_t magic;
  uint32_t top;
  uint32_t topSize;
  uint32_t fence;
  uint32_t smallBins[kSmallBinCount];
  uint32_t largeBins[kLargeBinCount];
};
static_assert(sizeof(ArenaState) <= kStateBytes);

namespace {

class Core {
public:
  explicit Core(ArenaState *state)
      : m_state(state), m_base(reinterpret_cast<unsigned char *>(state)) {}

  static void create(ArenaState *state, uint32_t arenaSize) {
    // Zeroed bins are empty bins: offset 0 is the state itself and can't name a chunk.
    std::memset(state, 0, kStateBytes);
    Core core(state);
    state->magic = runtimeMagic();
    state->fence = arenaSize - kFenceBytes;
    state->top = kFirstChunk;
    state->topSize = state->fence - kFirstChunk;
    // Nothing precedes the first chunk; calling its predecessor in use stops release from merging
    // backwards into the state.
    core.setHead(state->top, state->topSize | kPreviousInUse);
    core.setHead(state->fence, kMinimumChunk | kInUse);
  }

  unsigned char *at(uint32_t offset) const { return m_base + offset; }
  uint32_t head(uint32_t chunk) const { return readWord(at(chunk + 4)); }
  void setHead(uint32_t chunk, uint32_t head) { writeWord(at(chunk + 4), head); }
  uint32_t size(uint32_t chunk) const { return head(chunk) & ~kFlagBits; }
  unsigned char *block(uint32_t chunk) const { return at(chunk + 8); }
  uint32_t chunkOf(const void *block) const {
    return static_cast<uint32_t>(static_cast<const unsigned char *>(block) - m_base - 8);
  }

  // A chunk of exactly `size` bytes, or 0.
  uint32_t allocate(uint32_t size) {
    uint32_t chunk = takeFromBins(size);
    if (chunk)
      return chunk;
    // An exact fit is refused too, so the top never shrinks to nothing and its head keeps a place
    // before the fence.
    if (m_state->topSize <= size)
      return 0;
    chunk = m_state->top;
    m_state->top += size;
    m_state->topSize -= size;
    setHead(chunk, size | kPreviousInUse | kInUse);
    setHead(m_state->top, m_state->topSize | kPreviousInUse);
    return chunk;
  }

  // Merges with free neighbours on both sides before filing, so two free chunks never lie side by
  // side. That is why the heads written here can say that the previous chunk is in use.
  void release(uint32_t chunk) {
    uint32_t current = head(chunk);
    uint32_t size = current & ~kFlagBits;
    uint32_t next = chunk + size;
    if (!(current & kPreviousInUse)) {
      // This word holds the previous chunk's size only while that chunk is free; otherwise it is
      // that chunk's footer.
      uint32_t previousSize = readWord(at(chunk));
      chunk -= previousSize;
      size += previousSize;
      unlink(chunk);
    }
    // The top is in no bin, so it must be caught before the general case, which would try to
    // unlink it.
    if (next == m_state->top) {
      m_state->top = chunk;
      m_state->topSize += size;
      setHead(chunk, m_state->topSize | kPreviousInUse);
      return;
    }
    if (!(head(next) & kInUse)) {
      unlink(next);
      size += this->size(next);
    }
    setHead(chunk, size | kPreviousInUse);
    insert(chunk, size);
  }

  // Resizes in place: shrinking (splitting off a remainder of 16 bytes or
  // more) or growing into the top. `restamp` tells whether the chunk's size
  // changed, so that its footer and guard must be written again.
  bool resizeInPlace(uint32_t chunk, uint32_t size, bool &restamp) {
    uint32_t current = head(chunk);
    uint32_t oldSize = current & ~kFlagBits;
    restamp = false;
    if (oldSize >= size) {
      if (oldSize - size >= kMinimumChunk) {
        setHead(chunk, size | (current & kPreviousInUse) | kInUse);
        uint32_t remainder = chunk + size;
        // Given the form of an allocated chunk so that release can take it and join it with a free
        // successor or the top.
        setHead(remainder, (oldSize - size) | kPreviousInUse | kInUse);
        release(remainder);
        restamp = true;
      }
      return true;
    }
    if (chunk + oldSize == m_state->top && oldSize + m_state->topSize > size) {
      uint32_t topSize = oldSize + m_state->topSize - size;
      setHead(chunk, size | (current & kPreviousInUse) | kInUse);
      m_state->top = chunk + size;
      m_state->topSize = topSize;
      setHead(m_state->top, topSize | kPreviousInUse);
      restamp = true;
      return true;
    }
    return false;
  }

  // Counts whole chunks, overhead included, so a single request for this many bytes would not fit.
  uint32_t freeBytes() const {
    uint64_t total = m_state->topSize;
    for (uint32_t first : m_state->smallBins)
      total += listBytes(first);
    for (uint32_t first : m_state->largeBins)
      total += listBytes(first);
    return static_cast<uint32_t>(total);
  }

  bool isAllocatedChunk(uint32_t chunk) const {
    // Bounds and alignment come first, so that the head is not read at an offset outside the
    // arena.
    return chunk >= kFirstChunk && chunk < m_state->fence && chunk % 16 == 8 &&
           (head(chunk) & kInUse) && size(chunk) >= kMinimumChunk &&
           chunk + size(chunk) <= m_state->fence;
  }

private:
  static int largeBinOf(uint32_t size) {
    int bin = 0;
    // Bin 0 takes sizes from 256 to 511, bin 1 from 512 to 1023, and so on, doubling: 5008 >> 9 is
    // 9, which takes four shifts to reach 0, hence bin 4.
    for (uint32_t s = size >> 9; s && bin < kLargeBinCount - 1; s >>= 1)
      ++bin;
    return bin;
  }

  uint32_t *binOf(uint32_t size) {
    if (size < kSmallLimit)
      return &m_state->smallBins[size >> 4];
    return &m_state->largeBins[largeBinOf(size)];
  }

  uint32_t forward(uint32_t chunk) const { return readWord(at(chunk + 8)); }
  uint32_t backward(uint32_t chunk) const { return readWord(at(chunk + 12)); }
  void setForward(uint32_t chunk, uint32_t to) { writeWord(at(chunk + 8), to); }
  void setBackward(uint32_t chunk, uint32_t to) { writeWord(at(chunk + 12), to); }

  uint64_t listBytes(uint32_t chunk) const {
    uint64_t total = 0;
    for (; chunk; chunk = forward(chunk))
      total += size(chunk);
    return total;
  }

  // Files a free chunk: the next chunk learns its size and that it is free.
  void insert(uint32_t chunk, uint32_t size) {
    uint32_t next = chunk + size;
    // Overwrites the footer the chunk had while in use; release reads this size to step back to
    // the chunk's start.
    writeWord(at(next), size);
    setHead(next, head(next) & ~kPreviousInUse);
    uint32_t *bin = binOf(size);
    setForward(chunk, *bin);
    setBackward(chunk, 0);
    if (*bin)
      setBackward(*bin, chunk);
    *bin = chunk;
  }

  void unlink(uint32_t chunk) {
    // A chunk with none before it heads its bin, and the bin is found by size, so the head must
    // still hold the size it was filed under.
    uint32_t before = backward(chunk);
    uint32_t after = forward(chunk);
    if (before)
      setForward(before, after);
    else
      *binOf(size(chunk)) = after;
    if (after)
      setBackward(after, before);
  }

  // The smallest free chunk that holds `size` bytes, taken out of its bin and
  // split when the rest makes a chunk of its own.
  uint32_t takeFromBins(uint32_t size) {
    uint32_t found = 0;
    if (size < kSmallLimit) {
      // Each small bin holds a single size, so the first non-empty one is already the best fit.
      for (int bin = static_cast<int>(size >> 4); bin < kSmallBinCount && !found; ++bin)
        found = m_state->smallBins[bin];
    }
    for (int bin = size < kSmallLimit ? 0 : largeBinOf(size); bin < kLargeBinCount && !found;
         ++bin) {
      // A large bin is unsorted and mixes sizes, so it is searched to its end; later bins hold
      // only larger chunks.
      for (uint32_t chunk = m_state->largeBins[bin]; chunk; chunk = forward(chunk)) {
        uint32_t chunkSize = this->size(chunk);
        if (chunkSize >= size && (!found || chunkSize < this->size(found)))
          found = chunk;
      }
    }
    if (!found)
      return 0;
    unlink(found);
    uint32_t foundSize = this->size(found);
    // The rest is either 0 or a multiple of 16: taking 48 bytes from a chunk of 64 leaves one of
    // 16.
    if (foundSize - size >= kMinimumChunk) {
      setHead(found, size | kPreviousInUse | kInUse);
      uint32_t remainder = found + size;
      setHead(remainder, (foundSize - size) | kPreviousInUse);
      insert(remainder, foundSize - size);
    } else {
      setHead(found, foundSize | kPreviousInUse | kInUse);
      // The successor must learn that this chunk is no longer free, or its own release would merge
      // it into a live block.
      uint32_t next = found + foundSize;
      setHead(next, head(next) | kPreviousInUse);
    }
    return found;
  }

  ArenaState *m_state;
  unsigned char *m_base;
};

// The owner of a block, read from its footer: the word after its chunk.
HeapAllocator *ownerOf(void *block) {
  auto *bytes = static_cast<unsigned char *>(block);
  uint32_t size = readWord(bytes - 4) & ~kFlagBits;
  uint32_t index = readWord(bytes - 8 + size) ^ kFooterConstant;
  if (index >= kMaximumHeaps)
    return nullptr;
  HeapTable &table = heapTable();
  std::lock_guard<std::mutex> guard(table.mutex);
  return table.heaps[index];
}

} // namespace

// Without a free slot, an arena or a usable size in range, m_state stays null and every allocation
// fails.
HeapAllocator::HeapAllocator(const char *name, uint32_t arenaSize, void *arena, bool quiet,
                             bool failSoftly)
    : m_quiet(quiet), m_failSoftly(failSoftly) {
  std::snprintf(m_name, sizeof m_name, "%s", name ? name : "");
  {
    HeapTable &table = heapTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    m_index = kNoHeap;
    for (int i = 0; i < kMaximumHeaps && m_index == kNoHeap; ++i) {
      if (!table.heaps[i]) {
        table.heaps[i] = this;
        m_index = static_cast<uint32_t>(i);
      }
    }
  }
  m_arenaSupplied = arena != nullptr;
  if (!arena)
    arena = reserveArena(arenaSize);
  m_base = static_cast<unsigned char *>(arena);
  m_size = arenaSize & ~15u;
  if (!m_base)
    return;
  runtimeMagic();
  // The state and the chunks need a 16-aligned start.
  uintptr_t misalignment = reinterpret_cast<uintptr_t>(m_base) & 15;
  uint32_t skip = misalignment ? static_cast<uint32_t>(16 - misalignment) : 0;
  // An address ending in 4 skips 12 bytes; the comparison keeps the subtraction from wrapping in a
  // tiny arena.
  uint32_t usable = m_size > skip ? (m_size - skip) & ~15u : 0;
  uint64_t largest = (uint64_t{1} << 32) - kSmallestArena - pageSize();
  // The smallest accepted size is 560: the fence lies at 536 and the top gets 536 - 504 = 32
  // bytes, room for one chunk of 16.
  if (m_index != kNoHeap && usable > kSmallestArena && usable < largest) {
    m_state = reinterpret_cast<ArenaState *>(m_base + skip);
    Core::create(m_state, usable);
  }
}

HeapAllocator::~HeapAllocator() {
  if (m_state && m_state->magic == runtimeMagic())
    m_state->magic = 0;
  m_state = nullptr;
  if (m_base && !m_arenaSupplied)
    releaseArena(m_base, m_size);
  { LockGuard wait(m_mutex); }
  if (m_index != kNoHeap) {
    HeapTable &table = heapTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    table.heaps[m_index] = nullptr;
  }
}

void HeapAllocator::arena(void **base, uint32_t *size) const {
  *base = m_base;
  *size = m_size;
}

uint32_t HeapAllocator::freeBytes() {
  LockGuard guard(m_mutex);
  return m_state ? Core(m_state).freeBytes() : 0;
}

// Being quiet suppresses the warning alone; a heap that does not fail softly still prints the
// assertion and aborts.
void *HeapAllocator::failed(uint32_t size, int line, const char *function) {
  if (!m_quiet) {
    std::printf("warning : couldn't allocate memory %d bytes (name = %s)\n", static_cast<int>(size),
                m_name);
    std::fflush(stdout);
  }
  if (!m_failSoftly) {
    std::printf("%s:%d: %s: Assertion `%s' failed.\n", "heap_allocator", line, function,
                "block != 0");
    std::fflush(stdout);
    std::abort();
  }
  return nullptr;
}

namespace {

// Stamps an allocated chunk for `request` bytes: its owner in the footer and,
// when the request leaves bytes of the usable area free, the guard.
void stamp(Core &core, uint32_t chunk, uint32_t request, uint32_t owner) {
  uint32_t size = core.size(chunk);
  writeWord(core.at(chunk + size), owner ^ kFooterConstant);
  // For a request of 100, k is 92 % 16 = 12 and the guard fills bytes 100 to 103: three of 0xAF,
  // then 0xFF ^ 3 = 0xFC, which tells checkBlock to test three bytes. For 8, k is 0 and no byte is
  // left to guard.
  uint32_t k = (request - 8u) % 16u;
  if (k == 0)
    return;
  uint32_t usable = size - 8;
  unsigned char *block = core.block(chunk);
  uint32_t guard = 16 - k;
  std::memset(block + usable - guard, 0xAF, guard - 1);
  block[usable - 1] = static_cast<unsigned char>(0xFF ^ (15 - k));
  core.setHead(chunk, core.head(chunk) | kGuarded);
}

} // namespace

void *HeapAllocator::allocate(uint32_t size, int line, const char *function) {
  LockGuard guard(m_mutex);
  if (!m_state || size >= kLargestRequest)
    return failed(size, line, function);
  Core core(m_state);
  uint32_t chunk = core.allocate(chunkSizeFor(size));
  if (!chunk)
    return failed(size, line, function);
  stamp(core, chunk, size, m_index);
  return core.block(chunk);
}

// Needs the heap's lock, since it changes the head. False means a damaged guard, another heap's
// footer or a wrong magic; the callers print a warning and carry on.
bool HeapAllocator::checkBlock(void *block) {
  if (!block || !m_state)
    return true;
  Core core(m_state);
  uint32_t chunk = core.chunkOf(block);
  uint32_t head = core.head(chunk);
  uint32_t size = head & ~kFlagBits;
  auto *bytes = static_cast<unsigned char *>(block);
  if (head & kGuarded) {
    core.setHead(chunk, head & ~kGuarded);
    uint32_t usable = size - 8;
    unsigned char marker = bytes[usable - 1];
    // As k runs from 1 to 15, stamp writes 0xFF down to 0xF1 here, so anything lower was
    // overwritten.
    if (marker <= 0xF0)
      return false;
    uint32_t padding = marker ^ 0xFFu;
    for (uint32_t i = 1; i <= padding; ++i) {
      if (bytes[usable - 1 - i] != 0xAF)
        return false;
    }
  }
  uint32_t owner = readWord(core.at(chunk + size)) ^ kFooterConstant;
  return owner == m_index && m_state->magic == runtimeMagic();
}

// `old` must come from this heap, as its owner is not looked up. A size of 0 does not free the
// block but leaves it a 16-byte chunk.
void *HeapAllocator::reallocate(void *old, uint32_t size) {
  LockGuard guard(m_mutex);
  if (old && !checkBlock(old)) {
    char address[32];
    formatAddress(old, address);
    std::printf("warning : memory buffer overflow detected. (oldaddr = %s, name = %s)\n", address,
                m_name);
    std::fflush(stdout);
  }
  // allocate takes the lock again, which works because it is re-entrant.
  if (!old)
    return allocate(size, 739, "orv_kld_realloc");
  if (!m_state || size >= kLargestRequest)
    return failed(size, 739, "orv_kld_realloc");
  Core core(m_state);
  uint32_t chunk = core.chunkOf(old);
  uint32_t wanted = chunkSizeFor(size);
  bool restamp = false;
  if (core.resizeInPlace(chunk, wanted, restamp)) {
    // If the chunk's size is unchanged, nothing is stamped: checkBlock has cleared the guarded
    // flag, so the old guard bytes, which the caller may now overwrite, are no longer examined.
    if (restamp)
      stamp(core, chunk, size, m_index);
    return old;
  }
  // Taken before the old chunk is released, so on failure the caller still has the old block and
  // its contents.
  uint32_t moved = core.allocate(wanted);
  if (!moved)
    return failed(size, 739, "orv_kld_realloc");
  stamp(core, moved, size, m_index);
  // Copies the old usable area cut to the new size: growing from 100 to 200 bytes copies 104.
  std::memcpy(core.block(moved), old, std::min(core.size(chunk) - 8, size));
  core.release(chunk);
  return core.block(moved);
}

void HeapAllocator::release(void *block) {
  if (!block)
    return;
  HeapAllocator *owner = ownerOf(block);
  if (!owner) {
    std::fprintf(stderr, "heap_allocator: block %p belongs to no heap\n", block);
    std::abort();
  }
  LockGuard guard(owner->m_mutex);
  // Damage is reported, yet the release goes on.
  if (!owner->checkBlock(block)) {
    char address[32];
    formatAddress(block, address);
    std::printf("warning : memory buffer overflow detected. (addr = %s, name = %s)\n", address,
                owner->m_name);
    std::fflush(stdout);
  }
  if (!owner->m_state)
    return;
  Core core(owner->m_state);
  uint32_t chunk = core.chunkOf(block);
  // Filing a chunk that is already free would link it twice, so the process ends here instead.
  if (!core.isAllocatedChunk(chunk)) {
    std::fprintf(stderr, "heap_allocator: block %p is not allocated in %s\n", block, owner->m_name);
    std::abort();
  }
  core.release(chunk);
}

// A fresh block of 100 bytes gives {112, 104, true}, one of 8 gives {16, 8, false}. No lock is
// taken.
BlockLayout blockLayout(const void *block) {
  auto *bytes = static_cast<const unsigned char *>(block);
  uint32_t head = readWord(bytes - 4);
  uint32_t size = head & ~kFlagBits;
  return {size, size - 8, (head & kGuarded) != 0};
}

// Built on first use with the default flags, so exhaustion prints a warning and yields null.
HeapAllocator &globalHeap() {
  static HeapAllocator heap("OrvKldGlobalHeap", 0x80000);
  return heap;
}

} // namespace orv::wmb::core::memory

using orv::wmb::core::memory::globalHeap;
using orv::wmb::core::memory::HeapAllocator;

void *orv_kld_malloc(uint32_t size) { return globalHeap().allocate(size); }

void *orv_kld_realloc(void *old, uint32_t size) { return globalHeap().reallocate(old, size); }

void orv_kld_free(void *block) { HeapAllocator::release(block); }
