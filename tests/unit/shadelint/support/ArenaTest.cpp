#include "support/Arena.h"
#include "support/Allocator.h"
#include "support/FatalError.h"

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
  EXPECT_EQ(*value, 7);

  Arena other(32);
  other.allocate(8);
  other = std::move(target);
  EXPECT_EQ(other.blockSize(), 64u);
  EXPECT_EQ(other.blockCount(), 1u);
  EXPECT_EQ(*value, 7);
}

TEST(Arena, FailuresEndAsOutOfMemory) {
  Arena arena(128);
  testhooks::failAllocationAfter(0);
  EXPECT_EQ(fatalCodeOf([&] { arena.allocate(8); }), FatalOutOfMemory);
  EXPECT_EQ(arena.blockCount(), 0u);
  EXPECT_EQ(arena.totalSize(), 0u);
  EXPECT_EQ(fatalCodeOf([&] { arena.allocate(SIZE_MAX - 3); }), FatalOutOfMemory);
}

} // namespace
