/*
 * Tests a table that hands out integer handles for reference-counted objects, and the weak handles
 * such an object clears when it dies. Registering gives the table one reference, a lookup adds
 * another for the caller, and releasing the handle drops the table's own. Object lifetime is
 * observed through a death counter that each test keeps on its stack and passes to its probes.
 */
#include "objects/IntHandleTable.h"
#include "objects/KldObject.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace orv::wmb::core;

namespace {

// Adds one to the caller's counter on destruction, so the counter has to outlive every probe that
// points to it.
struct Probe : KldObject {
  explicit Probe(int *deaths) : deaths(deaths) {}
  ~Probe() override { ++*deaths; }
  int *deaths;
};

TEST(HandleTableTest, BucketsGrowAndShrinkInStepsOfTen) {
  int deaths = 0;
  IntHandleTable table;
  EXPECT_EQ(table.bucketCount(), 0u);
  std::vector<uint32_t> handles;
  struct Step {
    uint32_t live;
    uint32_t buckets;
  };
  const Step growth[] = {{1, 10}, {10, 10}, {11, 20}, {20, 20}, {21, 30}, {30, 30}};
  for (const Step &step : growth) {
    while (handles.size() < step.live)
      handles.push_back(table.registerObject(new Probe(&deaths)));
    EXPECT_EQ(table.bucketCount(), step.buckets) << step.live;
  }
  // Shrinking waits until more than twenty buckets would be spare: 30 - 10 = 20 keeps 30, and 30 -
  // 9 = 21 drops to 20.
  const Step shrinking[] = {{10, 30}, {9, 20}, {0, 20}};
  for (const Step &step : shrinking) {
    while (handles.size() > step.live) {
      table.releaseHandle(handles.back());
      handles.pop_back();
    }
    EXPECT_EQ(table.bucketCount(), step.buckets) << step.live;
    EXPECT_EQ(table.elementCount(), step.live);
  }
  EXPECT_EQ(deaths, 30);
}

TEST(HandleTableTest, HandlesAreDistinctNonZeroAndFindTheirObjects) {
  int deaths = 0;
  IntHandleTable table;
  std::set<uint32_t> seen;
  std::vector<std::pair<uint32_t, KldObject *>> registered;
  for (int i = 0; i < 50; ++i) {
    auto *object = new Probe(&deaths);
    uint32_t handle = table.registerObject(object);
    EXPECT_NE(handle, 0u);
    EXPECT_TRUE(seen.insert(handle).second);
    // The count of 1 is the table's reference; the test holds only a plain pointer.
    EXPECT_EQ(object->referenceCount(), 1);
    registered.emplace_back(handle, object);
  }
  for (auto [handle, object] : registered) {
    KldObject *found = table.lookupWithReference(handle);
    EXPECT_EQ(found, object);
    EXPECT_EQ(object->referenceCount(), 2);
    dropReference(found);
    table.releaseHandle(handle);
  }
  EXPECT_EQ(deaths, 50);
}

TEST(HandleTableTest, AReleasedHandleIsForgottenButALookedUpObjectLivesOn) {
  int deaths = 0;
  IntHandleTable table;
  uint32_t handle = table.registerObject(new Probe(&deaths));
  {
    // The wrapper takes over the reference from the lookup and drops it at the end of the scope,
    // so the object dies there and not at the release of its handle.
    ObjectReference inCall(table.lookupWithReference(handle));
    ASSERT_TRUE(inCall);
    table.releaseHandle(handle);
    EXPECT_EQ(table.lookupWithReference(handle), nullptr);
    EXPECT_EQ(deaths, 0);
  }
  EXPECT_EQ(deaths, 1);
  // Releasing a handle that is already gone must do nothing, or the object would be destroyed
  // twice.
  table.releaseHandle(handle);
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(table.lookupWithReference(0), nullptr);
}

TEST(HandleTableTest, DestroyingAnObjectClearsItsWeakHandles) {
  int deaths = 0;
  auto *object = new Probe(&deaths);
  // A new object starts without references, so this one is what the later drop takes to zero.
  object->addReference();
  WeakHandle first, second;
  object->attachWeakHandle(first);
  object->attachWeakHandle(second);
  EXPECT_EQ(first.target, object);
  EXPECT_EQ(second.target, object);
  dropReference(object);
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(first.target, nullptr);
  EXPECT_EQ(second.target, nullptr);
}

TEST(HandleTableTest, ClearingForgetsEveryEntry) {
  int deaths = 0;
  IntHandleTable table;
  auto *object = new Probe(&deaths);
  uint32_t handle = table.registerObject(object);
  table.clear();
  EXPECT_EQ(table.bucketCount(), 0u);
  EXPECT_EQ(table.elementCount(), 0u);
  EXPECT_EQ(table.lookupWithReference(handle), nullptr);
  EXPECT_EQ(deaths, 0); // the objects are not released
  // Clearing abandoned the table's reference, so the test has to drop it by hand to destroy the
  // object.
  dropReference(object);
  EXPECT_EQ(deaths, 1);
}

} // namespace
