/*
 * Tests conversion between UTF-8 and UTF-16 at two levels. The low-level converters take source
 * and target positions by reference and move them forward, so each check looks at the result code,
 * the output written and how far the source got. The buffer, array and string forms are then
 * checked with short texts, including one that fails.
 */
#include "LogCapture.h"

#include "runtime/UTF8.h"

#include <gtest/gtest.h>

using namespace mirel;
using shadeplugtest::standardOutputOf;

namespace {

struct Utf8ToUtf16Case {
  std::string source;
  ConversionFlags flags;
  ConversionResult result;
  std::u16string converted;
  // Source bytes accepted before the conversion stopped; a bad or incomplete sequence is not
  // counted.
  size_t consumed;
};

TEST(UTF8Test, Utf8ToUtf16FollowsTheReferenceRules) {
  // The lenient flag does not excuse malformed UTF-8: overlong forms, surrogates and values above
  // U+10FFFF are still illegal. A sequence cut off by the end of input is exhausted instead, and
  // the source stays at its first byte, as in "ab" plus two bytes, where 2 are consumed.
  const Utf8ToUtf16Case cases[] = {
      {"a\xC3\xA9\xE3\x81\x82", strictConversion, conversionOK, u"a\u00E9\u3042", 6},
      {"\xF0\x9F\x98\x80", strictConversion, conversionOK, u"\U0001F600", 4},
      {"ab\xE3\x81", strictConversion, sourceExhausted, u"ab", 2},
      {"a\xC0\x80z", lenientConversion, sourceIllegal, u"a", 1},        // overlong
      {"a\xED\xA0\x80z", lenientConversion, sourceIllegal, u"a", 1},    // surrogate
      {"a\xF4\x90\x80\x80", lenientConversion, sourceIllegal, u"a", 1}, // above U+10FFFF
      {"a\xF5\x80\x80\x80", lenientConversion, sourceIllegal, u"a", 1},
      {"a\x80", lenientConversion, sourceIllegal, u"a", 1},
  };
  for (const Utf8ToUtf16Case &c : cases) {
    const uint8_t *source = reinterpret_cast<const uint8_t *>(c.source.data());
    // The converter moves source, so the starting position is kept to work out the count.
    const uint8_t *start = source;
    uint16_t buffer[16];
    uint16_t *target = buffer;
    ConversionResult result =
        convertUtf8ToUtf16(source, source + c.source.size(), target, buffer + 16, c.flags);
    EXPECT_EQ(result, c.result) << c.source;
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(buffer), size_t(target - buffer)),
              c.converted)
        << c.source;
    EXPECT_EQ(size_t(source - start), c.consumed) << c.source;
  }
}

TEST(UTF8Test, Utf8ToUtf16TargetLimits) {
  // No room for a surrogate pair: a result, and nothing consumed.
  const uint8_t emoji[] = {0xF0, 0x9F, 0x98, 0x80};
  const uint8_t *source = emoji;
  uint16_t buffer[1];
  uint16_t *target = buffer;
  EXPECT_EQ(convertUtf8ToUtf16(source, emoji + 4, target, buffer + 1, lenientConversion),
            targetExhausted);
  EXPECT_EQ(source, emoji);
  // A full target before a single unit is a programming error.
  const uint8_t ab[] = {'a', 'b'};
  source = ab;
  target = buffer;
  // The letter a fills the one available unit, and b then meets a full target. The message is
  // expected, and target must not move past the end.
  std::string out = standardOutputOf(
      [&] { convertUtf8ToUtf16(source, ab + 2, target, buffer + 1, lenientConversion); });
  EXPECT_EQ(out.rfind("target < targetEnd\n", 0), 0u);
  EXPECT_EQ(target, buffer + 1);
}

struct Utf16ToUtf8Case {
  std::u16string source;
  ConversionFlags flags;
  ConversionResult result;
  std::string converted;
};

TEST(UTF8Test, Utf16ToUtf8FollowsTheReferenceRules) {
  // The strict flag makes a difference for an unpaired surrogate. A high one is refused when
  // another unit follows but passes at the very end, while a low one is refused even there.
  const Utf16ToUtf8Case cases[] = {
      {u"a\u00E9\u3042\U0001F600", strictConversion, conversionOK,
       "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80"},
      // An unpaired high surrogate at the end is written as three bytes.
      {u"a\xD800", lenientConversion, conversionOK, "a\xED\xA0\x80"},
      {u"a\xD800", strictConversion, conversionOK, "a\xED\xA0\x80"},
      {u"a\xD800z", lenientConversion, conversionOK, "a\xED\xA0\x80z"},
      {u"a\xD800z", strictConversion, sourceIllegal, "a"},
      {u"a\xDC00", lenientConversion, conversionOK, "a\xED\xB0\x80"},
      {u"a\xDC00", strictConversion, sourceIllegal, "a"},
  };
  for (const Utf16ToUtf8Case &c : cases) {
    const uint16_t *source = reinterpret_cast<const uint16_t *>(c.source.data());
    uint8_t buffer[32];
    uint8_t *target = buffer;
    EXPECT_EQ(convertUtf16ToUtf8(source, source + c.source.size(), target, buffer + 32, c.flags),
              c.result);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), size_t(target - buffer)), c.converted);
  }
  // U+3042 needs three bytes and two are available, so the source must stay put for a retry with a
  // larger buffer.
  const uint16_t units[] = {0x3042};
  const uint16_t *source = units;
  uint8_t small[2];
  uint8_t *target = small;
  EXPECT_EQ(convertUtf16ToUtf8(source, units + 1, target, small + 2, strictConversion),
            targetExhausted);
  EXPECT_EQ(source, units);
}

TEST(UTF8Test, BufferAndStringForms) {
  uint16_t units[8];
  int count = -1;
  EXPECT_TRUE(utf8ToUtf16Buffer("x\xE3\x81\x82", 4, units, count));
  EXPECT_EQ(count, 2);
  // After a failure the count is 0, although the x before the bad bytes was convertible.
  EXPECT_FALSE(utf8ToUtf16Buffer("x\xC0\x80y", 4, units, count));
  EXPECT_EQ(count, 0);

  dynamic_array<uint16_t> array;
  // Six bytes become five units because the accented letter takes two bytes.
  utf8ToUtf16Array("h\xC3\xA9llo", array);
  EXPECT_EQ(array.size(), 5u);
  std::string back;
  utf16ArrayToUtf8(array, back);
  EXPECT_EQ(back, "h\xC3\xA9llo");

  std::string one;
  // 0xE9 splits into 3 and 0x29, giving 0xC0 + 3 = 0xC3 and 0x80 + 0x29 = 0xA9.
  EXPECT_TRUE(utf16CharToUtf8(0x00E9, one));
  EXPECT_EQ(one, "\xC3\xA9");
  char bytes[8];
  int length = -1;
  // Relies on units still holding the two units from the first conversion. The failing call
  // stopped after the same x, so the second unit was left alone; changing either input affects
  // this check.
  EXPECT_TRUE(utf16ToUtf8Buffer(units, 2, bytes, length));
  EXPECT_EQ(std::string(bytes, size_t(length)), "x\xE3\x81\x82");
}

} // namespace
