/*
 * Tests number formatting and parsing, hex, placeholders, version packing, comparison, splitting,
 * escaping, path prefixes and scrambling. Nearly all checks are independent calls on literals,
 * chosen at limits such as the smallest integers, overflow, empty text, and bytes above 127. Where
 * a function has an inverse, the result is fed back and must restore the input. Many expectations
 * fix what happens to malformed input, so they define behaviour that callers can see.
 */
#include "LogCapture.h"

#include "runtime/Word.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

using namespace mirel;
using shadeplugtest::standardOutputOf;

namespace {

TEST(WordTest, NumbersToText) {
  // The smallest value has no positive counterpart in 32 bits, so simply negating it before
  // printing digits would overflow.
  EXPECT_EQ(intToString(INT32_MIN), "-2147483648");
  EXPECT_EQ(intToString(0), "0");
  EXPECT_EQ(unsignedToString(4000000000u), "4000000000");
  EXPECT_EQ(int64ToString(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(uint64ToString(UINT64_MAX), "18446744073709551615");
  EXPECT_EQ(doubleToString(1.5), "1.500000");
  // Special values have fixed spellings, since those printed by the C library differ between
  // platforms.
  EXPECT_EQ(floatToString(NAN), "NaN");
  EXPECT_EQ(floatToString(-INFINITY), "-Infinity");
  EXPECT_EQ(floatToString(INFINITY), "Infinity");
  EXPECT_EQ(floatToString(0.25f, "%.2f"), "0.25");
  EXPECT_EQ(formatToString("<%04i>", 42), "<0042>");
}

TEST(WordTest, HexDigits) {
  const uint8_t bytes[] = {0x00, 0x0F, 0xA0, 0xFF};
  char out[10];
  // The filler shows that exactly eight digits are written: the ninth character is still Z, so
  // there is no terminating zero.
  std::memset(out, 'Z', sizeof out);
  EXPECT_EQ(bytesToHex(bytes, 4, out), 4u);
  EXPECT_EQ(std::string(out, 9), "000fa0ffZ");
  EXPECT_EQ(bytesToHexString(bytes, 4), "000fa0ff");
  uint8_t back[4];
  // The count is in bytes, so 4 consumes eight digits; upper and lower case may be mixed.
  EXPECT_EQ(hexToBytes("000FA0ff", 4, back), 4u);
  EXPECT_EQ(std::memcmp(back, bytes, 4), 0);
  EXPECT_EQ(hexDigitValue('c'), 12);
  EXPECT_EQ(hexDigitValue('C'), 12);
  // A character that is no hex digit gives 0, the same as the digit 0, so the result cannot reveal
  // bad input.
  EXPECT_EQ(hexDigitValue('g'), 0);
  uint8_t digest[16];
  // Multiples of 17 repeat one hex digit: 3 * 17 = 51 = 0x33, which makes a swapped nibble or byte
  // order easy to separate from a correct string.
  for (int i = 0; i < 16; ++i)
    digest[i] = uint8_t(i * 17);
  EXPECT_EQ(md5ToString(digest), "00112233445566778899aabbccddeeff");
}

TEST(WordTest, FormatString) {
  EXPECT_EQ(formatString("%s=%d", "x", 5), "x=5");
  EXPECT_EQ(formatString("%s", std::string(10239, 'a').c_str()).size(), 10239u);
  EXPECT_EQ(formattedLength("%d-%s", 123, "ab"), 6);
  char buffer[4];
  // Returns the full length of 6 although three characters and the terminator fit; a result of at
  // least the buffer size means the text was cut.
  EXPECT_EQ(formatToBuffer(buffer, sizeof buffer, "%s", "abcdef"), 6);
  EXPECT_STREQ(buffer, "abc");
}

TEST(WordTest, AsciiClassesIgnoreHighBytes) {
  EXPECT_EQ(toLowerAscii('Z'), 'z');
  EXPECT_EQ(toLowerAscii('['), '[');
  EXPECT_EQ(toLowerAscii(char(0xC4)), char(0xC4));
  EXPECT_TRUE(isAsciiDigit('9'));
  EXPECT_FALSE(isAsciiDigit(char(0xB2)));
  EXPECT_EQ(toLowerString("MiXeD\xC4"), "mixed\xC4");
}

TEST(WordTest, TextToNumbers) {
  // Leading blanks and a sign are accepted, parsing stops at the first other character, and values
  // out of range are clamped to the nearest limit.
  struct Case {
    const char *text;
    int32_t expected;
  } cases[] = {{"  42abc", 42},
               {"-7", -7},
               {"x1", 0},
               {"+8", 8},
               {"99999999999", INT32_MAX},
               {"-99999999999", INT32_MIN},
               {"", 0}};
  for (const Case &c : cases)
    EXPECT_EQ(stringToInt(c.text), c.expected) << c.text;
  EXPECT_EQ(stringToUInt64(" 18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(stringToUInt64("99999999999999999999999"), UINT64_MAX);
  int consumed = 0;
  // The exponent is not read: parsing stops at the e after five characters, leaving -12.5.
  EXPECT_FLOAT_EQ(parseSimpleFloat("-12.5e3", &consumed), -12.5f);
  EXPECT_EQ(consumed, 5);
  EXPECT_TRUE(isNumberText("-1.5"));
  // A comma also counts as the decimal separator.
  EXPECT_TRUE(isNumberText("3,25"));
  EXPECT_FALSE(isNumberText("1.2.3"));
  EXPECT_FALSE(isNumberText("1-2"));
  EXPECT_FALSE(isNumberText("-"));
}

TEST(WordTest, FormatByteSize) {
  // The next unit takes over at half its size: 512 bytes are already 0.5 KB, and 524288 = 512 *
  // 1024 bytes are 0.5 MB. Gigabytes show two decimals, and negative sizes are unknown.
  struct Case {
    int64_t bytes;
    const char *expected;
  } cases[] = {{511, "511 B"},  {512, "0.5 KB"}, {524288, "0.5 MB"}, {536870912, "0.50 GB"},
               {-1, "Unknown"}, {0, "0 B"},      {1048576, "1.0 MB"}};
  for (const Case &c : cases)
    EXPECT_EQ(formatByteSize(c.bytes), c.expected) << c.bytes;
}

TEST(WordTest, FormatPlaceholders) {
  EXPECT_EQ(formatPlaceholders("{{0}}", "x"), "{0}");
  // Without arguments the text is returned as it is, so doubled braces are not collapsed.
  EXPECT_EQ(formatPlaceholders("{{0}}"), "{{0}}");
  // An index with no argument produces nothing; so does a name in braces, and an unclosed brace
  // drops the rest.
  EXPECT_EQ(formatPlaceholders("a{7}b", "x", "y"), "ab");
  EXPECT_EQ(formatPlaceholders("{1} then {0}", "first", "second"), "second then first");
  EXPECT_EQ(formatPlaceholders("{name} gone", "x"), " gone");
  EXPECT_EQ(formatPlaceholders("open {0", "x"), "open ");
  // Long enough to take the work buffer from the heap.
  std::string big(3000, 'b');
  EXPECT_EQ(formatPlaceholders("<{0}>", big.c_str()), "<" + big + ">");
}

TEST(WordTest, PackVersionNumber) {
  // Each decimal digit fills one hex digit: 04 for the major number, 2, 1, then 8 for the letter f
  // and 003 for the last number. The letters d, a, b, f and p give 2, 4, 6, 8 and A. Without a
  // letter the result is that of f with number 0.
  EXPECT_EQ(packVersionNumber("4.2.1f3"), 0x04218003u);
  EXPECT_EQ(packVersionNumber("4.2.1"), 0x04218000u);
  EXPECT_EQ(packVersionNumber("12.3.4b15"), 0x12346015u);
  EXPECT_EQ(packVersionNumber("5.0.0a123"), 0x05004123u);
  EXPECT_EQ(packVersionNumber("1.0.0p2"), 0x0100A002u);
  EXPECT_EQ(packVersionNumber("1.0.0d1"), 0x01002001u);
  EXPECT_EQ(packVersionNumber(""), 0u);
  uint32_t packed = 0;
  // A major number of 80 or more sets the top bit, so the value is negative as a signed int. That
  // is reported, yet the packed value is still returned.
  std::string out = standardOutputOf([&] { packed = packVersionNumber("85.1.1f1"); });
  EXPECT_EQ(packed, 0x85118001u);
  EXPECT_EQ(out.rfind("((int)version) >= 0\n", 0), 0u);
}

TEST(WordTest, PrefixesSuffixesAndComparison) {
  EXPECT_TRUE(beginsWith("shader", ""));
  EXPECT_TRUE(beginsWith("shader", "sha"));
  EXPECT_FALSE(beginsWith("sh", "sha"));
  EXPECT_TRUE(beginsWithIgnoreCase("SHADER", "sha"));
  EXPECT_TRUE(endsWith("file.CG", 7, ".CG", 3));
  EXPECT_FALSE(endsWith("file.CG", 7, ".cg", 3));
  EXPECT_TRUE(endsWithIgnoreCase("file.CG", 7, ".cg", 3));
  // The suffix is longer than the text, so the answer must come without reading before the start.
  EXPECT_FALSE(endsWithIgnoreCase("g", 1, ".cg", 3));
  EXPECT_EQ(compareExact("abc", "abc"), 0);
  EXPECT_LT(compareExact("abc", "abd"), 0);
  // The longer text must sort later even though 0xFF is negative as a signed char.
  EXPECT_GT(compareExact("a\xFF", "a"), 0);
  EXPECT_EQ(compareIgnoreCase("ABC", "abc"), 0);
  EXPECT_EQ(compareIgnoreCaseN("ABCx", "abcy", 3), 0);
  EXPECT_NE(compareIgnoreCaseN("ABCx", "abcy", 4), 0);
}

TEST(WordTest, JoiningTrimmingSplitting) {
  EXPECT_EQ(joinNonEmpty("a", ", ", "b"), "a, b");
  EXPECT_EQ(joinNonEmpty("", ", ", "b"), "b");
  EXPECT_EQ(joinNonEmpty("a", ", ", ""), "a");
  EXPECT_EQ(concatenate("ab", "cd"), "abcd");
  EXPECT_EQ(trimCharacters("  x y \t", " \t"), "x y");
  EXPECT_EQ(trimCharacters("   ", " "), "");
  std::vector<std::string> pieces;
  splitAtChar(",a,,b,c", ',', pieces);
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b", "c"}));
  // Clearing between calls keeps each check independent of earlier pieces.
  pieces.clear();
  // The limit of 2 counts pieces, and the last one keeps the remaining separators.
  splitAtChar("a,b,c,d", ',', pieces, 2);
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b,c,d"}));
  pieces.clear();
  splitAtAnyOf("a b;c", " ;", pieces);
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(WordTest, BackslashEscapes) {
  std::string text = "a\nb\rc\\d";
  escapeBackslashes(text);
  EXPECT_EQ(text, "a\\nb\\rc\\\\d");
  unescapeBackslashes(text);
  EXPECT_EQ(text, "a\nb\rc\\d");
  // An unknown escape loses its backslash and keeps the letter, while a lone backslash at the end
  // stays.
  std::string odd = "x\\qy\\";
  unescapeBackslashes(odd);
  EXPECT_EQ(odd, "xqy\\");
}

TEST(WordTest, FileNameSafeText) {
  // Percent escapes are decoded first, then treated like typed characters: %2F becomes a slash and
  // so a dash, and %2A becomes a star and so _2a. A run of slashes gives one dash, letters are
  // lowered, and a question mark ends the name.
  struct Case {
    const char *text, *expected;
  } cases[] = {
      {"Hello World", "hello world"},
      {"a//b/c", "a-b-c"},
      {"x%41y", "xay"},
      {"x%2Fy", "x-y"},
      {"x%2Ay", "x_2ay"},
      {"a.b", "a_2eb"},
      {"a?ignored", "a"},
      {"\xE9", "_e9"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(makeFileNameSafe(c.text), c.expected) << c.text;
  // Digits that are not hex decode to a blank, and an escape cut short after one digit uses that
  // digit alone.
  EXPECT_EQ(decodeUnderscoreEscapes("a_2eb_zz"), "a.b ");
  EXPECT_EQ(decodeUnderscoreEscapes("_4"), "\x04");
}

TEST(WordTest, PathPrefixes) {
  const char *path = "root/assets//shader.cg";
  // The flag requires the prefix at the start of the path; without it a match further in is
  // accepted. Both slashes after the prefix are skipped, and with no match the original pointer is
  // returned.
  EXPECT_STREQ(skipPathPrefix(path, "root/assets", 11, true), "shader.cg");
  EXPECT_STREQ(skipPathPrefix(path, "assets", 6, false), "shader.cg");
  EXPECT_STREQ(skipPathPrefix(path, "assets", 6, true), path);
  EXPECT_TRUE(pathStartsWithDirectory("Assets/x", "assets"));
  EXPECT_TRUE(pathStartsWithDirectory("assets", "Assets"));
  EXPECT_TRUE(pathStartsWithDirectory("x", ""));
  EXPECT_TRUE(pathStartsWithDirectory("assets/x", "assets/"));
  // The match must end at a component boundary, so a longer name with the same beginning does not
  // count.
  EXPECT_FALSE(pathStartsWithDirectory("assetsx/y", "assets"));
}

TEST(WordTest, ScramblingIsItsOwnInverse) {
  std::string hex = scrambleToHex("key", "secret text");
  // Eleven bytes give 22 hex digits.
  EXPECT_EQ(hex.size(), 22u);
  EXPECT_NE(hex, bytesToHexString(reinterpret_cast<const uint8_t *>("secret text"), 11));
  EXPECT_EQ(unscrambleFromHex("key", hex), "secret text");
  const uint8_t key[] = {1, 2};
  // Zero input exposes what the key contributes. The key repeats as 1, 2, 1 and is combined with
  // the positions 0, 1, 2, giving 1, 3, 3.
  const uint8_t input[] = {0, 0, 0};
  uint8_t output[3];
  scrambleBytes(key, 2, input, 3, output);
  EXPECT_EQ(output[0], 1);
  EXPECT_EQ(output[1], 3);
  EXPECT_EQ(output[2], 3);
}

TEST(WordTest, FloatTestsAndAlignment) {
  EXPECT_TRUE(isNaN(NAN));
  EXPECT_TRUE(isPositiveInfinity(INFINITY));
  EXPECT_FALSE(isPositiveInfinity(-INFINITY));
  EXPECT_TRUE(isNegativeInfinity(-INFINITY));
  // 17 moves up to the next multiple of 16, while 32 is already one and must not move on to 48.
  EXPECT_EQ(alignPointerUp(reinterpret_cast<void *>(17), 16), reinterpret_cast<void *>(32));
  EXPECT_EQ(alignPointerUp(reinterpret_cast<void *>(32), 16), reinterpret_cast<void *>(32));
}

} // namespace
