// Numeric literals as the checker types and values them: the short decimal
// forms it reads directly must come out as the literal parser gives the
// same numbers in forms it still parses.
#include "SemaObjectFixture.h"
#include "ast/ASTContext.h"
#include "ast/Casting.h"
#include "ast/ExprNode.h"
#include "ast/TypeContext.h"
#include "preprocessor/Token.h"
#include "sema/Sema.h"

#include <gtest/gtest.h>

#include <string>

namespace shadelint {
namespace {

using testsupport::SemaObjectFixture;

class NumericLiteralTest : public SemaObjectFixture {
protected:
  ExprNode *literal(const std::string &spelling) {
    Token token(TokenNumericConstant, place(spelling), uint32_t(spelling.size()));
    return sema_->actOnNumericLiteral(nullptr, token);
  }
};

TEST_F(NumericLiteralTest, IntegersMatchTheParsedForms) {
  struct Case {
    const char *spelling;
    uint32_t value;
  };
  // Read directly (up to nine digits), then forms the parser still reads:
  // ten digits, and an octal spelling of one of the same values.
  for (Case c :
       {Case{"0", 0}, Case{"7", 7}, Case{"100", 100}, Case{"123456789", 123456789},
        Case{"999999999", 999999999}, Case{"1234567890", 1234567890u}, Case{"0144", 100}}) {
    SCOPED_TRACE(c.spelling);
    auto *node = nodeAs<IntLiteralExpr>(literal(c.spelling));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->type(), ast_->types().getScalar(ScalarInt));
    EXPECT_EQ(node->literalFlags(), 0u);
    EXPECT_EQ(node->value().width(), 32u);
    EXPECT_TRUE(node->value().isSigned());
    EXPECT_EQ(node->value().value(), c.value);
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(NumericLiteralTest, RealsMatchTheParsedForms) {
  struct Case {
    const char *spelling;
    double value;
  };
  // Digits, a period and digits are read directly; with an exponent, a
  // missing side or more than fifteen characters the parser reads them.
  for (Case c :
       {Case{"0.5", 0.5}, Case{"1.0", 1.0}, Case{"100.25", 100.25}, Case{"00.5", 0.5},
        Case{"5e-1", 0.5}, Case{"1.", 1.0}, Case{".25", 0.25},
        Case{"123456.78901234", 123456.78901234}, Case{"1234567.89012345", 1234567.89012345}}) {
    SCOPED_TRACE(c.spelling);
    auto *node = nodeAs<FloatLiteralExpr>(literal(c.spelling));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->type(), ast_->types().getScalar(ScalarFloat));
    EXPECT_EQ(node->literalFlags(), 0u);
    EXPECT_EQ(node->value().kind(), FloatKindFloat);
    EXPECT_EQ(node->value().toDouble(),
              ConstantValue::fromDouble(FloatKindFloat, c.value).toDouble());
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(NumericLiteralTest, LeadingZeroBeforeDigitsIsStillAnOctalError) {
  // "08.5" is no plain decimal: the parser reads an octal constant and
  // rejects the digit 8, as it always has.
  EXPECT_EQ(literal("08.5"), nullptr);
  EXPECT_FALSE(messages().empty());
}

} // namespace
} // namespace shadelint
