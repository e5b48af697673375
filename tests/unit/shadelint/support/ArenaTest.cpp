/*
 * Checks an arena that hands out aligned pieces from chained blocks and frees them all together.
 * The tests follow its counters as blocks fill, as a big request gets its own block, and as blocks
 * are released or moved to another arena. Past a size threshold the arena switches from heap
 * blocks to large platform blocks, and the last tests check their sizes, their accounting and
 * their failures. Failures are provoked through the allocator's test hook and its process-wide
 * ceiling.
 */
#include "support/Arena.h"
#include "support/Allocator.h"
#include "support/AllocatorCeiling.h"
#include "support/FatalError.h"

#include "platform/Memory.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

using namespace shadelint;

namespace {

using shadelint::testutil::fatalCodeOf;

TEST(Arena, StartsWithoutBlocks) {
  Arena arena(128);
  EXPECT_EQ(arena.blockSize(), 128u);
  EXPECT_EQ(arena.totalSize(), 0u);
  EXPECT_EQ(arena.blockCount(), 0u);
  EXPECT_EQ(arena.bytesLeft(), 0u);
}

TEST(Arena, RoundsRequestsToTheAlignment) {
  Arena arena(128);
  char *first = static_cast<char *>(arena.allocate(1));
  // One byte over the alignment rounds up to two units, which is the distance checked between
  // second and third.
  char *second = static_cast<char *>(arena.allocate(Arena::kAlignment + 1));
  char *third = static_cast<char *>(arena.allocate(0));
  EXPECT_EQ(second - first, ptrdiff_t(Arena::kAlignment));
  EXPECT_EQ(third - second, ptrdiff_t(2 * Arena::kAlignment));
  for (char *p : {first, second, third})
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % Arena::kAlignment, 0u);
  EXPECT_EQ(arena.blockCount(), 1u);
}

TEST(Arena, ChainsANewBlockWhenTheNewestIsFull) {
  Arena arena(128);
  // The header is taken out of the block size, so a 128-byte block offers less than 128 bytes to
  // callers.
  const size_t room = 128 - Arena::kHeaderSize;
  std::vector<char *> pieces;
  for (size_t used = 0; used + 16 <= room; used += 16)
    pieces.push_back(static_cast<char *>(arena.allocate(16)));
  EXPECT_EQ(arena.blockCount(), 1u);
  EXPECT_EQ(arena.bytesLeft(), room % 16);

  pieces.push_back(static_cast<char *>(arena.allocate(16)));
  EXPECT_EQ(arena.blockCount(), 2u);
  EXPECT_EQ(arena.totalSize(), 256u);
  // Pieces do not overlap: write each fully, then check every one.
  for (size_t i = 0; i < pieces.size(); ++i)
    std::memset(pieces[i], int(i), 16);
  for (size_t i = 0; i < pieces.size(); ++i)
    for (size_t j = 0; j < 16; ++j)
      ASSERT_EQ(pieces[i][j], char(i)) << i;
}

TEST(Arena, ABigRequestGetsABlockOfItsOwnSize) {
  Arena arena(128);
  arena.allocate(8);
  char *big = static_cast<char *>(arena.allocate(197));
  const size_t bigBlock = 200 + Arena::kHeaderSize;
  // The request for 197 bytes rounds up to 200, and the header comes on top. The block is made to
  // fit, so no bytes are left in it.
  EXPECT_EQ(arena.totalSize(), 128 + bigBlock);
  EXPECT_EQ(arena.bytesLeft(), 0u);
  std::memset(big, 'b', 197);
  // The big block is the newest, and it is full: the next request starts
  // another ordinary block.
  arena.allocate(8);
  EXPECT_EQ(arena.blockCount(), 3u);
  EXPECT_EQ(arena.totalSize(), 128 + bigBlock + 128);
}

TEST(Arena, ReleaseAllEmptiesAndTheArenaCanBeReused) {
  Arena arena(64);
  // Twenty pieces of 24 bytes make 480, far more than a 64-byte block can hold, so several blocks
  // must be chained.
  for (int i = 0; i < 20; ++i)
    arena.allocate(24);
  EXPECT_GT(arena.blockCount(), 1u);
  arena.releaseAll();
  EXPECT_EQ(arena.blockCount(), 0u);
  EXPECT_EQ(arena.totalSize(), 0u);
  struct Pair {
    int *pointer;
    int64_t value;
  };
  Pair *pair = arena.create<Pair>(Pair{nullptr, 42});
  EXPECT_EQ(pair->value, 42);
  EXPECT_EQ(arena.totalSize(), 64u);
}

TEST(Arena, MovingHandsOverTheBlocks) {
  Arena source(64);
  int *value = source.create<int>(7);
  Arena target(std::move(source));
  EXPECT_EQ(source.blockCount(), 0u);
  EXPECT_EQ(target.totalSize(), 64u);
  // The value is still readable through the old pointer because the block changed owner and was
  // not copied.
  EXPECT_EQ(*value, 7);

  Arena other(32);
  other.allocate(8);
  other = std::move(target);
  // Assignment takes over the source's block size too, and the target's own earlier block is gone
  // from the count.
  EXPECT_EQ(other.blockSize(), 64u);
  EXPECT_EQ(other.blockCount(), 1u);
  EXPECT_EQ(*value, 7);
}

TEST(Arena, FailuresEndAsOutOfMemory) {
  Arena arena(128);
  // With 0, the very next allocation fails. The counters must then show no trace of the block that
  // was never obtained.
  testhooks::failAllocationAfter(0);
  EXPECT_EQ(fatalCodeOf([&] { arena.allocate(8); }), FatalOutOfMemory);
  EXPECT_EQ(arena.blockCount(), 0u);
  EXPECT_EQ(arena.totalSize(), 0u);
  // The hook has already fired, so this failure comes from the size alone: rounding it up or
  // adding the header would wrap around to a small number.
  EXPECT_EQ(fatalCodeOf([&] { arena.allocate(SIZE_MAX - 3); }), FatalOutOfMemory);
}

// Fills the arena with 64 KiB blocks until it holds the large threshold.
void growToThreshold(Arena &arena) {
  // Each request fills one block exactly, so the total grows by whole blocks. The callers expect
  // it to land exactly on the threshold, which therefore has to be a multiple of the block size.
  while (arena.totalSize() < Arena::kLargeThreshold)
    arena.allocate(arena.blockSize() - Arena::kHeaderSize);
}

TEST(Arena, GrownLargeItTakesLargeBlocks) {
  Arena arena(65536);
  growToThreshold(arena);
  const size_t heapBlocks = arena.blockCount();
  EXPECT_EQ(arena.largeBlockCount(), 0u);

  char *first = static_cast<char *>(arena.allocate(24));
  EXPECT_EQ(arena.largeBlockCount(), 1u);
  EXPECT_EQ(arena.totalSize(), Arena::kLargeThreshold + platform::kLargeBlockSize);
  EXPECT_EQ(arena.bytesLeft(), platform::kLargeBlockSize - Arena::kHeaderSize - 24);
#ifndef _WIN32
  // The first piece lies right behind the header, so stepping back by the header size gives the
  // start of the block.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first - Arena::kHeaderSize) % platform::kLargeBlockSize,
            0u);
#endif
  // A request bigger than a large block gets a block of whole large blocks.
  const size_t big = platform::kLargeBlockSize + 1;
  char *huge = static_cast<char *>(arena.allocate(big));
  EXPECT_EQ(arena.largeBlockCount(), 2u);
  EXPECT_EQ(arena.totalSize(), Arena::kLargeThreshold + 3 * platform::kLargeBlockSize);
  // The memory is usable to its last byte.
  std::memset(huge, 'h', big);
  std::memset(first, 'f', 24);
  EXPECT_EQ(first[23], 'f');
  EXPECT_EQ(arena.blockCount(), heapBlocks + 2);

  arena.releaseAll();
  EXPECT_EQ(arena.blockCount(), 0u);
  EXPECT_EQ(arena.totalSize(), 0u);
  // Empty again, it starts over with heap blocks.
  arena.allocate(8);
  EXPECT_EQ(arena.largeBlockCount(), 0u);
  EXPECT_EQ(arena.totalSize(), 65536u);
}

TEST(Arena, LargeBlocksCountAgainstTheCeilingAndFailAsOutOfMemory) {
  const uint64_t savedCeiling = allocationCeiling();
  Arena arena(65536);
  growToThreshold(arena);
  // Taken after the growth, so that the difference below is the first large block alone.
  const uint64_t live = liveAllocatedBytes();
  arena.allocate(8);
  EXPECT_EQ(liveAllocatedBytes(), live + platform::kLargeBlockSize);
  // With its header this request no longer fits one large block, so it takes two.
  arena.allocate(platform::kLargeBlockSize);

  // The hook fails the next large block like any allocation.
  testhooks::failAllocationAfter(0);
  EXPECT_EQ(fatalCodeOf([&] { arena.allocate(platform::kLargeBlockSize); }), FatalOutOfMemory);
  // So does a large block past the ceiling.
  setAllocationCeiling(liveAllocatedBytes() + platform::kLargeBlockSize);
  EXPECT_EQ(fatalCodeOf([&] { arena.allocate(platform::kLargeBlockSize); }), FatalOutOfMemory);
  // The ceiling applies to the whole process, so it is put back before anything else allocates.
  setAllocationCeiling(savedCeiling);
  // Neither failed request may leave a block behind: the count stays at the two that succeeded.
  EXPECT_EQ(arena.largeBlockCount(), 2u);

  const uint64_t held = liveAllocatedBytes();
  arena.releaseAll();
  EXPECT_LE(liveAllocatedBytes() + Arena::kLargeThreshold + 2 * platform::kLargeBlockSize, held);
}

} // namespace
