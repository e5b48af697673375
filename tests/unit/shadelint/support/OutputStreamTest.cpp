/*
 * Checks formatted text output: padding to a field width, integers in three bases, manipulators
 * that switch the base, and the in-memory sink that collects the result. Tests that care how
 * output is split into write() calls use a recording sink, while the others compare the collected
 * text of a StringOutputStream. Flags and fill persist from call to call, but a formatted write
 * uses up the width, so the width has to be set again before each padded field.
 */
#include "support/OutputStream.h"
#include "support/FatalError.h"
#include "support/StringOutputStream.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace shadelint;

namespace {

// A sink that records each write() call separately, as the console sinks
// would receive them.
class RecordingStream : public OutputStream {
public:
  std::vector<std::string> writes;

protected:
  // Copies the bytes, so an entry stays valid after the caller's buffer is gone.
  void write(const char *bytes, size_t length) override { writes.emplace_back(bytes, length); }
};

TEST(OutputStream, NewStreamIsDecimalLeftAlignedWithoutWidth) {
  RecordingStream stream;
  EXPECT_EQ(stream.flags(), 0x05u);
  EXPECT_EQ(stream.width(), 0u);
  EXPECT_EQ(stream.fill(), ' ');
}

TEST(OutputStream, PaddingFillsTheFieldAndLastsOneWrite) {
  struct Case {
    uint32_t align;
    uint32_t width;
    const char *text;
    const char *field;
  } cases[] = {
      {OutputStream::kAlignRight, 5, "ab", "***ab"},
      {0x01, 5, "ab", "ab***"},
      {0x00, 5, "ab", "ab***"}, // only 2 means right
      {0x03, 5, "ab", "ab***"},
      {OutputStream::kAlignRight, 2, "ab", "ab"},     // exactly the width
      {OutputStream::kAlignRight, 1, "abc", "abc"},   // narrower than the text
      {OutputStream::kAlignRight, 3, "", "***"},      // empty text
      {OutputStream::kAlignRight, 100, "x", nullptr}, // beyond the inline room
  };
  for (const Case &c : cases) {
    RecordingStream stream;
    stream.setFlags(OutputStream::kDecimal | c.align);
    stream.setFill('*');
    stream.setWidth(c.width);
    stream.writeString(c.text);
    // Same text again with no new setWidth(): if the first write used up the width, this one
    // arrives bare.
    stream.writeString(c.text);
    // Padding and text have to reach the sink together, so two writeString() calls give exactly
    // two entries, even with 99 fill characters.
    ASSERT_EQ(stream.writes.size(), 2u);
    // A null field marks the long case: width 100 less one character of text leaves 99 asterisks
    // before the x.
    std::string expected = c.field ? c.field : std::string(99, '*') + "x";
    EXPECT_EQ(stream.writes[0], expected) << c.width << " " << c.text;
    EXPECT_EQ(stream.writes[1], c.text) << "the width applies once";
    EXPECT_EQ(stream.width(), 0u);
  }
}

// The value has 64 bits so that one field can hold both INT32_MIN and 4294967295; the test narrows
// it to 32 bits before writing.
struct NumberCase {
  uint32_t base;
  bool isSigned;
  int64_t value;
  const char *text;
};

// Hexadecimal and octal show the 32-bit two's complement pattern with no sign, so -1 becomes
// ffffffff or 37777777777, while decimal writes a minus.
const NumberCase kNumbers[] = {
    {OutputStream::kDecimal, true, 0, "0"},
    {OutputStream::kDecimal, true, -1, "-1"},
    {OutputStream::kDecimal, true, INT32_MIN, "-2147483648"},
    {OutputStream::kDecimal, true, INT32_MAX, "2147483647"},
    {OutputStream::kDecimal, false, 4294967295, "4294967295"},
    {OutputStream::kHex, true, -1, "ffffffff"},
    {OutputStream::kHex, true, 255, "ff"},
    {OutputStream::kHex, false, 0xDEADBEEF, "deadbeef"},
    {OutputStream::kHex, true, INT32_MIN, "80000000"},
    {OutputStream::kOctal, true, 8, "10"},
    {OutputStream::kOctal, true, -1, "37777777777"},
    {OutputStream::kOctal, false, 0, "0"},
    // Decimal wins over the other base bits when several are set.
    {OutputStream::kDecimal | OutputStream::kHex, true, -10, "-10"},
    {OutputStream::kHex | OutputStream::kOctal, false, 16, "10"},
};

TEST(OutputStream, NumbersInEachBase) {
  for (const NumberCase &c : kNumbers) {
    StringOutputStream stream;
    stream.setFlags(c.base);
    if (c.isSigned)
      stream.writeInt(int32_t(c.value));
    else
      stream.writeUnsigned(uint32_t(c.value));
    EXPECT_STREQ(stream.text(), c.text) << c.base << " " << c.value;
  }
}

TEST(OutputStream, NumbersArePadded) {
  StringOutputStream stream;
  stream.setFlags(OutputStream::kDecimal | OutputStream::kAlignRight);
  stream.setWidth(6);
  stream.writeInt(-42);
  stream.putChar('|');
  stream.setFill('0');
  stream.setWidth(4);
  // apply() returns the stream, which allows the chained call. The value takes one digit, so three
  // zeros fill the field of four.
  OutputStream::apply(stream, useHex).writeUnsigned(0xA);
  stream.putChar('|');
  stream.setWidth(2);
  stream.writeInt(-12345); // still hexadecimal, and wider than the field
  EXPECT_STREQ(stream.text(), "   -42|000a|ffffcfc7");
}

TEST(OutputStream, ManipulatorsSwitchBaseAndKeepAlignment) {
  StringOutputStream stream;
  stream.setFlags(OutputStream::kOctal | OutputStream::kAlignRight);
  OutputStream &same = OutputStream::apply(stream, useHex);
  EXPECT_EQ(&same, &stream);
  EXPECT_EQ(stream.flags(), OutputStream::kHex | OutputStream::kAlignRight);
  OutputStream::apply(stream, useDecimal);
  EXPECT_EQ(stream.flags(), OutputStream::kDecimal | OutputStream::kAlignRight);
  // With two base bits set, switching to decimal has to clear both, not just one.
  stream.setFlags(OutputStream::kOctal | OutputStream::kHex);
  OutputStream::apply(stream, useDecimal);
  EXPECT_EQ(stream.flags(), OutputStream::kDecimal);

  OutputStream::apply(stream.writeString("line"), endLine).putChar('x');
  EXPECT_STREQ(stream.text(), "line\nx");
}

TEST(OutputStream, MisuseIsAnInternalError) {
  // Runs the body and returns the code of the FatalError it throws, or 0 if it finishes normally.
  auto codeOf = [](auto body) {
    try {
      body();
    } catch (const FatalError &error) {
      return error.code();
    }
    return 0;
  };
  StringOutputStream stream;
  // An alignment without a base bit leaves the integer writers no base to choose.
  stream.setFlags(OutputStream::kAlignRight);
  EXPECT_EQ(codeOf([&] { stream.writeInt(1); }), FatalInternal);
  EXPECT_EQ(codeOf([&] { stream.writeUnsigned(1); }), FatalInternal);
  EXPECT_EQ(codeOf([&] { stream.writeString(nullptr); }), FatalInternal);
  // The rejected calls must not leave partial output behind.
  EXPECT_STREQ(stream.text(), "");
}

TEST(StringOutputStream, CollectsEverythingAndClears) {
  StringOutputStream stream;
  EXPECT_STREQ(stream.text(), "");
  EXPECT_EQ(stream.length(), 0u);
  std::string expected;
  // Fifty rounds add up to 390 characters: ten of 7 and forty of 8.
  for (int i = 0; i < 50; ++i) {
    stream.writeString("item ").writeInt(i).putChar(';');
    expected += "item " + std::to_string(i) + ";";
  }
  EXPECT_EQ(stream.length(), expected.size());
  EXPECT_EQ(std::string(stream.text()), expected);
  stream.clear();
  EXPECT_STREQ(stream.text(), "");
  stream.putChar('z');
  EXPECT_STREQ(stream.text(), "z");
}

} // namespace
