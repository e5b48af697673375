#include "support/StringPool.h"

#include <gtest/gtest.h>

#include <string>

using namespace shadelint;

namespace {

TEST(StringPool, InternsEqualTextsToOnePointer) {
  StringPoolRef pool = StringPool::create();
  EXPECT_EQ(pool->refCount(), 1);
  std::string first = "position";
  std::string second = "position";
  const char *a = pool->intern(first.c_str());
  const char *b = pool->intern(second.c_str());
  EXPECT_EQ(a, b);
  EXPECT_NE(a, first.c_str());
  EXPECT_STREQ(a, "position");
  // Case matters in the pool.
  const char *upper = pool->intern("POSITION");
  EXPECT_NE(upper, a);
  EXPECT_STREQ(upper, "POSITION");
  // A counted form for texts without a NUL.
  EXPECT_EQ(pool->intern("positions", 8), a);
  EXPECT_EQ(pool->count(), 2u);
}

TEST(StringPool, NullGivesUnnamedWithoutTouchingTheTable) {
  StringPoolRef pool = StringPool::create();
  EXPECT_STREQ(pool->intern(nullptr), "<unnamed>");
  EXPECT_EQ(pool->count(), 0u);
  // The placeholder is not an interned text: interning it adds an entry.
  EXPECT_NE(pool->intern("<unnamed>"), pool->intern(nullptr));
  EXPECT_EQ(pool->count(), 1u);
}

TEST(StringPool, InternedTextsSurviveTableGrowth) {
  StringPoolRef pool = StringPool::create();
  const char *first = pool->intern("v0");
  for (int i = 1; i < 500; ++i)
    pool->intern(("v" + std::to_string(i)).c_str());
  EXPECT_EQ(pool->intern("v0"), first);
  EXPECT_STREQ(first, "v0");
  EXPECT_EQ(pool->count(), 500u);
}

// AddressSanitizer reports a pool that the last handle fails to free, or
// one freed while a handle still holds it.
TEST(StringPool, HandlesShareTheCount) {
  StringPoolRef a = StringPool::create();
  StringPool *pool = a.get();
  {
    StringPoolRef b = a;
    EXPECT_EQ(pool->refCount(), 2);
    StringPoolRef c;
    c = pool;
    c = pool; // the same pool again keeps one reference
    EXPECT_EQ(pool->refCount(), 3);
    StringPoolRef d = std::move(c);
    EXPECT_FALSE(c);
    EXPECT_EQ(pool->refCount(), 3);
  }
  EXPECT_EQ(pool->refCount(), 1);

  StringPoolRef other = StringPool::create();
  other = pool;
  EXPECT_EQ(pool->refCount(), 2);
  a = std::move(other);
  EXPECT_EQ(pool->refCount(), 1);
  EXPECT_EQ(a.get(), pool);
  a.reset();
  EXPECT_FALSE(a);
}

} // namespace
