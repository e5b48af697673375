/*
 * Tests a heap allocator that marks the unused bytes behind a request and checks them when the
 * block is freed or resized. Some tests use the process-wide heap through orv_kld_malloc,
 * orv_kld_free and orv_kld_realloc; others build a PrivateHeap to get exact byte counts. Warnings
 * go to standard output, so capture() compares them word for word. The global heap is shared by
 * the tests, so blocks taken from it are given back.
 */
#include "heap/heap_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using orv::wmb::core::memory::blockLayout;
using orv::wmb::core::memory::globalHeap;
using orv::wmb::core::memory::HeapAllocator;

namespace {

// A heap over an arena of our own, so that each test starts from a fresh one.
struct PrivateHeap {
  // The 16 extra bytes leave room to move the start up to a 16-byte boundary, at most 15 bytes,
  // and still have the full size behind it.
  explicit PrivateHeap(uint32_t size, bool quiet = false)
      : memory(size + 16), heap("TestHeap", size, alignedStart(), quiet) {}
  void *alignedStart() {
    auto address = reinterpret_cast<uintptr_t>(memory.data());
    // An address that ends in 8 moves by 8. The outer remainder turns 16 into 0 for an address
    // that is already aligned.
    return memory.data() + ((16 - address % 16) % 16);
  }
  // Must stay declared before the heap: members are built in this order, and the heap's
  // constructor needs the address of this buffer. It is also destroyed last.
  std::vector<unsigned char> memory;
  HeapAllocator heap;
};

std::string capture(const std::function<void()> &body) {
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();
}

// Has to match the address in the warnings exactly: upper-case hex, padded with zeros to two
// digits per byte, so 16 digits for an 8-byte pointer.
std::string addressText(const void *block) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", static_cast<int>(sizeof(void *) * 2),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(block)));
  return text;
}

TEST(HeapAllocatorTest, GuardsTheBytesAfterEachRequest) {
  struct Case {
    uint32_t request;
    uint32_t usable;
    bool guarded;
  };
  // Usable sizes run 8, 24, 40 and so on in steps of 16, and a request gets the smallest that
  // holds it. One that fills its block exactly, such as 24, has no spare byte and so no guard.
  const Case cases[] = {{0, 8, true},      {6, 8, true},        {7, 8, true},
                        {8, 8, false},     {9, 24, true},       {23, 24, true},
                        {24, 24, false},   {25, 40, true},      {100, 104, true},
                        {232, 232, false}, {1000, 1000, false}, {1001, 1016, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    auto *block = static_cast<unsigned char *>(orv_kld_malloc(c.request));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    auto layout = blockLayout(block);
    EXPECT_EQ(layout.usableSize, c.usable);
    EXPECT_EQ(layout.guarded, c.guarded);
    if (c.guarded) {
      // The last byte is the marker and the rest of the spare bytes are padding. For 100 bytes in
      // 104 that is 3 padding bytes and the marker 0xFF ^ 3 = 0xFC; for 7 in 8 there is the marker
      // alone, 0xFF.
      uint32_t padding = c.usable - c.request - 1;
      for (uint32_t i = 0; i < padding; ++i)
        EXPECT_EQ(block[c.request + i], 0xAF) << "guard byte " << i;
      EXPECT_EQ(block[c.usable - 1], 0xFF ^ padding);
    }
    EXPECT_EQ(capture([&] { orv_kld_free(block); }), "");
  }
}

TEST(HeapAllocatorTest, NineBytesGetFourteenGuardBytesAndTheMarker) {
  auto *block = static_cast<unsigned char *>(orv_kld_malloc(9));
  ASSERT_NE(block, nullptr);
  for (int i = 9; i < 23; ++i)
    EXPECT_EQ(block[i], 0xAF);
  // 24 usable bytes less 9 and the marker leave 14, and 0xFF ^ 14 is 0xF1.
  EXPECT_EQ(block[23], 0xF1);
  orv_kld_free(block);
}

TEST(HeapAllocatorTest, AnOverrunIsReportedAndTheBlockStillFreed) {
  uint32_t before = globalHeap().freeBytes();
  for (int overrun : {0, 13, 14}) { // the first guard byte, the last, the marker
    SCOPED_TRACE(overrun);
    auto *block = static_cast<unsigned char *>(orv_kld_malloc(9));
    ASSERT_NE(block, nullptr);
    block[9 + overrun] = 0x00;
    EXPECT_EQ(capture([&] { orv_kld_free(block); }),
              "warning : memory buffer overflow detected. (addr = " + addressText(block) +
                  ", name = OrvKldGlobalHeap)\n");
    // The damage is reported but does not keep the block from going back: the count is the same as
    // before the allocation.
    EXPECT_EQ(globalHeap().freeBytes(), before);
  }
}

TEST(HeapAllocatorTest, AFreshHeapHasAllButItsStateAndFenceFree) {
  EXPECT_LT(globalHeap().freeBytes(), 0x80000u);
  EXPECT_GT(globalHeap().freeBytes(), 0x80000u - 1024);
  PrivateHeap fresh(0x10000);
  // The heap keeps 528 bytes for itself. Later tests find the same figure for arenas of 0x1000 and
  // 0x4000 bytes, so it does not grow with the arena.
  EXPECT_EQ(fresh.heap.freeBytes(), 0x10000u - 528);
  void *base;
  uint32_t size;
  fresh.heap.arena(&base, &size);
  EXPECT_EQ(size, 0x10000u);
  EXPECT_STREQ(fresh.heap.name(), "TestHeap");
  EXPECT_EQ(fresh.heap.reserved(), 0);
}

TEST(HeapAllocatorTest, FreedNeighboursCoalesceAndAreReused) {
  PrivateHeap fresh(0x2000);
  uint32_t initial = fresh.heap.freeBytes();
  void *a = fresh.heap.allocate(100);
  void *b = fresh.heap.allocate(300);
  void *c = fresh.heap.allocate(100);
  void *d = fresh.heap.allocate(16); // keeps c away from the top
  ASSERT_TRUE(a && b && c && d);
  HeapAllocator::release(b);
  EXPECT_EQ(fresh.heap.allocate(300), b); // a freed chunk of the right size comes back
  HeapAllocator::release(b);
  // b is already free, so a has to merge with the chunk after it and c with the one before it.
  HeapAllocator::release(a);
  HeapAllocator::release(c);
  // a, b and c have become one chunk that holds a request of their whole size.
  void *joined = fresh.heap.allocate(100 + 300 + 100 + 16 + 16);
  // The 532 bytes are more than any of the three blocks had alone, so they fit at a just because
  // the chunks were merged.
  EXPECT_EQ(joined, a);
  HeapAllocator::release(joined);
  HeapAllocator::release(d);
  EXPECT_EQ(fresh.heap.freeBytes(), initial);
  // Everything merged back into the top: the largest block fits again.
  void *all = fresh.heap.allocate(initial - 32);
  EXPECT_NE(all, nullptr);
  HeapAllocator::release(all);
}

TEST(HeapAllocatorTest, BlocksReturnToTheHeapTheirFooterNames) {
  PrivateHeap one(0x1000), two(0x1000);
  uint32_t globalBefore = globalHeap().freeBytes();
  uint32_t oneBefore = one.heap.freeBytes();
  void *block = one.heap.allocate(40);
  EXPECT_LT(one.heap.freeBytes(), oneBefore);
  // The call names no heap. The block goes back to the one it came from, and neither the second
  // heap nor the global one changes.
  orv_kld_free(block);
  EXPECT_EQ(one.heap.freeBytes(), oneBefore);
  EXPECT_EQ(two.heap.freeBytes(), 0x1000u - 528);
  EXPECT_EQ(globalHeap().freeBytes(), globalBefore);
  orv_kld_free(nullptr);
}

TEST(HeapAllocatorTest, ExhaustionWarnsWithTheSizeAndTheName) {
  PrivateHeap small(0x1000);
  void *block = nullptr;
  EXPECT_EQ(capture([&] { block = small.heap.allocate(0x1000); }),
            "warning : couldn't allocate memory 4096 bytes (name = TestHeap)\n");
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(capture([&] { block = orv_kld_malloc(0x80000); }),
            "warning : couldn't allocate memory 524288 bytes (name = OrvKldGlobalHeap)\n");
  EXPECT_EQ(block, nullptr);
  // The size is printed as a signed number: 0xFFFFFFC0 is 64 short of 2^32 and appears as -64. A
  // size this near the limit must fail and not wrap round to a small one.
  EXPECT_EQ(capture([&] { block = orv_kld_realloc(nullptr, 0xFFFFFFC0u); }),
            "warning : couldn't allocate memory -64 bytes (name = OrvKldGlobalHeap)\n");
  EXPECT_EQ(block, nullptr);
  PrivateHeap quiet(0x1000, true);
  EXPECT_EQ(capture([&] { block = quiet.heap.allocate(0x2000); }), "");
}

TEST(HeapAllocatorTest, ArenasTooSmallForTheStateServeNothing) {
  // 552 bytes are still too few, while 560 hold the heap's state and one block of 8. Releasing the
  // null from a failed allocation has to be harmless.
  for (uint32_t size : {0u, 552u, 560u}) {
    SCOPED_TRACE(size);
    PrivateHeap tiny(size, true);
    EXPECT_EQ(tiny.heap.hasArenaState(), size > 552);
    void *block = tiny.heap.allocate(8);
    EXPECT_EQ(block != nullptr, size > 552);
    HeapAllocator::release(block);
  }
}

TEST(HeapAllocatorTest, ReallocationKeepsShrinksGrowsAndMoves) {
  PrivateHeap fresh(0x4000);
  HeapAllocator &heap = fresh.heap;
  // Null: a plain allocation.
  auto *block = static_cast<unsigned char *>(heap.reallocate(nullptr, 100));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 100; ++i)
    block[i] = static_cast<unsigned char>(i);
  // Shrinking splits in place with a new guard.
  EXPECT_EQ(heap.reallocate(block, 20), block);
  EXPECT_EQ(blockLayout(block).usableSize, 24u);
  // 20 bytes in a block of 24 leave 3 guard bytes and the marker 0xFF ^ 3 = 0xFC.
  EXPECT_EQ(block[20], 0xAF);
  EXPECT_EQ(block[23], 0xFC);
  // A little less stays whole and loses its guard.
  EXPECT_EQ(heap.reallocate(block, 17), block);
  EXPECT_FALSE(blockLayout(block).guarded);
  // The last block grows into the top in place.
  EXPECT_EQ(heap.reallocate(block, 500), block);
  EXPECT_EQ(blockLayout(block).usableSize, 504u);
  EXPECT_TRUE(blockLayout(block).guarded);
  // A block with a neighbour moves, with its contents.
  void *neighbour = heap.allocate(8);
  auto *moved = static_cast<unsigned char *>(heap.reallocate(block, 1000));
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, block);
  // The block was last cut to 17 bytes, so just those are sure to survive growing and moving.
  for (int i = 0; i < 17; ++i)
    EXPECT_EQ(moved[i], i);
  HeapAllocator::release(moved);
  HeapAllocator::release(neighbour);
  EXPECT_EQ(heap.freeBytes(), 0x4000u - 528);
}

TEST(HeapAllocatorTest, ReallocatingAnOverrunBlockWarnsAndGoesOn) {
  auto *block = static_cast<unsigned char *>(orv_kld_malloc(9));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "abcdefghi", 9);
  // Overwrites the second guard byte and leaves the nine bytes of content alone, which must still
  // reach the new block. Freeing that block is silent, so the damage does not move with it.
  block[10] = 0;
  unsigned char *grown = nullptr;
  EXPECT_EQ(capture([&] { grown = static_cast<unsigned char *>(orv_kld_realloc(block, 2000)); }),
            "warning : memory buffer overflow detected. (oldaddr = " + addressText(block) +
                ", name = OrvKldGlobalHeap)\n");
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, "abcdefghi", 9), 0);
  EXPECT_EQ(capture([&] { orv_kld_free(grown); }), "");
}

TEST(HeapAllocatorDeathTest, AHeapThatDoesNotFailSoftlyStops) {
  std::vector<unsigned char> memory(0x1000 + 16);
  auto address = reinterpret_cast<uintptr_t>(memory.data());
  void *arena = memory.data() + ((16 - address % 16) % 16);
  // The statement runs in a child process, so the stop does not end the test program. The last
  // constructor argument is what differs: the private heaps leave it at its default and return
  // null when they run out. The empty pattern accepts any output.
  EXPECT_DEATH(
      {
        HeapAllocator strict("Strict", 0x1000, arena, false, false);
        strict.allocate(0x2000);
      },
      "");
}

} // namespace
