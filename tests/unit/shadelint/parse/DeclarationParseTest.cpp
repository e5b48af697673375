/*
 * Parses short declarations and checks what the parser leaves behind: the numbers of the messages
 * it reports and the log of calls it makes on the actions object. The tables pair a source text
 * with the exact list of numbers, an empty list meaning that the text is accepted. Checks on the
 * log show order and grouping but not values, since a literal appears there as '#'. The last test
 * puts its own token source between the preprocessor and the parser to turn a plain name into an
 * include-directive token.
 */
#include "ParserFixture.h"

#include <algorithm>

namespace shadelint::parsetest {
namespace {

class DeclarationParseTest : public ParserFixture {};

TEST_F(DeclarationParseTest, SpecifierClashes) {
  struct Case {
    const char *text;
    std::vector<uint32_t> numbers;
    // The flag decides whether a direction keyword after the type is reported: `float in x;` gives
    // no message without it and 4103 with it.
    bool pedantic = false;
  } cases[] = {
      {"in in float x;", {4401}},
      {"in out float x;", {}},
      {"float in x;", {}},
      {"float in x;", {4103}, true},
      {"const const float x;", {4404}},
      {"static uniform float x;", {4402}},
      {"signed unsigned int x;", {4472}},
      {"inline inline float f();", {4405}},
      {"packed packed float x[2];", {4406}},
      {"float int x;", {4403}},
      {"row_major column_major float4x4 m;", {}},
      {"3 x;", {5496}},
  };
  for (const Case &c : cases) {
    clearMessages();
    pedantic_ = c.pedantic;
    parse(c.text);
    EXPECT_EQ(numbers(), c.numbers) << c.text;
  }
  clearMessages();
  pedantic_ = false;
  parse("float int x;");
  // Ends the test on a wrong count, because the next line indexes the first message.
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].text, "type specifier 'int' clashes with previous 'float'");
  clearMessages();
  parse("in out float x;");
  EXPECT_EQ(calls(), (std::vector<std::string>{"declarator x inout", "group x..x"}));
}

TEST_F(DeclarationParseTest, StructDefinitions) {
  struct Case {
    const char *text;
    // The order counts. A missing ';' between members gives 4414 and one after the closing '}'
    // gives 4470, so `struct S { float a } float b;`, which lacks both, expects {4414, 4470}.
    std::vector<uint32_t> numbers;
  } cases[] = {
      {"struct S;", {4412}},
      {"struct S {};", {4100}},
      {"struct S { float a;; float b; };", {4101}},
      {"struct S { float a; float b };", {4414}},
      {"struct S { float a } float b;", {4414, 4470}},
      {"struct S { float a; } float b;", {4470}},
      {"struct S { float a; }; struct S t;", {}},
      // The skip stops at the '}' closing the clashing body.
      {"struct S { float a; }; struct S { float b; } t;", {4428, 5496}},
      {"typedef float T; struct T t;", {4416}},
      {"struct S { float f() { return 1; }; };", {4102}},
      {"struct S { float a, f(); };", {4468}},
      {"struct S { float f() { return 1;", {4469, 4421, 4413, 4470}},
  };
  // Many rows define S anew, and 4428 is expected just where one text defines it twice, so the
  // rows rely on parse starting without the declarations of earlier rows.
  for (const Case &c : cases) {
    clearMessages();
    parse(c.text);
    EXPECT_EQ(numbers(), c.numbers) << c.text;
  }
}

TEST_F(DeclarationParseTest, MemberFunctionBodiesSeeLaterMembers) {
  parse("struct S { float f() { return g; } float g; };");
  EXPECT_TRUE(messages().empty());
  // The body of f is parsed after `struct end`, when g is already a member. That is why `return g`
  // is logged after `member g`, although it comes first in the text.
  EXPECT_EQ(calls(), (std::vector<std::string>{"struct S", "struct body", "method f", "group f..f",
                                               "member g", "group g..g", "struct end",
                                               "declarator f() body", "body begin", "return g",
                                               "compound 1", "body end", "empty declaration"}));
}

TEST_F(DeclarationParseTest, DeclaratorsAndParameterLists) {
  struct Case {
    const char *text;
    std::vector<uint32_t> numbers;
  } cases[] = {
      {"float f(float a b);", {4420}},
      {"float f(float a b); float ok;", {4420}},
      {"float x[2](float a);", {}},
      {"float (float a);", {4407, 5496}},
      {"float f(float if);", {4463}},
      {"float return;", {4463, 5496}},
      {"float x : 3;", {4419}},
      {"float x : TEXCOORD[;", {4451}},
      {"float x : TEXCOORD[2;", {4452}},
      {"float x : register(;", {4449}},
      {"float x : register(c3;", {4449}},
      {"float x[2;", {4437}},
      {"float f() float", {4408}},
      {"float f() x", {4454}},
      {"float x y;", {4409}},
      {"float x, y z;", {4410}},
  };
  for (const Case &c : cases) {
    clearMessages();
    parse(c.text);
    EXPECT_EQ(numbers(), c.numbers) << c.text;
  }
  clearMessages();
  actions_.log.clear();
  parse("float4 p : POSITION; float2 t : TEXCOORD[2]; sampler2D s : register(s1);"
        "float a[3][];");
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(calls(), (std::vector<std::string>{"declarator p : POSITION", "group p..p",
                                               "declarator t : TEXCOORD[#]", "group t..t",
                                               "declarator s : s1 register", "group s..s",
                                               "declarator a[#][]", "group a..a"}));
  actions_.log.clear();
  parse("float f(in float a, out float b = 2) { }");
  EXPECT_EQ(calls(), (std::vector<std::string>{"parameter a", "parameter b", "initializer b = #",
                                               "declarator f() body", "body begin", "compound 0",
                                               "body end"}));
}

TEST_F(DeclarationParseTest, InitializersAndGroups) {
  struct Case {
    const char *text;
    // A comma may follow the last element but may not be missing between two: `{1, 2,}` is
    // accepted and `{1 2}` gives 4440.
    std::vector<uint32_t> numbers;
  } cases[] = {
      {"float x[2] = {};", {4467}},
      {"float x[2] = {1, 2,};", {}},
      {"float x[2] = {1 2};", {4440}},
      {"float x += 1;", {4409}},
      {"void f() { float x += 1; }", {4438}},
      {"float x[2] = {{1}, {2}};", {}},
      {"float x = sampler_state { };", {4462}},
  };
  for (const Case &c : cases) {
    clearMessages();
    parse(c.text);
    EXPECT_EQ(numbers(), c.numbers) << c.text;
  }
  clearMessages();
  actions_.log.clear();
  parse("float x = 1, y, z = {1, 2,};");
  // Each initializer follows its own declarator, y has none, and one group entry names the first
  // and last of the three. The trailing comma in `{1, 2,}` adds no element.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"declarator x", "initializer x = #", "declarator y",
                                      "declarator z", "initializer z = {#,#}", "group x..z"}));
  // A local declaration takes a compound assignment as '='; a global one
  // declares nothing.
  actions_.log.clear();
  parse("void f() { float x *= 2; }");
  std::vector<std::string> local = calls();
  EXPECT_NE(std::find(local.begin(), local.end(), "initializer x = #"), local.end());
  actions_.log.clear();
  parse("float x *= 2;");
  EXPECT_TRUE(calls().empty());
  actions_.log.clear();
  parse("struct S { float a; } s, t;");
  EXPECT_EQ(calls().back(), "group s..t struct");
}

// Stands in for a preprocessor that rewrites includes: the name
// "__include__" arrives as an include-directive token.
class IncludeMarkingSource : public TokenSource {
public:
  // The base class gets null pointers because the tokens come from inner, which is held by
  // reference and must outlive this object.
  explicit IncludeMarkingSource(TokenSource &inner)
      : TokenSource(nullptr, nullptr), inner_(inner) {}
  void lex(Token &token) override {
    inner_.lex(token);
    if (token.kind == TokenIdentifier && std::string(token.identifier()->name()) == "__include__")
      token.kind = TokenIncludeDirective;
  }
  void peek(Token &token) override { inner_.peek(token); }

private:
  TokenSource &inner_;
};

TEST_F(DeclarationParseTest, IncludeTokensReachTheActionsBetweenDeclarations) {
  start("__include__ float a; __include__ __include__ float b; __include__");
  IncludeMarkingSource source(*pp_);
  // Built by hand over the wrapper, while the parser that start() returns is ignored. start() must
  // still run first, because the wrapper reads from pp_.
  Parser parser(source, actions_, *engine_, mode_, false);
  parser.parseTranslationUnit(pp_->identifierTables());
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"include", "declarator a", "group a..a", "include", "include",
                                      "declarator b", "group b..b", "include"}));
}

} // namespace
} // namespace shadelint::parsetest
