/*
 * Checks how expressions and statements are put together by reading the action log, in which an
 * expression is written out with parentheses around its operators and '#' for a literal. Snippets
 * are wrapped in `void f() { ... }` before parsing; statements() does this and then reduces the
 * log to the expression statements. Malformed snippets are compared by message numbers instead.
 * Many names in the snippets are undeclared and still give no message, so these tests are about
 * syntax and not name lookup.
 */
#include "ParserFixture.h"

namespace shadelint::parsetest {
namespace {

class ExpressionParseTest : public ParserFixture {
protected:
  // The text of the expression statements of `body`, in order.
  std::vector<std::string> statements(const std::string &body) {
    parse("void f() { " + body + " }");
    std::vector<std::string> result;
    // rfind with position 0 tests for the prefix at the start of the entry. The prefix is 21
    // characters long, so `expression statement (x+#)` yields `(x+#)`.
    for (const std::string &entry : calls())
      if (entry.rfind("expression statement ", 0) == 0)
        result.push_back(entry.substr(21));
    return result;
  }
};

TEST_F(ExpressionParseTest, OperatorsGroupByPrecedenceAndAssociativity) {
  struct Case {
    const char *source;
    // The parentheses show the tree. In `a + b * c - d` the product binds first, then '+' and '-'
    // group from the left, giving ((a+(b*c))-d); assignment and '?:' group from the right. Since x
    // is not a type, `(x) + 1` is a sum and not a cast.
    const char *grouped;
  } cases[] = {
      {"a = b = c;", "(a=(b=c))"},
      {"a ? b : c ? d : e;", "(a?b:(c?d:e))"},
      {"a - b - c;", "((a-b)-c)"},
      {"a + b * c - d;", "((a+(b*c))-d)"},
      {"a + b = c;", "((a+b)=c)"},
      {"a += b || c && d;", "(a+=(b||(c&&d)))"},
      {"a, b = c;", "(a,(b=c))"},
      {"a < b == c > d;", "((a<b)==(c>d))"},
      {"-a++ * !b;", "((-(a++))*(!b))"},
      {"a[b].c.d++;", "(a[b].c.d++)"},
      {"(float)x;", "cast<float>x"},
      {"(float4)(int)x;", "cast<float4>cast<int>x"},
      {"(x) + 1;", "(x+#)"},
      {"a ? b = c : d;", "(a?(b=c):d)"},
  };
  for (const Case &c : cases) {
    clearMessages();
    std::vector<std::string> result = statements(c.source);
    EXPECT_TRUE(messages().empty()) << c.source;
    EXPECT_EQ(result, std::vector<std::string>{c.grouped}) << c.source;
  }
}

TEST_F(ExpressionParseTest, CastsNeedOnlySpecifiersInTheParenthesis) {
  // T is a visible typedef: (T)x is a cast. In (const T)x, T sits at
  // position 2 during the test and is still an identifier, so the
  // parenthesis holds an expression: a constructor without arguments.
  parse("typedef float T; void f() { (T)x; (const float)x; }");
  EXPECT_TRUE(messages().empty());
  std::vector<std::string> log = calls();
  EXPECT_NE(std::find(log.begin(), log.end(), "expression statement cast<T>x"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "expression statement cast<float>x"), log.end());

  clearMessages();
  parse("typedef float T; void f() { (const T)x; }");
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{4427}));

  clearMessages();
  std::string fourteen;
  for (int i = 0; i < 14; ++i)
    fourteen += "const ";
  // With fourteen tokens in the parenthesis the result is a single 4471, and the repeated const is
  // not reported.
  parse("void f() { (" + fourteen + ")x; }");
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{4471}));
  clearMessages();
  std::string thirteen;
  // Twelve here, because `float` is the thirteenth token. The first const stands and the other
  // eleven repeat it, hence eleven times 4404 below.
  for (int i = 0; i < 12; ++i)
    thirteen += "const ";
  // Thirteen specifier tokens still make a cast (the repeated const clashes).
  parse("void f() { (" + thirteen + "float)x; }");
  EXPECT_EQ(numbers(), std::vector<uint32_t>(11, 4404));
}

TEST_F(ExpressionParseTest, CallsConstructorsAndTheirErrors) {
  parse("float g(float a); void f() { g(1, 2); float4(1, 2, 3, 4).x; g<float>(x); }");
  // A statement that starts with a type keyword is a declaration.
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{4407, 4464, 4104}));
  std::vector<std::string> log = calls();
  EXPECT_NE(std::find(log.begin(), log.end(), "expression statement g(#,#)"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "expression statement g<float>(x)"), log.end());

  struct Case {
    const char *body;
    // Position decides how a type keyword is read: `float4();` starts a statement and fails as a
    // declaration, while in `x = float4();` it is a constructor, whose empty argument list gives
    // 4426.
    std::vector<uint32_t> numbers;
  } cases[] = {
      {"float4();", {4407, 4464}}, {"x = float4();", {4426}},
      {"x = float4 1;", {4427}},   {"g(1 2);", {4430}},
      {"x.(1);", {4425}},          {"x[1;", {4439, 4001}},
      {"(x;", {4424, 4000}},       {"a ? b;", {4423}},
      {"switch (x) { }", {4438}},  {"static_cast<int>(x);", {4438}},
      {"x = 1 y;", {4422}},
  };
  for (const Case &c : cases) {
    clearMessages();
    parse(std::string("void f() { ") + c.body + " }");
    EXPECT_EQ(numbers(), c.numbers) << c.body;
  }
}

TEST_F(ExpressionParseTest, Statements) {
  parse("void f() { if (c) break; else d = 1; while (a) continue; do x; while (b);"
        " for (float i = 0; i < 2; i++) ; for (;;) ; return; discard; discard x; { } }");
  EXPECT_TRUE(messages().empty());
  // The number after `compound` counts statements: 0 for the empty inner block, 9 for the body of
  // f. The first two parts of a `for` header come before the `for` entry, so the declaration of i
  // and (i<#) precede it, and `for (;;)` gives two empty statements there. The conditions of if,
  // while and do and the step i++ leave no entry of their own.
  EXPECT_EQ(calls(), (std::vector<std::string>{"declarator f() body",
                                               "body begin",
                                               "if",
                                               "break",
                                               "expression statement (d=#)",
                                               "if end with else",
                                               "while",
                                               "continue",
                                               "while end",
                                               "do",
                                               "expression statement x",
                                               "do end",
                                               "declarator i",
                                               "initializer i = #",
                                               "group i..i",
                                               "declaration statement",
                                               "expression statement (i<#)",
                                               "for",
                                               "empty statement",
                                               "for end",
                                               "empty statement",
                                               "empty statement",
                                               "for",
                                               "empty statement",
                                               "for end",
                                               "return",
                                               "discard",
                                               "discard",
                                               "compound 0",
                                               "compound 9",
                                               "body end"}));

  struct Case {
    const char *body;
    std::vector<uint32_t> numbers;
  } cases[] = {
      {"if x;", {4444}},       {"while x;", {4443}},           {"for x;", {4433}},
      {"for (;; x;", {4434}},  {"break x;", {4446}},           {"discard x y;", {4442}},
      {"return x y;", {4422}}, {"do x; while (a) y;", {4431}},
  };
  for (const Case &c : cases) {
    clearMessages();
    parse(std::string("void f() { ") + c.body + " }");
    EXPECT_EQ(numbers(), c.numbers) << c.body;
  }
  clearMessages();
  // The input ends inside the body, and the missing '}' is reported once.
  parse("void f() { x = 1;");
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{4421}));
}

TEST_F(ExpressionParseTest, RejectedConditionsStillParseTheirBodies) {
  actions_.rejectConditions = true;
  parse("void f() { if (a) x; else y; while (b) z; for (;c;) w; u; }");
  EXPECT_TRUE(messages().empty());
  // The statements inside the rejected constructs are parsed and logged, but no `if end`, `while
  // end` or `for end` follows. Of the four statements in the body just `u;` is counted, so the
  // compound has 1 and is marked with errors.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"declarator f() body", "body begin", "if",
                                      "expression statement x", "expression statement y", "while",
                                      "expression statement z", "empty statement",
                                      "expression statement c", "for", "expression statement w",
                                      "expression statement u", "compound 1 errors", "body end"}));
}

} // namespace
} // namespace shadelint::parsetest
