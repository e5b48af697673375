/*
 * Checks the evaluation of #if conditions: the value, the messages with their columns and
 * highlights, and how much of the line is read. A condition is placed in a source as the rest of a
 * directive line, a new preprocessor is opened on it, and the evaluation is followed by reading
 * the next token, which has to be the word on the following line. Most tests are tables run
 * through check(); those that need a macro open the preprocessor themselves, define the macro and
 * then evaluate. A last test covers the operator precedence table.
 */
#include "preprocessor/PPValue.h"

#include "diagnostics/FileSystem.h"
#include "diagnostics/LanguageMode.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/MacroInfo.h"
#include "preprocessor/Preprocessor.h"
#include "preprocessor/Token.h"
#include "support/StringList.h"
#include "target/TargetDescription.h"

#include "MessageRecorder.h"
#include "PreprocessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::testsupport;

namespace {

// A message without its highlights: most cases only care where it points.
struct Shown {
  uint32_t number;
  uint32_t column;
  std::string text;

  // Lets a whole list of expected messages be compared in one assertion.
  friend bool operator==(const Shown &, const Shown &) = default;
  // Used by the test framework to print the messages when a comparison fails.
  friend std::ostream &operator<<(std::ostream &out, const Shown &s) {
    return out << "D" << s.number << " col " << s.column << " \"" << s.text << "\"";
  }
};

// An empty message list is a demand for silence, not a case left unchecked.
struct ConditionCase {
  const char *condition;
  bool value;
  std::vector<Shown> messages;
};

class ConditionEvaluationTest : public MessageFixture {
protected:
  void SetUp() override {
    MessageFixture::SetUp();
    fileSystem_ = createFileSystem(engine_);
    searchPaths_ = std::make_unique<StringList>(4, 64);
  }

  // The preprocessor was given raw pointers to the search paths and the file system, so it is
  // destroyed before them, and the base fixture is torn down last.
  void TearDown() override {
    preprocessor_.reset();
    searchPaths_.reset();
    fileSystem_.reset();
    MessageFixture::TearDown();
  }

  // A preprocessor reading `condition` as the rest of an #if line, followed
  // by a line holding the word "after".
  Preprocessor &open(const std::string &condition, LanguageModeKind mode) {
    // The old preprocessor was given the address of mode_, so it goes before mode_ is overwritten.
    preprocessor_.reset();
    mode_ = LanguageMode(mode);
    mode_.extensionKeywords = 0;
    preprocessor_ = Preprocessor::create(fileSystem_.get(), searchPaths_.get(), sm_, engine_,
                                         &mode_, &prologue_, mode == ModePreprocessOnly, false);
    SourceLocation location = place(condition + "\nafter\n");
    // The text holds neither # nor if, so directive mode is entered by hand once the file is open.
    preprocessor_->enterSourceFile(location.id, true);
    preprocessor_->enterDirectiveMode();
    return *preprocessor_;
  }

  // Evaluates and checks that the whole line, and nothing more, was read.
  bool evaluate(const std::string &condition, LanguageModeKind mode = ModeCg) {
    clearMessages();
    Preprocessor &preprocessor = open(condition, mode);
    bool value = preprocessor.evaluateCondition();
    Token next;
    // If the evaluation stopped early a leftover token would show up here, and if it read too far
    // the word would be gone. This also applies to conditions that fail, so an error must still
    // consume its line.
    preprocessor.lexSkippingBlanks(next);
    EXPECT_EQ(next.kind, TokenIdentifier) << "the line was not consumed exactly";
    if (next.hasIdentifier()) {
      EXPECT_STREQ(next.identifier()->name(), "after");
    }
    return value;
  }

  std::vector<Shown> shown() const {
    std::vector<Shown> result;
    for (const Recorded &message : messages())
      result.push_back({message.number, message.column, message.text});
    return result;
  }

  void check(const ConditionCase &c, LanguageModeKind mode = ModeCg) {
    SCOPED_TRACE(c.condition);
    EXPECT_EQ(evaluate(c.condition, mode), c.value);
    EXPECT_EQ(shown(), c.messages);
  }

  // Gives `name` an object-like macro with an empty body, as #define would.
  MacroInfo *defineMacro(const char *name) {
    // Call this after open(), since the identifier belongs to the current preprocessor's tables;
    // the next open() discards the macro with them.
    IdentifierInfo *info =
        getIdentifier(preprocessor_->identifierTables().main, name, name + std::strlen(name));
    info->setHasMacro(true);
    info->setMacro(createMacroInfo(preprocessor_->arena(), SourceRange{}, 0, nullptr, 0, nullptr));
    return info->macro;
  }

  std::unique_ptr<FileSystem> fileSystem_;
  std::unique_ptr<StringList> searchPaths_;
  LanguageMode mode_{ModeCg};
  PrologueProvider prologue_{nullptr};
  std::unique_ptr<Preprocessor> preprocessor_;
};

// Results are compared inside the condition, because the evaluation itself only returns true or
// false. In 1 << 2 + 1 the sum comes first and gives 8. In 1 | 2 ^ 3 & 4 the steps are 3 & 4 = 0,
// 2 ^ 0 = 2 and 1 | 2 = 3. Division truncates toward zero, so -7 / 2 is -3 with remainder -1. In 0
// ? 1 : 2 == 2 the comparison belongs to the last operand.
TEST_F(ConditionEvaluationTest, ArithmeticAndPrecedence) {
  const ConditionCase cases[] = {
      {"1", true, {}},
      {"0", false, {}},
      {"1 + 2 * 3 == 7", true, {}},
      {"(1 + 2) * 3 == 9", true, {}},
      {"1 | 2 ^ 3 & 4", true, {}},
      {"(1 | 2 ^ 3 & 4) == 3", true, {}},
      {"1 << 2 + 1 == 8", true, {}},
      {"1 < 2 == 1", true, {}},
      {"10 / 3 == 3", true, {}},
      {"-7 / 2 == -3", true, {}},
      {"-7 % 2 == -1", true, {}},
      {"7u / 2 == 3", true, {}},
      {"6 - 2 - 1 == 3", true, {}},
      {"~0 == -1", true, {}},
      {"!0", true, {}},
      {"!5", false, {}},
      {"+3 == 3", true, {}},
      {"-(-1) == 1", true, {}},
      {"-1 * -1 == 1", true, {}},
      {"0x10 == 16 && 010 == 8 && 0 == 00", true, {}},
      {"'A' == 65", true, {}},
      {"'\\n' == 10", true, {}},
      {"0 || 0 ? 5 : 6", true, {}},
      {"1 && 0 || 1", true, {}},
      {"1 ? 0 : 1", false, {}},
      {"0 ? 1 : 2 == 2", true, {}},
      {"(1 ? 0 ? 3 : 4 : 5) == 4", true, {}},
      {"-2147483647 - 1 == -2147483648", true, {}},
  };
  for (const ConditionCase &c : cases)
    check(c);
}

// Values have 32 bits and carry a signedness, and mixing the two converts the signed side to
// unsigned. A message appears only when that changes the value: -1 becomes 4294967295, so -1 < 0u
// is false. A comparison gives an unsigned result, so (1 < 2) - 2 wraps to 4294967295 and is
// greater than 0, while (1 && 2) - 2 is a signed -1. The logical shift turns -8, which is
// 0xFFFFFFF8, into 0x7FFFFFFC.
TEST_F(ConditionEvaluationTest, SignednessOfLiteralsAndResults) {
  const char *overflow = "integer overflow in pre-processor expression";
  const ConditionCase cases[] = {
      // A decimal literal that fits 32 bits is signed, whatever its value.
      {"2147483648 < 0", true, {}},
      {"4294967295 == -1", true, {}},
      // Hexadecimal literals and 'u' suffixes are unsigned.
      {"0x80000000 > 0", true, {}},
      {"0xFFFFFFFF == -1",
       true,
       {{3203, 12, "implicitly converted right hand side of operator from -1 to 4294967295"}}},
      {"-1 < 0", true, {}},
      {"-1 < 0u",
       false,
       {{3203, 4, "implicitly converted left hand side of operator from -1 to 4294967295"}}},
      {"0u > -1",
       false,
       {{3203, 4, "implicitly converted right hand side of operator from -1 to 4294967295"}}},
      {"-2 == 0xFFFFFFFE",
       true,
       {{3203, 4, "implicitly converted left hand side of operator from -2 to 4294967294"}}},
      // Comparisons give unsigned results, "&&" and "||" signed ones.
      {"(1 < 2) - 2 > 0", true, {{3204, 9, overflow}}},
      {"(1 == 1) - 2 > 0", true, {{3204, 10, overflow}}},
      {"(1 && 2) - 2 < 0", true, {}},
      {"(0 || 1) - 2 < 0", true, {}},
      // "!" makes its result signed; names are unsigned 0.
      {"!0u - 2 < 0", true, {}},
      {"UNDEFINED - 1 > 0", true, {{3204, 11, overflow}}},
      // The right shift is logical, also for a negative value.
      {"(-8 >> 1) > 0", true, {}},
      {"(-8 >> 1) == 0x7FFFFFFC", true, {}},
      // No conversion around "&&", "||" and the shifts.
      {"-1 && 1u", true, {}},
      {"-1 << 1u == -2", true, {}},
      {"'\\xff' < 0", true, {}},
      {"'\\xff' == -1", true, {}},
  };
  for (const ConditionCase &c : cases)
    check(c);
}

// An overflow only warns, and the wrapped value is used: 65536 * 65536 is 2 to the power 32, which
// wraps to 0, so the condition is false. Signedness sets the limit: 1 << 31 does not fit a signed
// value but 1u << 31 fits an unsigned one, and -1 << 31 is exactly the smallest signed value.
// Operands skipped by &&, || or ?: stay silent, including a literal that is too large.
TEST_F(ConditionEvaluationTest, OverflowWarnings) {
  const char *overflow = "integer overflow in pre-processor expression";
  const ConditionCase cases[] = {
      {"2147483647 + 1", true, {{3204, 12, overflow}}},
      {"0xFFFFFFFF + 1", false, {{3204, 12, overflow}}},
      {"-2147483647 - 2", true, {{3204, 13, overflow}}},
      {"0u - 1", true, {{3204, 4, overflow}}},
      {"65536 * 65536", false, {{3204, 7, overflow}}},
      {"-1 * -2147483648", true, {{3204, 4, overflow}}},
      {"1 << 31", true, {{3204, 3, overflow}}},
      {"1u << 31", true, {}},
      {"1 << 30", true, {}},
      {"-1 << 31", true, {}},
      {"-1 << 32", true, {{3204, 4, overflow}}},
      {"2u << 31", false, {{3204, 4, overflow}}},
      {"1 << -1", true, {{3204, 3, overflow}}},
      {"2 >> 32", false, {{3204, 3, overflow}}},
      {"2 >> 31", false, {}},
      {"2147483647 * 2 == -2", true, {{3204, 12, overflow}}},
      // Unsigned products that fit 32 bits are no overflow.
      {"0x7FFFFFFF * 2 == 0xFFFFFFFE", true, {}},
      // A value that is never used warns of nothing.
      {"1 || 2147483647 + 1", true, {}},
      {"0 && 2147483647 + 1", false, {}},
      {"1 ? 1 : 2147483647 + 1", true, {}},
      {"0 ? 2147483647 + 1 : 0", false, {}},
      {"0 && -1 < 0u", false, {}},
      {"0 && 4294967296", false, {}},
  };
  for (const ConditionCase &c : cases)
    check(c);
}

// A literal that is too large is reported and cut to its low 32 bits, and the evaluation goes on:
// 99999999999 less 23 times 4294967296 is 1215752191. A binary literal also keeps its value after
// its message. Floating point literals and malformed ones make the condition false.
TEST_F(ConditionEvaluationTest, LiteralsTooLargeOrNotIntegers) {
  const ConditionCase cases[] = {
      {"4294967296", false, {{2205, 1, "integer literal too large"}}},
      {"99999999999 == 1215752191", true, {{2205, 1, "integer literal too large"}}},
      {"1.0", false, {{3432, 1, "illegal floating point literal in pre-processor expression"}}},
      {"1 + 1e3", false, {{3432, 5, "illegal floating point literal in pre-processor expression"}}},
      {"1e", false, {{2408, 2, "exponent has no digits"}}},
      {"08", false, {{2410, 2, "invalid suffix '8' for integer constant"}}},
      {"0b101 == 5", true, {{2100, 1, "binary integer literals are an extension"}}},
      {"'\\x'", false, {{2411, 2, "\\x used with no following hex digits"}}},
  };
  for (const ConditionCase &c : cases)
    check(c);
}

// Unlike an overflow, a zero divisor ends the evaluation even in an operand whose value is not
// needed, so 1 || 1 % 0 is false although its left side is true. The message points at the
// operator.
TEST_F(ConditionEvaluationTest, DivisionByZeroFailsEvenWhereNotEvaluated) {
  const ConditionCase cases[] = {
      {"1 / 0", false, {{3436, 3, "division by zero in pre-processor expression"}}},
      {"1 % 0", false, {{3436, 3, "modulo by zero in pre-processor expression"}}},
      {"0 && (1/0)", false, {{3436, 8, "division by zero in pre-processor expression"}}},
      {"1 || 1 % 0", false, {{3436, 8, "modulo by zero in pre-processor expression"}}},
      {"0 ? 1 / 0 : 1", false, {{3436, 7, "division by zero in pre-processor expression"}}},
      {"1 / (2 - 2)", false, {{3436, 3, "division by zero in pre-processor expression"}}},
  };
  for (const ConditionCase &c : cases)
    check(c);
}

// In preprocess-only mode true is treated like an undefined name and counts as 0. The type
// keywords count as 0 in both modes tested.
TEST_F(ConditionEvaluationTest, TrueIsAnExtensionOutsidePreprocessOnlyMode) {
  const char *text = "keyword 'true' allowed in preprocessor extensions as an extension";
  check({"true", true, {{3105, 1, text}}}, ModeCg);
  check({"true", true, {{3105, 1, text}}}, ModeCgFx);
  check({"!true", false, {{3105, 2, text}}}, ModeCg);
  check({"true", false, {}}, ModePreprocessOnly);
  for (LanguageModeKind mode : {ModeCg, ModePreprocessOnly}) {
    check({"false", false, {}}, mode);
    check({"!false", true, {}}, mode);
    check({"UNDEFINED_NAME", false, {}}, mode);
    check({"int || float || struct", false, {}}, mode);
  }
}

TEST_F(ConditionEvaluationTest, BlanksAndCommentsBetweenTokens) {
  check({"1 /* one */ + /* two */ 1 == 2 // end", true, {}}, ModePreprocessOnly);
  check({"defined /* c */ ( /* c */ X /* c */ )", false, {}}, ModePreprocessOnly);
  check({"\t1\t+\t1 ==\t2", true, {}}, ModeCg);
}

// check() opens a new preprocessor, so a macro defined beforehand would be lost. These cases
// therefore open, define and evaluate step by step.
TEST_F(ConditionEvaluationTest, DefinedWithAndWithoutParentheses) {
  for (const char *condition : {"defined X", "defined(X)", "defined ( X )", "defined X && 1"}) {
    SCOPED_TRACE(condition);
    clearMessages();
    Preprocessor &preprocessor = open(condition, ModeCg);
    MacroInfo *macro = defineMacro("X");
    EXPECT_TRUE(preprocessor.evaluateCondition());
    EXPECT_TRUE(messages().empty());
    // Testing a name with defined marks its macro as used.
    EXPECT_EQ(macro->used, 1);
  }
  check({"defined Y", false, {}});
  check({"defined(Y)", false, {}});
  check({"!defined Y", true, {}});
  // The result of defined is unsigned, so 0 - 1 wraps to 4294967295 with an overflow message and
  // is greater than 0.
  check({"defined(Y) - 1 > 0", true, {{3204, 12, "integer overflow in pre-processor expression"}}});
  // The built-in macros count as defined.
  check({"defined __LINE__ && defined(__FILE__)", true, {}});
}

// The operand is still parsed, but since its value is not needed the macro must not be marked as
// used.
TEST_F(ConditionEvaluationTest, DefinedInAnUnusedOperandLeavesTheMacroUnused) {
  for (const char *condition : {"0 && defined(X)", "1 || defined X", "0 ? defined X : 0"}) {
    SCOPED_TRACE(condition);
    Preprocessor &preprocessor = open(condition, ModeCg);
    MacroInfo *macro = defineMacro("X");
    preprocessor.evaluateCondition();
    EXPECT_EQ(macro->used, 0);
  }
}

// The value is false in each of these cases, whatever had been computed before the message. For a
// missing token the column is one past the text, as 4 for "1 +" and 7 for "(1 + 2". Unary
// operators do not stack, so - -1 fails at the second minus, while -(-1) is accepted in the
// arithmetic test.
TEST_F(ConditionEvaluationTest, EveryMessageThatEndsTheEvaluation) {
  const ConditionCase cases[] = {
      {"", false, {{3431, 1, "unexpected end of pre-processor expression"}}},
      {"1 +", false, {{3431, 4, "unexpected end of pre-processor expression"}}},
      {"(", false, {{3431, 2, "unexpected end of pre-processor expression"}}},
      {"1 2", false, {{3434, 3, "unexpected numeric constant token in pre-processor expression"}}},
      {"1, 2", false, {{3434, 2, "unexpected , token in pre-processor expression"}}},
      {"(1, 2)", false, {{3434, 3, "unexpected , token in pre-processor expression"}}},
      {"- -1", false, {{3434, 3, "unexpected - token in pre-processor expression"}}},
      {"!!1", false, {{3434, 2, "unexpected ! token in pre-processor expression"}}},
      {"1 = 1", false, {{3434, 3, "unexpected = token in pre-processor expression"}}},
      {"1 + = 1", false, {{3434, 5, "unexpected = token in pre-processor expression"}}},
      {"1 # 2", false, {{3434, 3, "unexpected # token in pre-processor expression"}}},
      {"\"s\"", false, {{3434, 1, "unexpected string literal token in pre-processor expression"}}},
      {"1 + 2 3",
       false,
       {{3434, 7, "unexpected numeric constant token in pre-processor expression"}}},
      {"(1", false, {{3433, 3, "expected ')' token"}}},
      {"(1 + 2", false, {{3433, 7, "expected ')' token"}}},
      {"1 ? 2", false, {{2415, 6, "expected matching : for ?"}}},
      {"1 ? 2 )", false, {{2415, 7, "expected matching : for ?"}}},
      {"1 : 2", false, {{3437, 3, "encountered : without matching ? token"}}},
      {"defined", false, {{3429, 8, "defined directives require an identifier operand"}}},
      {"defined 3", false, {{3429, 9, "defined directives require an identifier operand"}}},
      {"defined(3)", false, {{3429, 9, "defined directives require an identifier operand"}}},
      {"defined(X", false, {{3430, 10, "expected ')' after identifier"}}},
      {"defined(X Y)", false, {{3430, 11, "expected ')' after identifier"}}},
  };
  for (const ConditionCase &c : cases)
    check(c);
}

// A second ? after the colon is not taken as part of the last operand. For 1 ? 2 : 0 ? 3 : 4 the
// first conditional gives 2, the rest of the line is reported from column 11, and the condition
// stays true. With 0 in front the value is the 0 after the colon.
TEST_F(ConditionEvaluationTest, LeftoverTokensAreReportedAndTheValueKept) {
  const ConditionCase cases[] = {
      {"1 ? 2 : 0 ? 3 : 4", true, {{3435, 11, "expected end of line, found ?"}}},
      {"0 ? 2 : 0 ? 3 : 4", false, {{3435, 11, "expected end of line, found ?"}}},
      {"1 )", true, {{3435, 3, "expected end of line, found )"}}},
      {"1 ? 2 : 3 : 4", true, {{3435, 11, "expected end of line, found :"}}},
  };
  for (const ConditionCase &c : cases)
    check(c);
}

// Highlights are column pairs with an exclusive end, in the order the message lists them. For a
// binary operator they are the left operand, the right operand and the operator: in "-1 < 0u"
// these are 1 to 3, 6 to 8 and 4 to 5.
TEST_F(ConditionEvaluationTest, MessagesHighlightTheOperands) {
  evaluate("-1 < 0u");
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].highlights,
            (std::vector<std::pair<uint32_t, uint32_t>>{{1, 3}, {6, 8}, {4, 5}}));

  // The right operand's highlight includes its parentheses, columns 14 to 17.
  evaluate("2147483647 + (1)");
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].highlights,
            (std::vector<std::pair<uint32_t, uint32_t>>{{1, 11}, {14, 17}, {12, 13}}));

  // The left operand is only the 2, as / binds tighter than +. The operator is given by the
  // message's column instead of a highlight.
  evaluate("1 + 2 / (1 - 1)");
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].column, 7u);
  EXPECT_EQ(messages()[0].highlights,
            (std::vector<std::pair<uint32_t, uint32_t>>{{5, 6}, {9, 16}}));

  // The first highlight is the unexpected Y, the second the opening parenthesis it leaves
  // unclosed.
  evaluate("defined(X Y)");
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].highlights,
            (std::vector<std::pair<uint32_t, uint32_t>>{{11, 12}, {8, 9}}));

  // A token that cannot continue the expression is reported as unexpected, in preference to the
  // missing parenthesis.
  evaluate("(1 + 2 3");
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].number, 3434u);

  // The highlights are the place where the parenthesis is missing, the expression inside, and the
  // opening parenthesis.
  evaluate("(1 + 2");
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].highlights,
            (std::vector<std::pair<uint32_t, uint32_t>>{{7, 8}, {2, 7}, {1, 2}}));

  // The place where the colon is missing comes first, then the ? that needs it.
  evaluate("1 ? 2");
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].highlights, (std::vector<std::pair<uint32_t, uint32_t>>{{6, 7}, {3, 4}}));

  // Operands joined by earlier operators, and a second message after the
  // first has already worked out some of the same operands.
  evaluate("1 + 1 + (2147483647 - 1)");
  // The left operand is the whole of 1 + 1, columns 1 to 6, and the sum of 2 and 2147483646 is one
  // more than a signed value can hold.
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].highlights,
            (std::vector<std::pair<uint32_t, uint32_t>>{{1, 6}, {9, 25}, {7, 8}}));

  // The first sum wraps to -2147483648, and subtracting 1 wraps back to 2147483647, so both warn.
  // The last subtraction gives 0 without a message, hence the false result.
  EXPECT_FALSE(evaluate("2147483647 + 1 - 1 - 2147483647"));
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_EQ(messages()[0].highlights,
            (std::vector<std::pair<uint32_t, uint32_t>>{{1, 11}, {14, 15}, {12, 13}}));
  EXPECT_EQ(messages()[1].column, 16u);
  EXPECT_EQ(messages()[1].highlights,
            (std::vector<std::pair<uint32_t, uint32_t>>{{1, 15}, {18, 19}, {16, 17}}));
}

// Higher numbers bind tighter, from || at 2 up to the multiplicative operators at 11. The end of
// the line, ? and ) have 0, the lowest. Tokens that are not operators of a condition, such as a
// comma, = or an identifier, share 12, above all the real operators.
TEST(OperatorPrecedenceTest, EveryOperatorKind) {
  const std::pair<unsigned, unsigned> table[] = {
      {TokenEndOfMacro, 0},
      {TokenQuestion, 0},
      {TokenRParen, 0},
      {TokenColon, 1},
      {TokenPipePipe, 2},
      {TokenAmpAmp, 3},
      {TokenPipe, 4},
      {TokenCaret, 5},
      {TokenAmp, 6},
      {TokenEqualEqual, 7},
      {TokenExclaimEqual, 7},
      {TokenLess, 8},
      {TokenGreater, 8},
      {TokenLessEqual, 8},
      {TokenGreaterEqual, 8},
      {TokenLessLess, 9},
      {TokenGreaterGreater, 9},
      {TokenPlus, 10},
      {TokenMinus, 10},
      {TokenStar, 11},
      {TokenSlash, 11},
      {TokenPercent, 11},
      {TokenComma, 12},
      {TokenLParen, 12},
      {TokenIdentifier, 12},
      {TokenEqual, 12},
      {TokenEndOfFile, 12},
      {TokenNumericConstant, 12},
  };
  for (auto [kind, precedence] : table)
    EXPECT_EQ(operatorPrecedence(kind), precedence) << tokenKindName(kind);
}

} // namespace
