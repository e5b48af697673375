/*
 * Covers the text helpers used when scanning shader source and reading files: token search outside
 * comments, line counting, small scanners, decoding, UTF-8 checks and command line quoting. Most
 * tests run a table of inputs through one function. Where a function reports misuse,
 * standardOutputOf runs the call and returns the printed text, so that the message can be checked
 * along with the result.
 */
#include "LogCapture.h"

#include "runtime/TextUtilities.h"

#include <gtest/gtest.h>

using namespace mirel;
using shadeplugtest::standardOutputOf;

namespace {

const size_t npos = std::string::npos;

TEST(TextUtilitiesTest, StripUtf8Bom) {
  // The mark is removed when all three bytes stand at the very start; a partial mark or a later
  // one is ordinary text.
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"\xEF\xBB", "\xEF\xBB"},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBFx", "x"},
      {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
  };
  for (Case &c : cases) {
    stripUtf8Bom(c.text);
    EXPECT_EQ(c.text, c.expected);
  }
}

TEST(TextUtilitiesTest, FindTokenSkipsCommentsAndWordInteriors) {
  // Comments nest here: the first closing mark ends the inner comment, so "b" is still inside the
  // outer one. "c" is in a line comment and "d" follows a letter, which leaves "e" as the first
  // match.
  std::string text = "/* outer /* #include \"a\" */ still #include \"b\" */\n"
                     "// #include \"c\"\n"
                     "x#include \"d\"\n"
                     "#include \"e\"\n";
  size_t found = findTokenOutsideComments(text, "#include ", 0);
  ASSERT_NE(found, npos);
  EXPECT_EQ(text.compare(found, 12, "#include \"e\""), 0);
  // At the start position a letter before it does not matter.
  size_t d = text.find("#include \"d\"");
  EXPECT_EQ(findTokenOutsideComments(text, "#include ", d), d);
  EXPECT_EQ(findTokenOutsideComments(text, "#include ", found + 1), npos);
  // Nothing is required of the character after a match.
  EXPECT_EQ(findTokenOutsideComments("ab cdx", "cd", 0), 3u);
  EXPECT_EQ(findTokenOutsideComments("/* never closed #x", "#x", 0), npos);
  std::string out = standardOutputOf([] { findTokenOutsideComments("abc", "", 0); });
  EXPECT_EQ(out.rfind("!token.empty()\n", 0), 0u);
}

TEST(TextUtilitiesTest, CountLines) {
  struct Case {
    std::string text;
    size_t start, end;
    bool honour;
    int64_t count, expected;
  } cases[] = {
      {"a\nb\nc", 0, 4, false, 0, 2},
      {"a\r\nb\r\nc", 0, 6, false, 0, 2},
      {"a\r\rb", 0, 3, false, 0, 2},
      {"a\nb", 0, 2, false, 10, 11},
      {"", 0, 0, false, 5, 0},
      {"#line 10\nx", 0, 7, true, 0, 8},
      {"#line 10\nx", 0, 8, true, 0, 9},
      {"  #LINE 10\nx", 0, 10, true, 0, 9},
      {"#line 0\nx", 0, 7, true, 3, 4},
      {"#line x\nx", 0, 7, true, 3, 4},
      {"# line 10\nx", 0, 9, true, 0, 1},
      {"#line 10\nx", 0, 8, false, 0, 1},
      {"a #line 10\nx", 0, 10, true, 0, 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(CountLines(c.text, c.start, c.end, c.honour, c.count), c.expected)
        << c.text << " [" << c.start << ", " << c.end << "]";
}

TEST(TextUtilitiesTest, CountLinesClampsPositionsBeyondTheText) {
  int64_t count = -1;
  // The text has four characters, so both positions are out of range. Each is reported, and the
  // line feed at index 3 accounts for the result 1.
  std::string out = standardOutputOf([&] { count = CountLines("a\nb\n", 9, 20, false, 0); });
  EXPECT_EQ(count, 1);
  EXPECT_NE(out.find("CountLines: startPos beyond end of text!\n"), npos);
  EXPECT_NE(out.find("CountLines: endPos beyond end of text!\n"), npos);
}

TEST(TextUtilitiesTest, LineScanners) {
  // Index 9 is just past "#include ". With the flag set, reading stops before the line comment but
  // keeps the blank in front of it.
  EXPECT_EQ(readRestOfLine("#include \"x\" // c\nnext", 9, false), "\"x\" // c");
  EXPECT_EQ(readRestOfLine("#include \"x\" // c\nnext", 9, true), "\"x\" ");
  EXPECT_EQ(readRestOfLine("abc", 3, false), "");
  EXPECT_EQ(skipWhiteSpace(" \t\n x", 0), 4u);
  EXPECT_EQ(skipWhiteSpace("   ", 0), 3u);
  // The whole run of line ends is skipped, so the empty line does not stop the scan.
  EXPECT_EQ(skipToNextLine("ab\r\n\ncd", 0), 5u);
  size_t position = 1;
  EXPECT_EQ(readWord(" word rest", position), "word");
  EXPECT_EQ(position, 5u);
  // A failed match must leave the output string alone.
  std::string rest = "untouched";
  EXPECT_FALSE(stripPrefix("abc", "x", rest));
  EXPECT_EQ(rest, "untouched");
  EXPECT_TRUE(stripPrefix("abc", "a", rest));
  EXPECT_EQ(rest, "bc");
}

TEST(TextUtilitiesTest, CharacterClassesAreAscii) {
  // All 256 values are tried because bytes above 127 are negative where char is signed, which
  // could upset range tests or table lookups.
  for (int c = 0; c < 256; ++c) {
    char ch = char(c);
    EXPECT_EQ(isWhiteSpaceChar(ch), c == 32 || (c >= 9 && c <= 13)) << c;
    EXPECT_EQ(isLineEndChar(ch), c == 10 || c == 13) << c;
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    EXPECT_EQ(isAsciiLetter(ch), letter) << c;
    EXPECT_EQ(isAsciiAlphaNumeric(ch), letter || (c >= '0' && c <= '9')) << c;
  }
}

TEST(TextUtilitiesTest, DecodeTextBytes) {
  // Inputs with zero bytes need an explicit length, since a plain literal would end at the first
  // zero.
  struct Case {
    std::string bytes;
    std::string text;
    bool mark;
  } cases[] = {
      {std::string("\xFF\xFE\x41\x00", 4), "A", true},
      {std::string("\xFE\xFF\x00\x41\x30\x42", 6), "A\xE3\x81\x82", true},
      {"\xEF\xBB\xBF", "", true},
      {std::string("\0", 1), "", false},
      {"", "", false},
      {"plain", "plain", false},
      // An odd byte after the mark is dropped with the last half unit.
      {std::string("\xFF\xFE\x41\x00\x42", 5), "A", true},
  };
  for (const Case &c : cases) {
    // Starting from the opposite value proves that the function sets the flag in both cases.
    bool mark = !c.mark;
    std::string text =
        decodeTextBytes(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size(), mark);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(mark, c.mark);
  }
}

TEST(TextUtilitiesTest, ValidateUtf8) {
  // This check is looser than convertUtf8ToUtf16, which rejects surrogates and values above
  // U+10FFFF, so passing here does not promise a successful conversion.
  struct Case {
    const char *text;
    bool valid;
  } cases[] = {
      {"ascii", true},
      {"\xC3\xA9", true},
      {"\xE3\x81\x82", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xED\xA0\x80", true},     // a surrogate is accepted
      {"\xF4\x90\x80\x80", true}, // so is a value above U+10FFFF
      {"\xC0\x80", false},        // overlong
      {"\xE0\x80\x80", false},
      {"\xF0\x80\x80\x80", false},
      {"\xC3", false},
      {"\x80", false},
      {"\xC3\x41", false},
      {"\xF8\x88\x80\x80\x80", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(validateUtf8(c.text, std::strlen(c.text)), c.valid) << c.text;
}

TEST(TextUtilitiesTest, CommandLineQuotingKeepsEachArgumentWhole) {
  // Backslashes are doubled when a quote follows them, including the closing quote. Two
  // backslashes and a quote become five backslashes and a quote: four for the pair, one to escape
  // the quote. Elsewhere a backslash stays single.
  struct Case {
    const char *argument, *quoted;
  } cases[] = {
      {"plain", "\"plain\""},
      {"with blank", "\"with blank\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "\"C:\\dir\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"a\\b", "\"a\\b\""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(quoteCommandLineArgument(c.argument), c.quoted) << c.argument;
}

} // namespace
