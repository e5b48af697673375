/*
 * Exercises a growable array, an owning string and a dialog record that searches its products by
 * label. The tests observe memory behaviour from outside, through capacities, buffer addresses and
 * the free byte count of one global heap. Because that heap is shared state, a test that checks
 * for returned memory reads the count first and expects exactly the same figure once its objects
 * have let go. Array tests both grow and shrink through resize, so that call carries the capacity
 * rules, the filling of new elements and the release of dropped ones.
 */
#include "heap/heap_allocator.h"
#include "objects/DialogRecord.h"
#include "objects/DynamicArray.h"
#include "objects/Text.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orv::wmb::core;
using orv::wmb::core::memory::globalHeap;

namespace {

TEST(DynamicArrayTest, CapacityGrowsInStepsOfTenAsFarAsNeeded) {
  struct Case {
    uint32_t count;
    uint32_t capacity;
  };
  // Capacity is the count rounded up to a multiple of ten, and one call may jump several steps: 95
  // goes straight to 100. An empty array has no capacity at all.
  const Case cases[] = {{0, 0}, {1, 10}, {10, 10}, {11, 20}, {20, 20}, {21, 30}, {95, 100}};
  for (const Case &c : cases) {
    DynamicArray<int32_t> array;
    ASSERT_TRUE(array.resize(c.count));
    EXPECT_EQ(array.count(), c.count);
    EXPECT_EQ(array.capacity(), c.capacity) << c.count;
    for (int32_t value : array)
      EXPECT_EQ(value, 0);
  }
}

TEST(DynamicArrayTest, ShrinkingLowersTheCapacityOneStepAtATime) {
  struct Step {
    uint32_t count;
    uint32_t capacity;
  };
  // Capacity after shrinking element by element from 35 (capacity 40).
  DynamicArray<int32_t> array;
  ASSERT_TRUE(array.resize(35));
  EXPECT_EQ(array.capacity(), 40u);
  for (int32_t i = 0; i < 35; ++i)
    array[i] = i;
  // A step is given back only when more than twenty slots would be spare: 40 - 20 = 20 keeps 40,
  // while 40 - 19 = 21 drops to 30. That is why an emptied array still holds 20.
  const Step steps[] = {{20, 40}, {19, 30}, {10, 30}, {9, 20}, {0, 20}};
  for (const Step &step : steps) {
    ASSERT_TRUE(array.resize(step.count));
    EXPECT_EQ(array.capacity(), step.capacity) << step.count;
    for (uint32_t i = 0; i < array.count(); ++i)
      EXPECT_EQ(array[i], static_cast<int32_t>(i));
  }
  // One call gives back one step even for a large drop: 30 to 5 leaves 25 spare, and the capacity
  // becomes 20.
  DynamicArray<int32_t> thirty;
  ASSERT_TRUE(thirty.resize(30));
  ASSERT_TRUE(thirty.resize(5));
  EXPECT_EQ(thirty.capacity(), 20u);
}

TEST(DynamicArrayTest, RecordsAreFilledWithCopiesAndSurviveMoves) {
  ProductRecord fill;
  fill.label.assign("coin");
  fill.type = 1;
  DynamicArray<ProductRecord> products;
  ASSERT_TRUE(products.resize(3, fill));
  // Makes the middle record differ from the fill value, so a move that refilled old elements would
  // show.
  products[1].label.assign("gem");
  ASSERT_TRUE(products.resize(25, fill)); // moves the three into a new buffer
  EXPECT_EQ(products.capacity(), 30u);
  EXPECT_TRUE(products[0].label.equals("coin", 4));
  EXPECT_TRUE(products[1].label.equals("gem", 3));
  EXPECT_TRUE(products[24].label.equals("coin", 4));
  // Different addresses prove that each filled record owns its label bytes.
  EXPECT_NE(products[0].label.data(), products[2].label.data());
  EXPECT_EQ(products[24].type, 1);
}

TEST(DynamicArrayTest, EverythingGoesBackToTheHeap) {
  uint32_t before = globalHeap().freeBytes();
  {
    DynamicArray<ProductRecord> products;
    ProductRecord fill;
    fill.name.assign("A long enough product name");
    ASSERT_TRUE(products.resize(40, fill));
    ASSERT_TRUE(products.resize(3));
    // The three remaining records must still hold memory, otherwise the final comparison would
    // prove nothing.
    EXPECT_LT(globalHeap().freeBytes(), before);
  }
  EXPECT_EQ(globalHeap().freeBytes(), before);
}

TEST(TextTest, EmptyTextsOwnNothingAndCopiesOwnTheirBytes) {
  uint32_t before = globalHeap().freeBytes();
  Text a, b;
  // Empty texts share one address, which is why reading them costs no heap.
  EXPECT_EQ(a.data(), b.data());
  EXPECT_STREQ(a.data(), "");
  EXPECT_EQ(globalHeap().freeBytes(), before);
  ASSERT_TRUE(a.assign("label"));
  Text copy(a);
  EXPECT_NE(copy.data(), a.data());
  EXPECT_TRUE(copy == a);
  EXPECT_STREQ(copy.data(), "label");
  ASSERT_TRUE(copy.append(" two", 4));
  EXPECT_STREQ(copy.data(), "label two");
  EXPECT_FALSE(copy == a);
  EXPECT_FALSE(a.equals("Label", 5));
  // Clearing must free the bytes at once, since both texts are still alive when the heap is read.
  a.clear();
  copy.clear();
  EXPECT_EQ(globalHeap().freeBytes(), before);
}

TEST(DialogRecordTest, ProductsAreFoundByTheirExactLabel) {
  DialogRecord record(nullptr);
  EXPECT_EQ(record.findProductByLabel("item", 4), -1);
  ProductRecord product;
  ASSERT_TRUE(record.products.resize(3, product));
  record.products[0].label.assign("item");
  record.products[1].label.assign("other");
  record.products[2].label.assign("other");
  record.products[2].type = 1;
  struct Case {
    const char *label;
    int32_t index;
  };
  // The first of two equal labels wins, so "other" gives 1 and not 2. Case, a shorter prefix and a
  // longer text all count as mismatches and give -1.
  const Case cases[] = {{"item", 0}, {"other", 1}, {"Item", -1}, {"ite", -1}, {"items", -1}};
  for (const Case &c : cases)
    EXPECT_EQ(record.findProductByLabel(c.label, static_cast<uint32_t>(std::strlen(c.label))),
              c.index)
        << c.label;
  ProductRecord copy = record.copyProductRecord(2);
  EXPECT_TRUE(copy.label.equals("other", 5));
  EXPECT_NE(copy.label.data(), record.products[2].label.data());
  EXPECT_EQ(copy.type, 1);
  EXPECT_TRUE(record.isProductIndex(2));
  EXPECT_FALSE(record.isProductIndex(3));
  EXPECT_FALSE(record.isProductIndex(-1));
}

} // namespace
