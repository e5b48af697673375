/*
 * Follows a CharBuffer through its storage changes: text starts in an inline area of 64
 * characters, moves to an allocated block once it outgrows that, and is then copied, moved, cut
 * and refilled. Contents are compared through textOf, which goes by data() and length() and so
 * sees embedded NULs. Contract breaches and failed allocations are observed with fatalCodeOf,
 * whose result is compared with the expected fatal code. NameValuePair, which holds two terminated
 * strings, is checked at the end.
 */
#include "support/CharBuffer.h"
#include "support/Allocator.h"
#include "support/FatalError.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include <algorithm>
#include <string>
#include <string_view>

using namespace shadelint;

namespace {

using shadelint::testutil::fatalCodeOf;

std::string_view textOf(const CharBuffer &buffer) {
  return std::string_view(buffer.data(), buffer.length());
}

TEST(CharBuffer, StartsEmptyWithInlineRoom) {
  CharBuffer buffer;
  EXPECT_TRUE(buffer.empty());
  EXPECT_TRUE(buffer.isInline());
  EXPECT_EQ(buffer.capacity(), 64u);
  EXPECT_EQ(buffer.begin(), buffer.end());
}

TEST(CharBuffer, SixtyFiveCharactersMoveToABlockOfTwiceTheRoom) {
  CharBuffer buffer;
  std::string expected;
  for (int i = 0; i < 64; ++i) {
    buffer.appendChar(char('a' + i % 26));
    expected += char('a' + i % 26);
  }
  EXPECT_TRUE(buffer.isInline());
  // The 64 characters before this one fill the inline area exactly, so this is the first append
  // that has to allocate, and doubling 64 gives 128.
  buffer.appendChar('!');
  expected += '!';
  EXPECT_FALSE(buffer.isInline());
  EXPECT_EQ(buffer.capacity(), 128u);
  EXPECT_EQ(textOf(buffer), expected);
}

// Each way of adding text has its own growth: appendBytes goes straight to the
// length it needs, appendString and appendChar double.
TEST(CharBuffer, GrowthByOperation) {
  // A length of 200 tells the growth rules apart: doubling from 64 passes 128 and stops at 256,
  // while sizing to the request stops at 200.
  const std::string twoHundred(200, 'x');
  struct Case {
    const char *name;
    void (*fill)(CharBuffer &, const std::string &);
    size_t capacity;
  } cases[] = {
      {"appendBytes",
       [](CharBuffer &b, const std::string &s) { b.appendBytes(s.data(), s.size()); }, 200},
      {"appendString", [](CharBuffer &b, const std::string &s) { b.appendString(s.c_str()); }, 256},
      {"appendChar",
       [](CharBuffer &b, const std::string &s) {
         for (char c : s)
           b.appendChar(c);
       },
       256},
      {"initFromString", [](CharBuffer &b, const std::string &s) { b.initFromString(s.c_str()); },
       200},
      {"resize",
       [](CharBuffer &b, const std::string &s) {
         b.resize(s.size());
         // resize leaves zeros behind, so the x's are written afterwards to let this row share the
         // text comparison below.
         std::fill(b.begin(), b.end(), 'x');
       },
       200},
  };
  for (const Case &c : cases) {
    CharBuffer buffer;
    c.fill(buffer, twoHundred);
    EXPECT_EQ(buffer.capacity(), c.capacity) << c.name;
    EXPECT_EQ(textOf(buffer), twoHundred) << c.name;
  }
}

TEST(CharBuffer, GrowTakesTheLargerOfDoubleAndRequestAndKeepsTheText) {
  CharBuffer buffer;
  buffer.appendString("keep");
  // Ten characters would fit inline, yet an explicit grow still doubles 64 to 128. The later
  // request for 1000 wins over twice 128.
  buffer.grow(10);
  EXPECT_EQ(buffer.capacity(), 128u);
  buffer.grow(1000);
  EXPECT_EQ(buffer.capacity(), 1000u);
  EXPECT_EQ(textOf(buffer), "keep");
}

TEST(CharBuffer, ResizeZeroFillsAndTruncates) {
  CharBuffer buffer;
  buffer.appendString("abc");
  buffer.resize(10);
  ASSERT_EQ(buffer.length(), 10u);
  // The explicit length 10 is needed because a view built from the bare literal would end at the
  // first NUL.
  EXPECT_EQ(textOf(buffer), std::string_view("abc\0\0\0\0\0\0\0", 10));
  buffer.resize(2);
  EXPECT_EQ(textOf(buffer), "ab");
  // Growing again shows zeros, not the bytes cut off before.
  buffer.resize(3);
  EXPECT_EQ(buffer[2], '\0');
}

TEST(CharBuffer, ClearKeepsTheStorage) {
  CharBuffer buffer;
  buffer.appendBytes(std::string(100, 'q').data(), 100);
  const char *storage = buffer.data();
  buffer.clear();
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.data(), storage);
  // 100 is less than twice 64, so appendBytes got the doubled 128 here rather than exactly 100.
  EXPECT_EQ(buffer.capacity(), 128u);
}

TEST(CharBuffer, CopiesAreIndependent) {
  // 64 is the last length that stays inline and 65 the first that needs a block, so both kinds of
  // copying are covered.
  for (size_t length : {size_t(10), size_t(64), size_t(65), size_t(300)}) {
    CharBuffer original;
    original.appendBytes(std::string(length, 'o').data(), length);
    CharBuffer copy(original);
    EXPECT_EQ(copy.isInline(), length <= 64) << length;
    EXPECT_NE(copy.data(), original.data());
    copy[0] = 'c';
    EXPECT_EQ(original[0], 'o');
    EXPECT_EQ(copy.length(), length);

    CharBuffer assigned;
    // Existing text must be replaced by the assignment, not appended to.
    assigned.appendString("old");
    assigned = original;
    EXPECT_EQ(textOf(assigned), textOf(original));
  }
}

TEST(CharBuffer, MovingTakesTheBlockOrTheInlineBytes) {
  CharBuffer big;
  big.appendBytes(std::string(100, 'b').data(), 100);
  const char *block = big.data();
  CharBuffer moved(std::move(big));
  // An unchanged address shows that the block itself changed owner and no bytes were copied.
  EXPECT_EQ(moved.data(), block);
  EXPECT_TRUE(big.empty());
  EXPECT_TRUE(big.isInline());

  CharBuffer small;
  small.appendString("small");
  CharBuffer target;
  target.appendBytes(std::string(100, 't').data(), 100);
  // The target owns a block at this point and must give it up for the five inline bytes.
  target = std::move(small);
  EXPECT_TRUE(target.isInline());
  EXPECT_EQ(textOf(target), "small");
}

// Appending a piece of the buffer to itself must survive the growth that
// frees the old storage.
TEST(CharBuffer, AppendingItsOwnBytesAcrossGrowth) {
  CharBuffer buffer;
  buffer.appendBytes(std::string(60, 'a').data(), 60);
  // 60 + 60 exceeds 64, so the source bytes lie in the very storage that this append has to leave.
  buffer.appendBytes(buffer.data(), 60);
  EXPECT_EQ(textOf(buffer), std::string(120, 'a'));

  CharBuffer text;
  text.appendBytes(std::string(63, 'z').data(), 63);
  // The NUL fills the 64th place and also ends the C string read by the next call, which therefore
  // appends 63 characters.
  text.appendChar('\0');
  text.appendString(text.data());
  EXPECT_EQ(textOf(text), std::string(63, 'z') + '\0' + std::string(63, 'z'));

  CharBuffer tail;
  tail.appendString("0123456789");
  // Source and destination overlap: bytes 4 to 6 move to the front of the same buffer.
  tail.initFromBytes(tail.data() + 4, 3);
  EXPECT_EQ(textOf(tail), "456");
}

TEST(CharBuffer, NullStringsAreInternalErrors) {
  CharBuffer buffer;
  EXPECT_EQ(fatalCodeOf([&] { buffer.appendString(nullptr); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { buffer.initFromString(nullptr); }), FatalInternal);
}

TEST(CharBuffer, FailedGrowthLeavesTheTextIntact) {
  CharBuffer buffer;
  buffer.appendBytes(std::string(64, 'k').data(), 64);
  // The buffer is exactly full, so the next appendChar must allocate, and this hook makes that
  // allocation fail.
  testhooks::failAllocationAfter(0);
  EXPECT_EQ(fatalCodeOf([&] { buffer.appendChar('!'); }), FatalOutOfMemory);
  EXPECT_EQ(textOf(buffer), std::string(64, 'k'));
}

TEST(NameValuePair, HoldsTerminatedTexts) {
  NameValuePair pair("version", "1.2");
  EXPECT_STREQ(pair.name(), "version");
  EXPECT_STREQ(pair.value(), "1.2");
  EXPECT_EQ(pair.nameLength(), 7u);
  EXPECT_EQ(pair.valueLength(), 3u);

  // An omitted value reads as an empty string rather than a null pointer.
  NameValuePair noValue("feature");
  EXPECT_STREQ(noValue.value(), "");
  EXPECT_EQ(noValue.valueLength(), 0u);

  NameValuePair copy = pair;
  // Different addresses show that the copy has text of its own.
  EXPECT_NE(copy.name(), pair.name());
  EXPECT_STREQ(copy.name(), "version");
  EXPECT_STREQ(copy.value(), "1.2");

  EXPECT_EQ(fatalCodeOf([] { NameValuePair bad(nullptr, "x"); }), FatalInternal);
}

} // namespace
