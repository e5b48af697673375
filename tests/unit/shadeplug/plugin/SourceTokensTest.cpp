/*
 * Checks that shader texts are compared by their tokens, so that layout and comments make no
 * difference while a changed token split does. One table compares pairs of texts, one test lists
 * the exact tokens of a small text, and the last table measures backslash line joins by
 * themselves. The joins matter to the other two because they are removed even in the middle of a
 * token.
 */
#include "plugin/SourceTokens.h"

#include <gtest/gtest.h>

using namespace kld;

namespace {

TEST(SourceTokensTest, TheSameProgramHoweverItIsLaidOut) {
  // A pair is the same only if both texts split alike: "x y" is two tokens and "xy" one. The sign
  // in "1.0e+5f" belongs to the number, so spaces around it change the tokens.
  struct Case {
    const char *first, *second;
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
  };
  for (const Case &c : cases)
    EXPECT_EQ(sameTokens(c.first, c.second), c.same) << c.first << "\n--\n" << c.second;
}

TEST(SourceTokensTest, TokensAndDirectiveLines) {
  std::vector<std::string> tokens = sourceTokens("#pragma x\na<<=b...'c' <\\\n<= d");
  // A directive opens with "\n#" and closes with "\n", which is what keeps "a # b" apart from
  // "a\n# b". Operators take the longest match, and "<" joined to "<=" across the continued line
  // gives "<<=" just like the unbroken one.
  std::vector<std::string> expected = {
      "\n#", "pragma", "x", "\n", "a", "<<=", "b", "...", "'c'", "<<=", "d"};
  EXPECT_EQ(tokens, expected);
}

TEST(SourceTokensTest, ContinuationsAsTheCheckerReadsThem) {
  // The length covers the backslash, any blanks after it and one line end; 0 means there is no
  // continuation at that position. CR LF and LF CR count as one line end, giving 3, but in
  // "\\\n\nb" the second LF is a line end of its own, giving 2.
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
