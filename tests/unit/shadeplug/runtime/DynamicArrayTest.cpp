/*
 * Checks the storage rules of dynamic_array: how far capacity grows, what happens to a buffer lent
 * by the caller, and how an impossible capacity is reported. An array either owns its buffer or
 * borrows one through assign_external, and growing past the borrowed capacity moves it to a buffer
 * of its own. The log text is captured where silence or a message is part of the result.
 */
#include "LogCapture.h"

#include "runtime/dynamic_array.h"

#include <gtest/gtest.h>

using namespace mirel;
using shadeplugtest::standardOutputOf;

namespace {

TEST(DynamicArrayTest, GrowthWithAndWithoutDoubling) {
  dynamic_array<uint16_t> array;
  EXPECT_TRUE(array.owns_data());
  EXPECT_EQ(array.capacity(), 0u);
  EXPECT_EQ(array.data(), nullptr);
  array.resize_uninitialized(5);
  EXPECT_EQ(array.capacity(), 5u);
  for (uint16_t i = 0; i < 5; ++i)
    array[i] = uint16_t(100 + i);
  // The flag asks for at least double the capacity, so 5 grows to 10 for a size of 6. Below, 11 is
  // more than double and is taken exactly, and without the flag 6 stays 6.
  array.resize_uninitialized(6, true);
  EXPECT_EQ(array.capacity(), 10u);
  EXPECT_EQ(array.size(), 6u);
  for (uint16_t i = 0; i < 5; ++i)
    EXPECT_EQ(array[i], 100 + i);
  uint16_t *data = array.data();
  // Shrinking changes only the size; the buffer and its capacity stay.
  array.resize_uninitialized(2);
  EXPECT_EQ(array.size(), 2u);
  EXPECT_EQ(array.capacity(), 10u);
  EXPECT_EQ(array.data(), data);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % alignof(uint16_t), 0u);

  dynamic_array<uint16_t> beyondDouble;
  beyondDouble.resize_uninitialized(5);
  beyondDouble.resize_uninitialized(11, true);
  EXPECT_EQ(beyondDouble.capacity(), 11u);
  dynamic_array<uint16_t> exact;
  exact.resize_uninitialized(5);
  exact.resize_uninitialized(6);
  EXPECT_EQ(exact.capacity(), 6u);
}

TEST(DynamicArrayTest, GrowingABorrowedBufferCopiesAndPoisonsIt) {
  uint16_t lent[4] = {1, 2, 3, 4};
  {
    dynamic_array<uint16_t> array;
    array.assign_external(lent, lent + 4);
    EXPECT_FALSE(array.owns_data());
    EXPECT_EQ(array.capacity(), 4u);
    array.resize_uninitialized(3);
    // Size 5 exceeds the borrowed capacity of 4, so the array moves to its own buffer. Only the
    // three live elements are carried over, and the two new ones have no defined value to check.
    array.resize_uninitialized(5);
    EXPECT_TRUE(array.owns_data());
    EXPECT_EQ(array.capacity(), 5u);
    EXPECT_NE(array.data(), lent);
    EXPECT_EQ(array[0], 1);
    EXPECT_EQ(array[1], 2);
    EXPECT_EQ(array[2], 3);
  }
  // The poison covers the whole borrowed capacity, including the fourth unit, which was already
  // outside the size.
  for (uint16_t unit : lent)
    EXPECT_EQ(unit, 0xCDCD);
}

TEST(DynamicArrayTest, DestroyingABorrowingArrayReleasesNothing) {
  uint16_t lent[2] = {7, 8};
  std::string out = standardOutputOf([&] {
    dynamic_array<uint16_t> array;
    array.assign_external(lent, lent + 2);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(lent[0], 7);
}

#if SIZE_MAX > UINT32_MAX
TEST(DynamicArrayTest, CapacityOverflowIsReported) {
  dynamic_array<uint16_t> array;
  // 2^63 elements of two bytes make 2^64 bytes, one more than a 64-bit size can hold. The shift
  // itself needs a 64-bit size_t, hence the guard.
  std::string out = standardOutputOf([&] { array.reserve(size_t(1) << 63); });
  EXPECT_EQ(out.rfind("Dynamic array capacity overflow: 0x8000000000000000\n", 0), 0u);
  EXPECT_EQ(array.capacity(), 0u);
}
#endif

} // namespace
