#include "support/Allocator.h"
#include "support/AllocatorCeiling.h"
#include "support/FatalError.h"
#include "support/RefCount.h"
#include "support/ThreadSlots.h"
#include "support/TimeStamp.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include <thread>

using namespace shadelint;

namespace {

using shadelint::testutil::fatalCodeOf;

TEST(Allocator, AllocatesAndReleases) {
  void *a = allocate(16);
  void *b = allocate(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  release(a);
  release(b);
  releaseIfNotNull(nullptr);
}

TEST(Allocator, TestHookFailsTheChosenAllocationAsOutOfMemory) {
  testhooks::failAllocationAfter(2);
  void *first = allocate(8);
  void *second = allocate(8);
  EXPECT_EQ(fatalCodeOf([] { allocate(8); }), FatalOutOfMemory);
  // The hook fires once and then stays off.
  void *after = allocate(8);
  release(first);
  release(second);
  release(after);
}

// Restores the process-wide ceiling when a test ends.
struct CeilingGuard {
  uint64_t saved = allocationCeiling();
  ~CeilingGuard() { setAllocationCeiling(saved); }
};

TEST(Allocator, TheCeilingCountsLiveBytes) {
  CeilingGuard guard;
  const uint64_t before = liveAllocatedBytes();
  void *block = allocate(1 << 20);
  EXPECT_GE(liveAllocatedBytes(), before + (1 << 20));
  setAllocationCeiling(liveAllocatedBytes() + (1 << 20) + 4096);

  // A second megabyte fits, a third does not, until one is released.
  void *second = allocate(1 << 20);
  EXPECT_EQ(fatalCodeOf([] { allocate(1 << 20); }), FatalOutOfMemory);
  EXPECT_EQ(tryAllocate(1 << 20), nullptr);
  release(block);
  void *third = allocate(1 << 20);
  release(second);
  release(third);
  EXPECT_EQ(liveAllocatedBytes(), before);

  // A request larger than the ceiling itself never wraps around.
  setAllocationCeiling(1 << 20);
  EXPECT_EQ(tryAllocate(SIZE_MAX), nullptr);
  EXPECT_EQ(allocationCeiling(), uint64_t(1) << 20);
}

// Global delete often comes without a size and may come after the allocator
// has gone, for a block taken before it came: each gives back exactly what it
// took.
TEST(Allocator, ABlockGivesBackWhatItTook) {
  using namespace allocator_detail;
  const uint64_t before = liveAllocatedBytes();
  void *counted = allocate(100);
  const uint64_t withCounted = liveAllocatedBytes();
  EXPECT_GE(withCounted, before + 100);

  // The C heap's block before the allocator is counted as nothing.
  void *uncounted = allocateUncounted(100);
  ASSERT_NE(uncounted, nullptr);
  EXPECT_EQ(liveAllocatedBytes(), withCounted);
  releaseBlock(uncounted);
  EXPECT_EQ(liveAllocatedBytes(), withCounted);

  // Freed on a thread with no allocator installed.
  std::thread([counted] { releaseBlock(counted); }).join();
  EXPECT_EQ(liveAllocatedBytes(), before);
}

// Moving the ceiling leaves the live bytes alone, even below them.
TEST(Allocator, TheCeilingMovesWithoutLosingCount) {
  CeilingGuard guard;
  const uint64_t before = liveAllocatedBytes();
  void *block = allocate(1 << 16);
  const uint64_t live = liveAllocatedBytes();
  setAllocationCeiling(live / 2);
  EXPECT_EQ(liveAllocatedBytes(), live);
  EXPECT_EQ(fatalCodeOf([] { allocate(1); }), FatalOutOfMemory);
  // A ceiling past any address space still refuses what cannot be asked.
  setAllocationCeiling(UINT64_MAX);
  EXPECT_EQ(liveAllocatedBytes(), live);
  EXPECT_EQ(allocationCeiling(), UINT64_MAX);
  EXPECT_EQ(tryAllocate(SIZE_MAX), nullptr);
  release(block);
  EXPECT_EQ(liveAllocatedBytes(), before);
}

TEST(Allocator, MissingContextIsAnInternalError) {
  int code = -1;
  std::thread([&] { code = fatalCodeOf([] { allocate(8); }); }).join();
  EXPECT_EQ(code, FatalInternal);
}

TEST(InternalError, CarriesItsCode) {
  EXPECT_EQ(fatalCodeOf([] { internalError(FatalInternal); }), 1);
  EXPECT_EQ(fatalCodeOf([] { internalError(FatalOutOfMemory); }), 2);
}

TEST(ThreadSlots, LanguageIsPerThreadAndNamed) {
  Language saved = currentLanguage();
  setCurrentLanguage(LanguageJapanese);
  int seenByOther = -1;
  std::thread([&] { seenByOther = currentLanguage(); }).join();
  EXPECT_EQ(currentLanguage(), LanguageJapanese);
  EXPECT_EQ(seenByOther, LanguageNone);
  setCurrentLanguage(saved);

  EXPECT_STREQ(languageName(LanguageNone), "unknown");
  EXPECT_STREQ(languageName(LanguageEnglish), "English");
  EXPECT_STREQ(languageName(LanguageJapanese), "Japanese");
  EXPECT_STREQ(languageName(static_cast<Language>(3)), "unknown");
}

struct Counted : RefCounted {
  explicit Counted(int &deaths) : deaths(deaths) {}
  ~Counted() override { ++deaths; }
  int &deaths;
};

TEST(RefCount, LastReleaseDestroys) {
  int deaths = 0;
  {
    Ref<Counted> a(new Counted(deaths));
    EXPECT_EQ(a->refCount(), 1);
    Ref<Counted> b = a;
    EXPECT_EQ(a->refCount(), 2);
    Ref<Counted> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(c->refCount(), 2);
    a.reset();
    EXPECT_EQ(deaths, 0);
  }
  EXPECT_EQ(deaths, 1);

  int32_t count = 0;
  EXPECT_EQ(atomicIncrement(count), 1);
  EXPECT_EQ(atomicIncrement(count), 2);
  EXPECT_EQ(atomicDecrement(count), 1);
}

TEST(TimeStamp, DifferenceIsAbsoluteMilliseconds) {
  TimeStamp first, second;
  first.capture();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  second.capture();
  EXPECT_GE(second.millisecondsSince(first), 4.0);
  EXPECT_DOUBLE_EQ(second.millisecondsSince(first), first.millisecondsSince(second));
}

} // namespace
