/*
 * Checks a vector that starts in N inline slots and moves to larger storage when they run out.
 * Plain ints show capacities and order, a live-object counter shows that constructions and
 * destructions balance, and memory-owning elements let a sanitizer see mishandled buffers. The
 * counter is shared by the tests, so the one that checks it sets it to zero first.
 */
#include "support/InlineVector.h"
#include "support/CharBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace shadelint;

namespace {

template <typename T, size_t N> std::vector<T> itemsOf(const InlineVector<T, N> &v) {
  return std::vector<T>(v.begin(), v.end());
}

// Counts live objects so that a lost or doubled destruction shows.
struct Tracked {
  static int live;
  int value;
  Tracked(int value = 0) : value(value) { ++live; }
  Tracked(const Tracked &other) : value(other.value) { ++live; }
  Tracked(Tracked &&other) noexcept : value(other.value) {
    // The moved-from object still counts as live, because its own destructor will run and
    // decrement the counter too. The -1 makes a read from a moved-from element visible.
    other.value = -1;
    ++live;
  }
  Tracked &operator=(const Tracked &) = default;
  Tracked &operator=(Tracked &&) = default;
  ~Tracked() { --live; }
};
int Tracked::live = 0;

TEST(InlineVector, GrowsToTheLargerOfTwiceTheCapacityAndTheRequest) {
  InlineVector<int, 4> v;
  EXPECT_EQ(v.capacity(), 4u);
  for (int i = 0; i < 4; ++i)
    v.pushBack(i);
  EXPECT_TRUE(v.isInline());
  v.pushBack(4);
  EXPECT_FALSE(v.isInline());
  EXPECT_EQ(v.capacity(), 8u);
  // Twice the capacity, 16, beats the request for 9. For 100 the request beats 32, and in the
  // resize further down 9 beats twice 4.
  v.grow(9);
  EXPECT_EQ(v.capacity(), 16u);
  v.grow(100);
  EXPECT_EQ(v.capacity(), 100u);
  v.reserve(50); // already room: no change
  EXPECT_EQ(v.capacity(), 100u);
  EXPECT_EQ(itemsOf(v), (std::vector<int>{0, 1, 2, 3, 4}));

  InlineVector<int, 4> w;
  w.resize(9);
  EXPECT_EQ(w.capacity(), 9u);
  EXPECT_EQ(itemsOf(w), std::vector<int>(9, 0));
}

TEST(InlineVector, ElementsAreBuiltAndDestroyedOnceEach) {
  Tracked::live = 0;
  {
    InlineVector<Tracked, 2> v;
    for (int i = 0; i < 10; ++i)
      v.emplaceBack(i);
    EXPECT_EQ(Tracked::live, 10);
    v.erase(v.begin() + 2, v.begin() + 5);
    EXPECT_EQ(Tracked::live, 7);
    v.popBack();
    v.resize(3);
    EXPECT_EQ(Tracked::live, 3);
    InlineVector<Tracked, 2> copy = v;
    // Three elements exceed the two inline slots. After the move v and moved hold three each and
    // copy holds none, which makes six.
    InlineVector<Tracked, 2> moved = std::move(copy);
    EXPECT_EQ(Tracked::live, 6);
    v.clear();
    EXPECT_EQ(Tracked::live, 3);
  }
  EXPECT_EQ(Tracked::live, 0);
}

// Heap-owning elements: AddressSanitizer reports a leak or a double free if a
// move, copy or growth mishandles them.
TEST(InlineVector, HoldsElementsThatOwnMemory) {
  InlineVector<CharBuffer, 2> v;
  for (int i = 0; i < 5; ++i) {
    CharBuffer text;
    text.appendBytes(std::string(100, char('a' + i)).data(), 100);
    v.pushBack(std::move(text));
  }
  InlineVector<CharBuffer, 2> copy(v);
  InlineVector<CharBuffer, 2> assigned;
  assigned = v;
  InlineVector<CharBuffer, 2> moved(std::move(v));
  EXPECT_TRUE(v.empty());
  EXPECT_TRUE(v.isInline());
  for (auto *vec : {&copy, &assigned, &moved}) {
    ASSERT_EQ(vec->size(), 5u);
    EXPECT_EQ((*vec)[4][99], 'e');
  }
}

TEST(InlineVector, MovingAnInlineVectorMovesItsElements) {
  InlineVector<Tracked, 4> source;
  source.emplaceBack(7);
  source.emplaceBack(8);
  InlineVector<Tracked, 4> target;
  target.emplaceBack(1);
  target = std::move(source);
  EXPECT_TRUE(source.empty());
  ASSERT_EQ(target.size(), 2u);
  EXPECT_EQ(target[0].value, 7);
  EXPECT_EQ(target[1].value, 8);
}

// Values taken from the vector itself must survive the growth that moves it.
TEST(InlineVector, OwnElementsAsArgumentsAcrossGrowth) {
  InlineVector<std::string, 2> v;
  v.pushBack(std::string(40, 'x'));
  v.pushBack("second");
  // The vector is full at two, so the argument refers to storage that this call replaces.
  v.pushBack(v[0]);
  EXPECT_EQ(v[2], std::string(40, 'x'));
  // Three of four slots are used, so nothing grows, but the shift to the right moves the very
  // element the argument refers to.
  v.insert(v.begin(), v[1]);
  EXPECT_EQ(v.capacity(), 4u);
  EXPECT_EQ(v[0], "second");
  v.append(v.begin(), v.end());
  ASSERT_EQ(v.size(), 8u);
  EXPECT_EQ(v[4], "second");
  EXPECT_EQ(v[7], std::string(40, 'x'));
  v.resize(20, v[1]);
  EXPECT_EQ(v[19], std::string(40, 'x'));
}

TEST(InlineVector, InsertAndEraseKeepOrder) {
  InlineVector<int, 3> v;
  for (int i : {1, 2, 4})
    v.pushBack(i);
  // The fourth element outgrows the three inline slots, so the returned pointer must lead into the
  // new storage.
  int *at = v.insert(v.begin() + 2, 3);
  EXPECT_EQ(*at, 3);
  v.insert(v.end(), 5);
  v.insert(v.begin(), 0);
  EXPECT_EQ(itemsOf(v), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  int *next = v.erase(v.begin() + 1);
  EXPECT_EQ(*next, 2);
  EXPECT_EQ(itemsOf(v), (std::vector<int>{0, 2, 3, 4, 5}));
  EXPECT_EQ(v.front(), 0);
  EXPECT_EQ(v.back(), 5);
}

} // namespace
