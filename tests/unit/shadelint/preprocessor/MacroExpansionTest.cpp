#include "preprocessor/IdentifierTable.h"
#include "preprocessor/MacroArgs.h"
#include "preprocessor/MacroInfo.h"
#include "preprocessor/Preprocessor.h"

#include "ExpansionFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::testsupport;

namespace {

struct ExpansionCase {
  const char *source;
  const char *expected; // spellings, one blank wherever a token follows white space
  std::vector<uint32_t> messages;
};

class MacroExpansionTest : public ExpansionFixture {
protected:
  void check(const ExpansionCase &c, LanguageModeKind mode = ModeCg) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(preprocess(c.source, mode), c.expected);
    EXPECT_EQ(numbers(), c.messages);
    restart();
  }
};

TEST_F(MacroExpansionTest, SubstitutesArgumentsAndRescans) {
  const ExpansionCase cases[] = {
      // Object-like chains, and an argument expanded before it is put in.
      {"#define A B\n#define B 1\nA + A\n", "1 + 1", {}},
      {"#define F(x) x\nF(F(1))\n", "1", {}},
      {"#define F(x) [x]\n#define G(x) F(x) F(x)\nG(2)\n", "[2] [2]", {}},
      // Only parentheses group: other brackets do not hide a ','.
      {"#define F(x) [x]\nF((a, b)) F(((c), d))\n", "[(a, b)] [((c), d)]", {}},
      {"#define F(x) [x]\nF([c, d])\n", "F d])", {3417}},
      {"#define F(x, y) y x\nF(1 2, 3 4)\n", "3 4 1 2", {}},
      // A result that names a function-like macro takes the text that follows.
      {"#define F(x) <x>\n#define G F\nG(1)\n", "<1>", {}},
      // A name that is not followed by '(' stays, and so does what came next.
      {"#define F(x) x\n#define G(x) x\nF G H\n", "F G H", {}},
      {"#define F(x) x\nF\n", "F", {}},
      {"#define F(x) x\nF\n(1)\n", "1", {}},
      // Recursion is blocked while a macro's own body is replayed.
      {"#define F(x) x F\nF(1)(2)\n", "1 F(2)", {}},
      {"#define A B\n#define B A\nA B\n", "A B", {}},
      {"#define A a A\nA\n", "a A", {}},
      // Macros without parameters.
      {"#define G() body\nG() G ( ) G(1)\n", "body body G", {3418}},
  };
  for (const ExpansionCase &c : cases)
    check(c);
}

TEST_F(MacroExpansionTest, StringizesArguments) {
  const ExpansionCase cases[] = {
      {"#define S(x) # x\nS(a \"b\\c\")\n", R"("a \"b\\c\"")", {}},
      {"#define S(x) #x\nS('\\'' '\"')\n", R"("'\\'' '\"'")", {}},
      // One blank wherever white space, a comment or a line break separated
      // two tokens, none at the ends.
      {"#define S(x) #x\nS(  a   b/**/c\nd  )\n", R"("a b c d")", {}},
      {"#define S(x) #x\nS(a+b) S()\n", R"("a+b" "")", {}},
      // The spelling is the source text, size suffix included.
      {"#define S(x) #x\nS(int4 Float3x3 x)\n", R"("int4 Float3x3 x")", {}},
      // Operands of '#' are not expanded; the argument is stringized again for
      // every use only once.
      {"#define A 1\n#define S(x) #x #x\nS(A)\n", R"("A" "A")", {}},
      {"#define S(x) #x\n#define X(x) S(x)\n#define A 1\nX(A)\n", R"("1")", {}},
      // Pasted and generated tokens start no line of the source.
      {"#define S(x) #x\n#define X(x) S(x)\n#define C(a, b) a ## b\nX((C(p, q)))\n",
       R"x("(pq)")x",
       {}},
      {"#define S(x) #x\n#define X(x) S(x)\n#define C(a, b) a ## b\nX(u C(p, q))\n",
       R"("u pq")",
       {}},
      {"#define S(x) #x\n#define X(x) S(x)\n#define B p q##r\nX(B)\n", R"("p qr")", {}},
      {"#define S(x) #x\n#define X(x) S(x)\n#define Q q\nX(1\nQ)\n", R"("1 q")", {}},
  };
  for (const ExpansionCase &c : cases)
    check(c);
}

TEST_F(MacroExpansionTest, PastesTokens) {
  const ExpansionCase cases[] = {
      {"#define C(x) x ## 1\nC(a) C(+)\n", "a1 + 1", {3420}},
      {"#define J(a, b, c) a ## b ## c\nJ(x, y, z) J(1, 2, 3) J(, y, ) J(, , ) J(<, <, =)\n",
       "xyz 123 y <<=",
       {}},
      // The result is looked up and rescanned.
      {"#define C(a, b) a ## b\n#define AB 42\nC(A, B)\n", "42", {}},
      // Operands are not expanded; the result is.
      {"#define C(a, b) a ## b\n#define A 1\nC(A, B) C(A, )\n", "AB 1", {}},
      {"#define C(a, b) a##b\nC(x y, z w)\n", "x yz w", {}},
      {"#define C(a, b) a ## b\nC(/, /) C(., .)\n", "/ / . .", {3420, 3420}},
      {"#define C(a, b) a ## b\nC(\"s\", x) C(1, .5e+3)\n", "\"s\" x 1.5e+3", {3420}},
      // An object-like body pastes too.
      {"#define O x ## y ## 1\nO\n", "xy1", {}},
  };
  for (const ExpansionCase &c : cases)
    check(c);
}

TEST_F(MacroExpansionTest, HandlesEmptyAndVariadicArguments) {
  const ExpansionCase cases[] = {
      {"#define F(x, y) [x|y]\nF(,) F(1,) F(,2)\n", "[|] [1|] [|2]", {}},
      {"#define V(a, ...) f(a, ## __VA_ARGS__)\nV(1)\n", "f(1)", {3104}},
      {"#define V(a, ...) f(a, ## __VA_ARGS__)\nV(1,2)\n", "f(1,2)", {3104}},
      {"#define V(a, ...) f(a, ## __VA_ARGS__)\nV(1,)\n", "f(1, )", {}},
      {"#define V(a, ...) f(a, __VA_ARGS__)\nV(1) V(1, 2, (3, 4))\n", "f(1,) f(1, 2, (3, 4))", {}},
      {"#define V(...) [__VA_ARGS__]\nV() V(a, b)\n", "[] [a, b]", {}},
      {"#define V(...) #__VA_ARGS__\nV(a,b , c)\n", R"("a,b , c")", {}},
  };
  for (const ExpansionCase &c : cases)
    check(c);
}

TEST_F(MacroExpansionTest, AbandonsUsesWithBadArgumentLists) {
  const ExpansionCase cases[] = {
      {"#define F(x) x\nF(1\n", "F", {3416}},
      // What follows the ',' stays in the text.
      {"#define F(x) x\nF(1, 2) after\n", "F 2) after", {3417}},
      {"#define F() x\nF(1, 2) after\n", "F 2) after", {3417}},
      {"#define F(x, y) x\nF(1) after\n", "F after", {3418}},
      {"#define V(x, y, ...) x\nV(1) after\n", "V after", {3418}},
      // An argument list cut short inside an argument does not run on into
      // the text after the use.
      {"#define LP (\n#define ID(x) [x]\n#define F(x) x\nID(F LP 1) after\n", "[F] after", {3416}},
      // A directive among the arguments is carried out.
      {"#define F(x) [x]\nF(1\n#define Q 2\nQ)\n", "[1 2]", {3101}},
      // One that removes the macro leaves the name standing.
      {"#define F(x) [x]\nF(1\n#undef F\n) after\n", "F after", {3101}},
      {"#define F(x) [x]\nF(1\n#undef F\n#define F(a, b) a b\n) F(2, 3)\n", "F 2 3", {3101, 3101}},
  };
  for (const ExpansionCase &c : cases)
    check(c);
}

TEST_F(MacroExpansionTest, KeepsPreprocessedTextFaithful) {
  // Kept white space and comments change nothing that is invoked,
  // stringized or pasted, and argument tokens keep their separation.
  const ExpansionCase cases[] = {
      {"#define F(x) x\nF (float a)  F /* c */ ( int b )\n", "float a  int b\n", {}},
      {"#define F(x) [x]\nF /* c */\n  (1) F + 1\n", "[1] F + 1\n", {}},
      {"#define F(x) <x>\nF(a\nb) F(\nc)\n", "<a b> <c>\n", {}},
      {"#define S(x) #  x\nS( a  /* c */ b\nc )\n", "\"a b c\"\n", {}},
      {"#define C(a, b) a  ##  b\nC(x, y) C( p q ,  r s )\n", "xy p qr s\n", {}},
      {"#define C(a, b) a /* c */ ## /* d */ b\nC(x, y)\n", "xy\n", {}},
      {"#define V(a, ...) f(a, ## __VA_ARGS__)\nV(1)\n", "f(1)\n", {3104}},
      {"#define E\nx E y\n", "x  y\n", {}},
      // A body continued over a line splice stays on one line.
      {"#define F(a) a + \\\n    a\nF(1)\n", "1 +  1\n", {}},
  };
  for (const ExpansionCase &c : cases)
    check(c, ModePreprocessOnly);
}

TEST_F(MacroExpansionTest, RestoresKeywordsAndSuffixes) {
  start("#define T float\n#define P(t) t ## 4\n#define M(t) t ## 2x3\nT P(float) M(half) P(x)\n");
  std::vector<Token> tokens = readAll();
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].kind, KwFloat);
  EXPECT_EQ(tokens[0].suffix, 0);
  EXPECT_EQ(tokens[1].kind, KwFloat);
  EXPECT_EQ(tokens[1].suffix, 4);
  EXPECT_EQ(spell(tokens[1]), "float4");
  EXPECT_EQ(tokens[2].kind, KwHalf);
  EXPECT_EQ(tokens[2].suffix, 0x23);
  EXPECT_EQ(tokens[3].kind, TokenIdentifier);
  EXPECT_EQ(spell(tokens[3]), "x4");
  EXPECT_TRUE(tokens[3].hasIdentifier());
}

TEST_F(MacroExpansionTest, PointsEveryTokenBackToTheUse) {
  start("#define F(x) (x + 1)\nint y = F( 2 );\n");
  std::vector<Token> tokens = readAll();
  ASSERT_EQ(tokens.size(), 9u);
  SourceLocation nameLocation = tokens[3].location;
  for (size_t i = 3; i < 8; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(tokens[i].location.isExpansion());
    SourceRange use = sm_->expansionSite(tokens[i].location);
    EXPECT_EQ(sm_->columnOf(use.start), 9u);
    EXPECT_EQ(use.length, 6); // F( 2 )
    EXPECT_EQ(sm_->lineOf(use.start), 2u);
    EXPECT_EQ(sm_->expansionSite(nameLocation), use);
  }
  // The argument's token is spelled where it was written.
  EXPECT_EQ(sm_->columnOf(tokens[4].location), 12u);
  EXPECT_EQ(sm_->lineOf(tokens[4].location), 2u);
  EXPECT_TRUE(tokens[3].hasFlag(LeadingSpace));
  EXPECT_FALSE(tokens[8].location.isExpansion());
}

TEST_F(MacroExpansionTest, EmptyExpansionPassesItsPlaceOn) {
  start("#define E\nE x\n  E\ny E z\n");
  std::vector<Token> tokens = readAll();
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_TRUE(tokens[0].hasFlag(StartOfLine));
  EXPECT_FALSE(tokens[0].hasFlag(LeadingSpace));
  // y starts its own line; z takes the blank before E.
  EXPECT_TRUE(tokens[1].hasFlag(StartOfLine));
  EXPECT_TRUE(tokens[2].hasFlag(LeadingSpace));
  EXPECT_FALSE(tokens[2].hasFlag(StartOfLine));
}

TEST_F(MacroExpansionTest, BuiltinValuesStandAtTheirUse) {
  start("#define L __LINE__\nL\n__FILE__\n");
  std::vector<Token> tokens = readAll();
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(spell(tokens[0]), "2");
  EXPECT_EQ(spell(tokens[1]), "\"main.cg\"");
  for (const Token &token : tokens) {
    SourceLocation use = token.location;
    while (use.isExpansion())
      use = sm_->expansionUseLocation(use);
    EXPECT_STREQ(sm_->fileNameOf(use), "main.cg");
  }
  EXPECT_EQ(sm_->lineOf(sm_->expansionUseLocation(tokens[1].location)), 3u);
}

// A lone backslash never reaches an argument list (stray characters are
// dropped there), so the argument is made by hand.
TEST_F(MacroExpansionTest, StringizingReportsATrailingBackslash) {
  start("\\ \\\n");
  SourceLocation base = sm_->makeLocation(mainFileId_, 0);
  Token tokens[3] = {Token(TokenUnknown, base, 1), Token(TokenUnknown, base.offsetBy(2), 1),
                     Token(TokenEndOfFile, base.offsetBy(3), 0)};
  tokens[1].setFlag(LeadingSpace);
  MacroArgs args;
  args.assign(tokens, 3, 1, false);
  const Token &first = args.stringified(0, *preprocessor_);
  EXPECT_EQ(spell(first), "\"\\ \"");
  EXPECT_EQ(numbers(), std::vector<uint32_t>{3419});
  EXPECT_EQ(messages()[0].column, 4u);
  // The string is made once per use.
  SourceLocation made = first.location;
  EXPECT_EQ(args.stringified(0, *preprocessor_).location, made);
  EXPECT_EQ(numbers().size(), 1u);
  EXPECT_EQ(testutil::fatalCodeOf([&] { args.unexpanded(1); }), 1);
}

} // namespace
