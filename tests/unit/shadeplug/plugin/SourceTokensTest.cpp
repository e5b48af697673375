#include "plugin/SourceTokens.h"

#include <gtest/gtest.h>

using namespace kld;

namespace {

TEST(SourceTokensTest, TheSameProgramHoweverItIsLaidOut) {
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
  };
  for (const Case &c : cases)
    EXPECT_EQ(sameTokens(c.first, c.second), c.same) << c.first << "\n--\n" << c.second;
}

TEST(SourceTokensTest, TokensAndDirectiveLines) {
  std::vector<std::string_view> tokens = sourceTokens("#pragma x\na<<=b...'c'");
  std::vector<std::string_view> expected = {"\n#", "pragma", "x",   "\n", "a",
                                            "<<=", "b",      "...", "'c'"};
  EXPECT_EQ(tokens, expected);
}

} // namespace
