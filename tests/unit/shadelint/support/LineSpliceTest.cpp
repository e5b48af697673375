#include "support/LineSplice.h"

#include <gtest/gtest.h>

#include <string>

using namespace shadelint;

namespace {

TEST(LineSplice, FindsEveryFormOfSplice) {
  struct Case {
    std::string text;
    uint32_t length;
    bool afterBlanks;
  };
  const Case cases[] = {
      {"\\\nx", 2, false},
      {"\\\r\nx", 3, false},
      {"\\\n\rx", 3, false},
      {"\\\rx", 2, false},
      // Two breaks of one kind are two lines: the splice takes the first.
      {"\\\n\nx", 2, false},
      {"\\ \t\v\f\nx", 6, true},
      {"\\ \r\nx", 4, true},
      // No break after the backslash, or nothing at all.
      {"\\x", 0, false},
      {"\\ x", 0, false},
      {"\\", 0, false},
      {"\\  ", 0, false},
      {"x\\\n", 0, false},
  };
  for (const Case &c : cases) {
    LineSplice splice = lineSpliceAt(c.text.data(), c.text.data() + c.text.size());
    EXPECT_EQ(splice.length, c.length) << testing::PrintToString(c.text);
    EXPECT_EQ(splice.afterBlanks, c.afterBlanks) << testing::PrintToString(c.text);
    // The text's own NUL ends it just as the bound does.
    LineSplice terminated = lineSpliceAt(c.text.c_str());
    EXPECT_EQ(terminated.length, c.length) << testing::PrintToString(c.text);
    EXPECT_EQ(terminated.afterBlanks, c.afterBlanks) << testing::PrintToString(c.text);
  }
}

TEST(LineSplice, NeverReadsPastTheEnd) {
  // The break after the backslash lies past the end.
  const std::string text = "\\\n";
  EXPECT_EQ(lineSpliceAt(text.data(), text.data() + 1).length, 0u);
  // The LF of a CR LF pair past the end is not part of the splice.
  const std::string crlf = "\\\r\n";
  EXPECT_EQ(lineSpliceAt(crlf.data(), crlf.data() + 2).length, 2u);
}

TEST(LineSplice, ReadsACharacterThroughTheSplicesBeforeIt) {
  struct Case {
    std::string text;
    char character;
    uint32_t size;
  };
  const Case cases[] = {
      {"ab", 'a', 1},
      {"\\\nb", 'b', 3},
      {"\\\r\n\\ \nc", 'c', 7},
      {"\\x", '\\', 1},
      // A splice at the end leaves nothing to read.
      {"\\\n", '\0', 3},
  };
  for (const Case &c : cases) {
    SplicedChar read = readSplicedChar(c.text.data(), c.text.data() + c.text.size());
    EXPECT_EQ(read.character, c.character) << testing::PrintToString(c.text);
    EXPECT_EQ(read.size, c.size) << testing::PrintToString(c.text);
    SplicedChar terminated = readSplicedChar(c.text.c_str());
    EXPECT_EQ(terminated.character, c.character) << testing::PrintToString(c.text);
    EXPECT_EQ(terminated.size, c.size) << testing::PrintToString(c.text);
  }
}

} // namespace
