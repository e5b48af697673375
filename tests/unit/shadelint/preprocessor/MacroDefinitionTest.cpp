/*
 * Feeds short texts of #define lines to a preprocessor and checks what each leaves behind: the
 * macro hung on the name's identifier record and the message numbers collected in consumer_.
 * Entering a file only queues it for reading; the directives run as tokens are pulled, so a test
 * calls preprocess, lexes to the end of input, and only then looks at record, bodyOf or consumer_.
 * Tests that run several texts clear consumer_ and drop pp_ in between, while overrides set on
 * engine_ last for the whole test.
 */
#include "PreprocessorFixture.h"

#include "diagnostics/CoreMessages.h"

#include <string>

using namespace shadelint;
using namespace shadelint::testsupport;

namespace {

using MacroDefinitionTest = PreprocessorFixture;

// Sets only the language mode. The preprocessor takes its own preprocess-only switch as a separate
// argument, so tests on this fixture also pass true to preprocess.
class PreprocessOnlyMacroTest : public PreprocessorFixture {
protected:
  PreprocessOnlyMacroTest() : PreprocessorFixture(ModePreprocessOnly) {}
};

TEST_F(MacroDefinitionTest, BlankBeforeParenthesisMakesTheMacroObjectLike) {
  preprocess("#define X (a) a\n#define Y(a, b) b a\n#define Z\n");
  EXPECT_TRUE(lexSpellings().empty());
  EXPECT_TRUE(consumer_.messages.empty());

  const MacroInfo &x = *record("X")->macro;
  EXPECT_FALSE(x.isFunctionLike);
  EXPECT_EQ(bodyOf("X"), (std::vector<std::string>{"(", "a", ")", "a"}));
  EXPECT_FALSE(x.tokens[0].hasFlag(LeadingSpace)) << "the body starts without a blank";
  // The flag on the last token records the blank between ')' and 'a', which the spellings alone
  // would not show.
  EXPECT_TRUE(x.tokens[3].hasFlag(LeadingSpace));

  const MacroInfo &y = *record("Y")->macro;
  EXPECT_TRUE(y.isFunctionLike);
  ASSERT_EQ(y.parameterCount, 2u);
  EXPECT_EQ(y.parameters[0], record("a"));
  EXPECT_EQ(y.parameters[1], record("b"));
  // Indices count from 0 in the order written, so b in Y(a, b) gives 1; a name that is no
  // parameter gives -1.
  EXPECT_EQ(y.parameterIndex(record("b")), 1);
  EXPECT_EQ(y.parameterIndex(record("X")), -1);
  EXPECT_EQ(bodyOf("Y"), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(y.definition.length, 1);

  EXPECT_EQ(record("Z")->macro->tokenCount, 0u);
  EXPECT_FALSE(record("Z")->macro->used) << "defined in the main file";
}

TEST_F(MacroDefinitionTest, BodyRightAfterTheNameWarns) {
  preprocess("#define X+1\n");
  lexSpellings();
  ASSERT_EQ(consumer_.numbers(), std::vector<uint32_t>{3201});
  // Column 10 is the '+', directly behind the name in column 9. The warning does not reject the
  // definition, so X still gets its body.
  EXPECT_EQ(consumer_.messages[0].column, 10u);
  EXPECT_EQ(bodyOf("X"), (std::vector<std::string>{"+", "1"}));
}

TEST_F(MacroDefinitionTest, VariadicParameters) {
  preprocess("#define V(a, ...) a __VA_ARGS__\n#define E(...)\n#define W(a...) a\n");
  lexSpellings();
  const MacroInfo &v = *record("V")->macro;
  EXPECT_TRUE(v.isVariadic);
  ASSERT_EQ(v.parameterCount, 2u);
  // The '...' takes a parameter slot of its own, held by the __VA_ARGS__ record, which is why V(a,
  // ...) counts two parameters.
  EXPECT_EQ(v.parameters[1], pp_->vaArgs());
  EXPECT_TRUE(record("E")->macro->isVariadic);
  EXPECT_FALSE(record("W")->hasMacro) << "a named variadic parameter is rejected";
  EXPECT_EQ(consumer_.numbers(), std::vector<uint32_t>{3410});
}

TEST_F(MacroDefinitionTest, RejectedDefinitionKeepsTheOldOneAndEatsItsLine) {
  // The second S fails because b after '#' is no parameter, U because its body ends in '##', V
  // because its body begins with it. T is the valid counterpart: '#' stands before a parameter.
  // Only "next" may come out, or the rest of a rejected line has leaked into the text.
  preprocess("#define S(a) a\n#define S(a) # b rest of line\nnext\n"
             "#define T(a) # a\n#define U(a) a ## \n#define V ## a\n");
  EXPECT_EQ(lexSpellings(), std::vector<std::string>{"next"});
  EXPECT_EQ(consumer_.numbers(), (std::vector<uint32_t>{3411, 3413, 3412}));
  EXPECT_EQ(record("S")->macro->tokenCount, 1u) << "the first definition stays";
  EXPECT_EQ(bodyOf("T"), (std::vector<std::string>{"#", "a"}));
  EXPECT_FALSE(record("U")->hasMacro);
  EXPECT_FALSE(record("V")->hasMacro);
}

TEST_F(MacroDefinitionTest, RedefinitionRules) {
  struct Case {
    const char *text;
    std::vector<uint32_t> numbers;
  };
  const Case cases[] = {
      // Identical, down to the blanks: quiet.
      {"#define A 1 + 2\n#define A 1 + 2\n", {}},
      {"#define F(x,y) x+y\n#define F(x, y) x+y\n", {}},
      // Different blanks, tokens, parameters or shape: D3103 and its note.
      {"#define A 1 + 2\n#define A 1+2\n", {3103, 1000}},
      {"#define A 1\n#define A 2\n", {3103, 1000}},
      {"#define F(x) x\n#define F(y) y\n", {3103, 1000}},
      {"#define F(x) x\n#define F x\n", {3103, 1000}},
      {"#define F(...) x\n#define F(x) x\n", {3103, 1000}},
  };
  for (const Case &c : cases) {
    consumer_.clear();
    // preprocess builds the new preprocessor before it replaces pp_, so without this reset the old
    // one would still be alive during the construction.
    pp_.reset();
    preprocess(c.text);
    lexSpellings();
    EXPECT_EQ(consumer_.numbers(), c.numbers) << c.text;
    if (c.numbers.size() == 2) {
      EXPECT_EQ(consumer_.messages[0].line, 2u);
      EXPECT_EQ(consumer_.messages[1].line, 1u) << "the note points at the first definition";
      // "#define " is 8 characters long, so text + 8 is the macro's name; taking one character
      // works only while the cases use one-letter names.
      EXPECT_EQ(consumer_.messages[0].text, std::string(c.text + 8, 1) + " macro redefinition");
    }
  }
}

TEST_F(MacroDefinitionTest, QuietRedefinitionStillReportsAnUnusedFirstDefinition) {
  enableUnusedMacroWarnings();
  preprocess("#define A 1\n#define A 1\n#ifdef A\n#endif\n#define A 1\n");
  lexSpellings();
  // The first is replaced before any use; the third is left unused at the end.
  ASSERT_EQ(consumer_.numbers(), (std::vector<uint32_t>{3202, 3202}));
  EXPECT_EQ(consumer_.messages[0].line, 1u);
  EXPECT_EQ(consumer_.messages[1].line, 5u);

  // With D3103 turned off, a different definition is quiet too.
  consumer_.clear();
  pp_.reset();
  engine_->overrides()->suppress(3103);
  preprocess("#define B 1\n#define B 2\n#ifdef B\n#endif\n");
  lexSpellings();
  // B 1 is replaced before any use and is reported; #ifdef counts as a use of B 2, so a single
  // 3202 remains. Unused-macro warnings are still on because that setting sits in the engine, not
  // in the preprocessor that was reset.
  EXPECT_EQ(consumer_.numbers(), std::vector<uint32_t>{3202});
}

TEST_F(MacroDefinitionTest, MacrosOnKeywords) {
  // float lives in the folded table: the macro gets a plain name of its own,
  // which stays plain after #undef. int is a keyword of the main table: the
  // macro hangs on the keyword, which is a keyword again after #undef.
  preprocess("#define float half\n#define FLOAT4 x\n#define int short\n");
  lexSpellings();
  IdentifierInfo *plainFloat = record("float");
  ASSERT_NE(plainFloat, nullptr);
  EXPECT_EQ(plainFloat->kind, TokenIdentifier);
  EXPECT_TRUE(plainFloat->hasMacro);
  IdentifierInfo *suffixed = record("FLOAT4");
  ASSERT_NE(suffixed, nullptr) << "a suffixed name gets a record of its own";
  EXPECT_TRUE(suffixed->hasMacro);
  EXPECT_EQ(record("int")->kind, KwInt);
  EXPECT_TRUE(record("int")->hasMacro);
  EXPECT_TRUE(consumer_.messages.empty());

  pp_.reset();
  std::vector<Token> tokens;
  preprocess("#define float half\n#undef float\n#define int short\n#undef int\nfloat int\n");
  Token token;
  // Read by hand because lexSpellings keeps only text, and "float" is spelled the same as a
  // keyword or a plain name.
  for (pp_->lex(token); token.kind != TokenEndOfFile; pp_->lex(token))
    tokens.push_back(token);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].kind, TokenIdentifier);
  EXPECT_EQ(tokens[1].kind, KwInt);
}

TEST_F(MacroDefinitionTest, UsedFlagFollowsWhereTheMacroIsDefined) {
  Preprocessor &pp = preprocess("#define IN_MAIN 1\n");
  // Both files are entered before any token is read, so one lexSpellings call carries out both
  // definitions. The header's macro counts as used from the start, although nothing uses it.
  pp.enterSourceFile(addText("#define IN_HEADER 1\n", false, "header.h"), false);
  lexSpellings();
  EXPECT_TRUE(record("IN_HEADER")->macro->used);
  EXPECT_FALSE(record("IN_MAIN")->macro->used);
}

TEST_F(MacroDefinitionTest, ParameterListErrors) {
  struct Case {
    const char *text;
    uint32_t number;
  };
  const Case cases[] = {
      {"#define F(\n", 3408},     {"#define F(... x)\n", 3408}, {"#define F(a,)\n", 3407},
      {"#define F(a b)\n", 3410}, {"#define F(+)\n", 3409},     {"#define F(a\n", 3410},
  };
  for (const Case &c : cases) {
    consumer_.clear();
    pp_.reset();
    // The added line shows that the error stops at the end of its own line: "next" must come
    // through as ordinary text.
    preprocess((std::string(c.text) + "next\n").c_str());
    EXPECT_EQ(lexSpellings(), std::vector<std::string>{"next"}) << c.text;
    EXPECT_EQ(consumer_.numbers(), std::vector<uint32_t>{c.number}) << c.text;
    EXPECT_FALSE(record("F")->hasMacro);
  }
}

TEST_F(MacroDefinitionTest, DefinitionsBeyondTheRecordLimitsAreRejected) {
  std::string text = "#define P(p0";
  // p0 plus p1 to p255 makes 256 parameters, one more than the 255 that OK below is accepted with.
  for (int i = 1; i <= 255; ++i)
    text += ", p" + std::to_string(i);
  text += ") p0\n#define B";
  for (int i = 0; i < 65536; ++i)
    text += " x";
  text += "\n#define OK(p0";
  for (int i = 1; i < 255; ++i)
    text += ", p" + std::to_string(i);
  text += ") p0\nnext\n";
  preprocess(text.c_str());
  EXPECT_EQ(lexSpellings(), std::vector<std::string>{"next"});
  EXPECT_EQ(consumer_.numbers(), (std::vector<uint32_t>{3409, 401}));
  EXPECT_FALSE(record("P")->hasMacro);
  EXPECT_FALSE(record("B")->hasMacro);
  EXPECT_EQ(record("OK")->macro->parameterCount, 255u);
}

TEST_F(PreprocessOnlyMacroTest, KeptBlanksChangeNoDefinition) {
  // X must compare equal in both spellings, so the length of a run of blanks, a comment between
  // blanks and blanks at the end of the line make no difference.
  preprocess("#define X  a /* c */ +  b  \n#define S(p) #  p\n"
             "#define X a + b\n#define F/**/(a) a\n",
             true);
  lexSpellings();
  EXPECT_TRUE(consumer_.messages.empty()) << "the same definition as without blanks";
  EXPECT_EQ(bodyOf("X"), (std::vector<std::string>{"a", "_", "+", "_", "b"}))
      << "white space is kept, comments are not";
  EXPECT_EQ(bodyOf("S"), (std::vector<std::string>{"#", "p"}));
  EXPECT_FALSE(record("F")->macro->isFunctionLike) << "a comment separates like a blank";
}

} // namespace
