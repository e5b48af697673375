/*
 * Checks the aligned allocation functions by what a caller can observe: address alignment,
 * contents kept across a resize, zero fill, and null when a size overflows. Blocks go back through
 * the family that made them: releaseAligned16 for allocateAligned16, free_alloc_internal for the
 * malloc, realloc and calloc forms, and the labelled operator delete for the labelled operator
 * new.
 */
#include "runtime/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace mirel;

namespace {

bool alignedTo(const void *pointer, size_t alignment) {
  return reinterpret_cast<uintptr_t>(pointer) % alignment == 0;
}

TEST(MemoryManagerTest, GeneralBlocksAreSixteenByteAligned) {
  // Size 0 must still give a real, aligned block. The memset writes the full requested size, so a
  // block that is too short can show up as heap damage.
  for (size_t size : {0, 1, 3, 16, 17, 1000, 65536}) {
    void *block = allocateAligned16(size);
    ASSERT_NE(block, nullptr) << size;
    EXPECT_TRUE(alignedTo(block, 16)) << size;
    std::memset(block, 0xAB, size);
    releaseAligned16(block);
  }
  releaseAligned16(nullptr);
}

TEST(MemoryManagerTest, LabelledFunctionsHonourAlignmentAndKeepContents) {
  for (size_t alignment : {2, 16, 64, 256}) {
    char *block = static_cast<char *>(
        malloc_internal(10, alignment, MemLabelId{kMemTempAllocId}, 0, __FILE__, __LINE__));
    ASSERT_TRUE(alignedTo(block, alignment));
    std::memcpy(block, "0123456789", 10);
    // The label differs from the one used to allocate, so a resize must not depend on matching
    // labels.
    block = static_cast<char *>(
        realloc_internal(block, 5000, alignment, kMemDefault, 0, __FILE__, __LINE__));
    ASSERT_TRUE(alignedTo(block, alignment));
    EXPECT_EQ(std::memcmp(block, "0123456789", 10), 0);
    block = static_cast<char *>(realloc_internal(block, 4, alignment, kMemDefault, 0, "", 0));
    EXPECT_EQ(std::memcmp(block, "0123", 4), 0);
    free_alloc_internal(block, kMemDefault);
  }
}

TEST(MemoryManagerTest, ZeroedAllocationAndOverflow) {
  unsigned char *block =
      static_cast<unsigned char *>(calloc_internal(7, 9, 16, kMemDefault, 0, __FILE__, __LINE__));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 63; ++i)
    EXPECT_EQ(block[i], 0);
  free_alloc_internal(block, kMemDefault);
  // The product, about twice SIZE_MAX, does not fit in size_t; it must give null, not a small
  // wrapped block.
  EXPECT_EQ(calloc_internal(SIZE_MAX / 2, 4, 16, kMemDefault, 0, "", 0), nullptr);
}

TEST(MemoryManagerTest, LabelsChangeNothingButTheirNames) {
  EXPECT_STREQ(memLabelName(kMemDefaultId), "Default");
  EXPECT_STREQ(memLabelName(kMemTempAllocId), "TempAlloc");
  void *block = operator new (40, MemLabelId{42}, false, 32, __FILE__, __LINE__);
  EXPECT_TRUE(alignedTo(block, 32));
  operator delete (block, MemLabelId{42}, false, 32, __FILE__, __LINE__);
}

} // namespace
