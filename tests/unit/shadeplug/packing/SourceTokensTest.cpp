#include "packing/SourceTokens.h"

#include <gtest/gtest.h>

using namespace kld;

namespace {

TEST(SourceTokensTest, TheSameProgramHoweverItIsLaidOut) {
  struct Case {
    std::string_view first, second;
    bool same;
  } cases[] = {
      {"float4 main ( ) : COLOR\n{\n    return 0 ;\n}\n", "float4 main() : COLOR { return 0; }",
       true},
      {"return x /* gone */ + // gone\n y;", "return x + y;", true},
      {"float f = 1.0e+5f;", "float f = 1.0e+5f ;", true},
      {"#pragma message \"a\"\nfloat x;", "  #  pragma message \"a\"\n\nfloat x;", true},
      // A paste across lines that became two tokens.
      {"return x y ;", "return xy;", false},
      {"a + +b", "a ++b", false},
      {"float f = 1.0e + 5f;", "float f = 1.0e+5f;", false},
      {"s = \"a  b\";", "s = \"a b\";", false},
      {"return 0;", "return 1;", false},
      // A directive is its line.
      {"#pragma message \"a\"\nfloat x;", "#pragma message \"a\" float x;", false},
      {"a # b", "a\n# b", false},
      // Continued lines are joined before tokens are split, as the checker
      // joins them, inside a token too.
      {"flo\\\nat4 main()", "float4 main()", true},
      {"flo\\\nat4 main()", "flo at4 main()", false},
      {"v +\\\n= v;", "v += v;", true},
      {"v +\\\n= v;", "v + = v;", false},
      {"return 0.\\\n25;", "return 0.25;", true},
      {"return 0.\\\n25;", "return 0. 25;", false},
      {": TEXCOO\\\nRD0", ": TEXCOORD0", true},
      {"#pragma pack_matrix(row_\\\nmajor)\nx", "#pragma pack_matrix(row_major)\nx", true},
      {"#pragma pack_matrix(row_\\\nmajor)\nx", "#pragma pack_matrix(row_ major)\nx", false},
      {"s = \"a\\\nb\";", "s = \"ab\";", true},
      {"flo\\ \t\r\nat4", "float4", true},
      {"x // gone \\\n gone too\ny", "x y", true},
      // A directive ends where its continued line does.
      {"#pragma message(\"note\") \\\n\nc = 0;", "#pragma message(\"note\")\nc = 0;", true},
      {"#pragma message(\"note\") \\\nc = 0;", "#pragma message(\"note\")\nc = 0;", false},
      // CR alone ends a line too.
      {"#define A 1\rx", "#define A 1\nx", true},
      // What the checker ignores is white space: a character beyond ASCII
      // or a NUL separates tokens and leaves a '#' the first of its line.
      {"\xC2\xA0#pragma x\nfloat y;", "#pragma x\nfloat y;", true},
      {"\xC3\xA9#pragma x\nfloat y;", "\xC3\xA9 #pragma x float y;", false},
      {"ab\xE2\x80\x8B"
       "c",
       "ab c", true},
      {"ab\xE2\x80\x8B"
       "c",
       "abc", false},
      {std::string_view("a\0b", 3), "a b", true},
      {std::string_view("a\0b", 3), "ab", false},
      // '$' is a character of its own, not part of a name.
      {"a$b", "a $ b", true},
      // Only a '#' that is a token of its own starts a directive; one at the
      // end of the text does not.
      {"## x\ny", "## x y", true},
      {"x\n#", "x #", true},
      // A comment before the '#' leaves it the first token of its line.
      {"/* c */ #pragma x\ny", "#pragma x\ny", true},
      // A line comment ends at a line break with blanks before it even
      // after a backslash, unlike a splice; a block comment ends at the
      // first star and slash, whatever splice stands between them.
      {"x // c \\ \ny", "x y", true},
      {"x /* c *\\\n/ y */ z", "x z", true},
      // Numbers take one period, and a sign only after an e.
      {"1.2.3", "1.2 .3", true},
      {"1p+5", "1p + 5", true},
      {"1e+5", "1e + 5", false},
      // Two periods are two tokens; there is no "->".
      {"a->b", "a - > b", true},
      {"a..b", "a . . b", true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(sameTokens(c.first, c.second), c.same) << c.first << "\n--\n" << c.second;
}

TEST(SourceTokensTest, UnclosedLiteralsStopAtTheirLine) {
  EXPECT_EQ(sourceTokens("s = \"ab\nc;"), (std::vector<std::string>{"s", "=", "\"ab", "c", ";"}));
  EXPECT_EQ(sourceTokens("c = '';"), (std::vector<std::string>{"c", "=", "''", ";"}));
  EXPECT_EQ(sourceTokens("c = '\\'';"), (std::vector<std::string>{"c", "=", "'\\''", ";"}));
}

TEST(SourceTokensTest, TokensAndDirectiveLines) {
  std::vector<std::string> tokens = sourceTokens("#pragma x\na<<=b...'c' <\\\n<= d");
  std::vector<std::string> expected = {
      "\n#", "pragma", "x", "\n", "a", "<<=", "b", "...", "'c'", "<<=", "d"};
  EXPECT_EQ(tokens, expected);
}

TEST(SourceTokensTest, ContinuationsAsTheCheckerReadsThem) {
  struct Case {
    const char *text;
    size_t at;
    size_t length;
  } cases[] = {
      {"a\\\nb", 1, 2},  {"a\\ \t\nb", 1, 4}, {"\\\r\nb", 0, 3},
      {"\\\n\rb", 0, 3}, {"\\\n\nb", 0, 2},   {"\\\r", 0, 2},
      {"\\x\n", 0, 0},   {"\\", 0, 0},        {"a\n", 0, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(continuationLength(c.text, c.at), c.length) << c.text;
}

} // namespace
