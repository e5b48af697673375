/*
 * Checks the pointer lists whose items live in an arena: search paths, raw character items,
 * foreign pointers and typed records. The pointer array doubles when it is full, while the items
 * themselves stay at their addresses, so pointers handed out earlier remain usable.
 */
#include "support/StringList.h"
#include "support/FatalError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace shadelint;

namespace {

TEST(StringList, SearchPathsEndInASeparator) {
  struct Case {
    const char *path;
    const char *stored;
  } cases[] = {
      {"inc", "inc/"},   {"inc/", "inc/"}, {"C:\\shaders\\", "C:\\shaders\\"},
      {"a\\b", "a\\b/"}, {"/", "/"},
  };
  StringList paths(4, 32);
  for (const Case &c : cases)
    EXPECT_STREQ(paths.addPath(c.path), c.stored) << c.path;
  ASSERT_EQ(paths.count(), 5u);
  for (uint32_t i = 0; i < paths.count(); ++i)
    EXPECT_STREQ(paths.string(i), cases[i].stored);
  // The fifth path outgrows the 4 initial slots, so the array doubles to 8. The block size comes
  // from the constructor arguments: 4 items of 32 bytes make 128.
  EXPECT_EQ(paths.capacity(), 8u);
  EXPECT_EQ(paths.arena().blockSize(), 128u);
}

TEST(StringList, PointerArrayDoublesAndItemsStayPut) {
  StringList list(2, 8);
  for (int i = 0; i < 9; ++i) {
    char *item = list.add(8);
    // Fills all 8 bytes and leaves no NUL, so the items are compared by their last byte and not as
    // strings.
    std::memset(item, 'a' + i, 8);
  }
  EXPECT_EQ(list.count(), 9u);
  // Nine items take the array from 2 through 4 and 8 to 16.
  EXPECT_EQ(list.capacity(), 16u);
  int i = 0;
  for (char *item : list) {
    EXPECT_EQ(item[7], char('a' + i));
    ++i;
  }
  EXPECT_EQ(i, 9);
}

TEST(StringList, ZeroCapacityStillGrowsAndTakesForeignItems) {
  StringList list(0, 16);
  // Doubling zero stays zero, so the first append needs growth of another kind. A null pointer is
  // stored and counted like any other entry.
  list.append(nullptr);
  static char foreign[] = "elsewhere";
  list.append(foreign);
  EXPECT_EQ(list.count(), 2u);
  EXPECT_EQ(list[0], nullptr);
  EXPECT_EQ(list.string(1), foreign);
}

// Records built in the list's arena keep their addresses as the array grows.
TEST(ArenaList, BuildsItemsInPlaceAndKeepsThemPut) {
  struct Pair {
    int first;
    int second;
  };
  ArenaList<Pair> list(2);
  EXPECT_EQ(list.arena().blockSize(), 2 * sizeof(Pair));
  std::vector<Pair *> built;
  for (int i = 0; i < 5; ++i)
    built.push_back(list.emplace(Pair{i, -i}));
  EXPECT_EQ(list.count(), 5u);
  EXPECT_EQ(list.capacity(), 8u);
  for (uint32_t i = 0; i < list.count(); ++i) {
    EXPECT_EQ(list[i], built[i]);
    EXPECT_EQ(list[i]->first, int(i));
    EXPECT_EQ(list[i]->second, -int(i));
  }
}

TEST(StringList, NullPathIsAnInternalError) {
  StringList list(4, 32);
  int code = 0;
  try {
    list.addPath(nullptr);
  } catch (const FatalError &error) {
    code = error.code();
  }
  EXPECT_EQ(code, FatalInternal);
}

} // namespace
