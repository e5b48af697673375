#include "support/StringList.h"
#include "support/FatalError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
  EXPECT_EQ(paths.capacity(), 8u);
  EXPECT_EQ(paths.arena().blockSize(), 128u);
}

TEST(StringList, PointerArrayDoublesAndItemsStayPut) {
  StringList list(2, 8);
  for (int i = 0; i < 9; ++i) {
    char *item = static_cast<char *>(list.add(8));
    std::memset(item, 'a' + i, 8);
  }
  EXPECT_EQ(list.count(), 9u);
  EXPECT_EQ(list.capacity(), 16u);
  int i = 0;
  for (void *item : list) {
    EXPECT_EQ(static_cast<char *>(item)[7], char('a' + i));
    ++i;
  }
  EXPECT_EQ(i, 9);
}

TEST(StringList, ZeroCapacityStillGrowsAndTakesForeignItems) {
  StringList list(0, 16);
  list.append(nullptr);
  static int foreign = 3;
  list.append(&foreign);
  EXPECT_EQ(list.count(), 2u);
  EXPECT_EQ(list[0], nullptr);
  EXPECT_EQ(list[1], &foreign);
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
