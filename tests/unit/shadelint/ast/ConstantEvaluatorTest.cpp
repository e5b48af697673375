/*
 * Tests the evaluator that folds constant expressions to an integer of a given width and sign or
 * to a real of a given format. Expressions are assembled by hand from literals, so operand and
 * result types can be chosen freely, including combinations that ought to be rejected. A result
 * takes one of three forms, integer, real or not constant, and reading an integer as a real is a
 * fatal internal error. The tests therefore check the form before they read the value.
 */
#include "AstFixture.h"

#include "ast/ConstantEvaluator.h"

#include <cmath>
#include <limits>

namespace shadelint::asttest {
namespace {

using testutil::fatalCodeOf;

class ConstantEvaluatorTest : public AstFixture {
protected:
  // Operand type and result type are separate because a comparison converts its operands to one
  // type and yields another. Without a result type, the operand type serves for both.
  ExprNode *binary(BinaryOpcode op, ExprNode *lhs, ExprNode *rhs, const AstType *operands,
                   const AstType *result = nullptr) {
    return createBinaryExpr(context_, result ? result : operands, operands, op, at(0), lhs, rhs);
  }
  ExprNode *cast(ScalarKind kind, ExprNode *operand) {
    return createCastExpr(context_, scalar(kind), at(0), at(1), at(2), operand);
  }
  ExprNode *unary(UnaryOpcode op, ExprNode *operand, const AstType *type) {
    return createUnaryExpr(context_, type, op, false, at(0), operand);
  }
  // An expression that is never constant.
  ExprNode *call() {
    return createCallExpr(context_, intType(), nullptr, at(0), at(1), nullptr, nullptr, 0, at(2),
                          nullptr, nullptr);
  }

  // An expected integer. The value is held as raw bits, so a negative result is written as its
  // unsigned pattern, for example uint32_t(-5).
  struct Integer {
    unsigned width;
    bool isSigned;
    uint32_t bits;
    friend bool operator==(const Integer &, const Integer &) = default;
    // Lets GoogleTest print a mismatch in readable form, such as "s8 44" for a signed value of 8
    // bits.
    friend std::ostream &operator<<(std::ostream &out, const Integer &v) {
      return out << (v.isSigned ? "s" : "u") << v.width << " " << v.bits;
    }
  };
  // The expectations only record a failure and do not stop the function, so the early return is
  // needed to avoid reading an integer that is not there.
  static Integer integerOf(const EvaluatedConstant &value) {
    EXPECT_FALSE(value.isInvalid());
    EXPECT_FALSE(value.isReal());
    if (value.isInvalid() || value.isReal())
      return {};
    return {value.integer().width(), value.integer().isSigned(), value.integer().value()};
  }
};

// Narrowing keeps the low bits: 300 - 256 = 44 and 70000 - 65536 = 4464. A char made from 200
// still shows the bits 200, and its sign appears only on widening, where 200 - 256 = -56. Casting
// to bool tests for non-zero instead, so 0.5 gives 1 and is not first cut to 0.
TEST_F(ConstantEvaluatorTest, IntegerArithmeticAndCasts) {
  struct Case {
    const char *what;
    ExprNode *expr;
    // Several results are fixed by the evaluator and not by C++. A shift by 40 acts like a shift
    // by 31, the smallest int divided by -1 stays as it is, and NaN or infinity becomes 0. A
    // comparison gives a 32-bit unsigned truth value even though its type is bool. Comparing -1
    // with 1u as unsigned turns -1 into 4294967295, so the answer is 0.
    Integer expected;
  } cases[] = {
      {"3 + 4", binary(BinaryAdd, intLiteral(3), intLiteral(4), intType()), {32, true, 7}},
      {"(char)300", cast(ScalarChar, intLiteral(300)), {8, true, 44}},
      {"(char)200", cast(ScalarChar, intLiteral(200)), {8, true, 200}},
      {"(int)(char)200",
       cast(ScalarInt, cast(ScalarChar, intLiteral(200))),
       {32, true, uint32_t(-56)}},
      {"(short)70000", cast(ScalarShort, intLiteral(70000)), {16, true, 4464}},
      {"(unsigned short)-1", cast(ScalarUnsignedShort, intLiteral(-1)), {16, false, 0xFFFF}},
      {"(long)-5", cast(ScalarLong, intLiteral(-5)), {32, true, uint32_t(-5)}},
      {"(unsigned long)-5", cast(ScalarUnsignedLong, intLiteral(-5)), {32, false, uint32_t(-5)}},
      {"(bool)7", cast(ScalarBool, intLiteral(7)), {1, false, 1}},
      {"(bool)0.5", cast(ScalarBool, floatLiteral(0.5)), {1, false, 1}},
      {"(bool)0.0", cast(ScalarBool, floatLiteral(0.0)), {1, false, 0}},
      {"(int)-2.7", cast(ScalarInt, floatLiteral(-2.7)), {32, true, uint32_t(-2)}},
      {"(int)NaN", cast(ScalarInt, floatLiteral(std::nan(""))), {32, true, 0}},
      {"(int)inf",
       cast(ScalarInt, floatLiteral(std::numeric_limits<double>::infinity())),
       {32, true, 0}},
      {"1 < 2",
       binary(BinaryLess, intLiteral(1), intLiteral(2), intType(), scalar(ScalarBool)),
       {32, false, 1}},
      {"-1 < 1u",
       binary(BinaryLess, intLiteral(-1), intLiteral(1), scalar(ScalarUnsignedInt),
              scalar(ScalarBool)),
       {32, false, 0}},
      {"7 % -3", binary(BinaryRemainder, intLiteral(7), intLiteral(-3), intType()), {32, true, 1}},
      {"INT_MIN / -1",
       binary(BinaryDivide, intLiteral(INT32_MIN), intLiteral(-1), intType()),
       {32, true, uint32_t(INT32_MIN)}},
      {"1 << 40",
       binary(BinaryShiftLeft, intLiteral(1), intLiteral(40), intType()),
       {32, true, 0x80000000u}},
      {"6 &= 3",
       binary(BinaryBitAndAssign, intLiteral(6), intLiteral(3), intType()),
       {32, true, 2}},
      {"2 && 0", binary(BinaryLogicalAnd, intLiteral(2), intLiteral(0), intType()), {32, true, 0}},
      {"2 || 0", binary(BinaryLogicalOr, intLiteral(2), intLiteral(0), intType()), {32, true, 1}},
      {"1, 9", binary(BinaryComma, intLiteral(1), intLiteral(9), intType()), {32, true, 9}},
      {"-(5)", unary(UnaryMinus, intLiteral(5), intType()), {32, true, uint32_t(-5)}},
      {"~0", unary(UnaryBitNot, intLiteral(0), intType()), {32, true, 0xFFFFFFFFu}},
      {"!3", unary(UnaryLogicalNot, intLiteral(3), intType()), {32, true, 0}},
      {"++(char)127", unary(UnaryIncrement, intLiteral(127), scalar(ScalarChar)), {8, true, 0x80}},
      {"'A'", createCharLiteralExpr(context_, at(0), 'A'), {8, true, 65}},
      {"true", createBoolLiteralExpr(context_, at(0), true), {1, false, 1}},
      {"int(2.5)",
       [&] {
         // The factory takes a pointer to an array of arguments, so the single argument needs a
         // named variable. The surrounding function supplies one in the middle of the table.
         ExprNode *argument = floatLiteral(2.5);
         return createConstructorExpr(context_, intType(), at(0), at(1), &argument, nullptr, 1,
                                      at(2));
       }(),
       {32, true, 2}},
  };
  for (const Case &c : cases) {
    // Names the row in any failure, including those reported inside the helper.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(integerOf(evaluateConstantExpression(c.expr)), c.expected);
  }
}

TEST_F(ConstantEvaluatorTest, RealArithmetic) {
  struct Case {
    const char *what;
    ExprNode *expr;
    // The format matters as much as the value: an int operand is converted to the operation's
    // type, so 2.5 * 2 is a float. The row with 4294967295 uses double because a float cannot hold
    // that number exactly. One third is not exact in half precision, so its expected value goes
    // through the same conversion. Real division by zero is constant and gives infinity.
    FloatKind kind;
    double expected;
  } cases[] = {
      {"2.5 * 2", binary(BinaryMultiply, floatLiteral(2.5), intLiteral(2), floatType()),
       FloatKindFloat, 5.0},
      {"(float)-2", cast(ScalarFloat, intLiteral(-2)), FloatKindFloat, -2.0},
      {"(float)0xFFFFFFFFu", cast(ScalarDouble, cast(ScalarUnsignedInt, intLiteral(-1))),
       FloatKindDouble, 4294967295.0},
      {"-1.5", unary(UnaryMinus, floatLiteral(1.5), floatType()), FloatKindFloat, -1.5},
      {"+1.5", unary(UnaryPlus, floatLiteral(1.5), floatType()), FloatKindFloat, 1.5},
      {"(half)1/3", cast(ScalarHalf, floatLiteral(1.0 / 3.0)), FloatKindHalf,
       double(halfToFloat(floatToHalf(float(1.0 / 3.0))))},
      {"1.0 / 0.0", binary(BinaryDivide, floatLiteral(1.0), floatLiteral(0.0), floatType()),
       FloatKindFloat, std::numeric_limits<double>::infinity()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EvaluatedConstant value = evaluateConstantExpression(c.expr);
    ASSERT_FALSE(value.isInvalid());
    // Has to stop the test on failure, since reading the real part of an integer is fatal.
    ASSERT_TRUE(value.isReal());
    EXPECT_EQ(value.real().kind(), c.kind);
    EXPECT_EQ(value.real().toDouble(), c.expected);
  }

  const AstType *boolType = scalar(ScalarBool);
  EXPECT_EQ(integerOf(evaluateConstantExpression(binary(BinaryNotEqual, floatLiteral(1.0),
                                                        floatLiteral(1.0), floatType(), boolType))),
            (Integer{32, false, 0}));
  // The operation has type float, yet logical operators on reals still yield an integer truth
  // value.
  EXPECT_EQ(integerOf(evaluateConstantExpression(
                binary(BinaryLogicalAnd, floatLiteral(0.5), floatLiteral(2.0), floatType()))),
            (Integer{32, false, 1}));
  EXPECT_EQ(
      integerOf(evaluateConstantExpression(unary(UnaryLogicalNot, floatLiteral(0.0), floatType()))),
      (Integer{32, false, 1}));
}

TEST_F(ConstantEvaluatorTest, WhatIsNotConstant) {
  const uint8_t x[4] = {0, SwizzleExpr::kUnused, SwizzleExpr::kUnused, SwizzleExpr::kUnused};
  // Rows that must be refused quietly, as ordinary non-constant expressions and without an
  // internal error. They include integer division by zero, vector types, bit casts and a real
  // value as a condition. One non-constant operand is enough to make a whole sum non-constant.
  struct Case {
    const char *what;
    ExprNode *expr;
  } cases[] = {
      {"1 / 0", binary(BinaryDivide, intLiteral(1), intLiteral(0), intType())},
      {"1 % 0", binary(BinaryRemainder, intLiteral(1), intLiteral(0), intType())},
      {"~1.5", unary(UnaryBitNot, floatLiteral(1.5), floatType())},
      {"++1.5", unary(UnaryIncrement, floatLiteral(1.5), floatType())},
      {"call + 1", binary(BinaryAdd, call(), intLiteral(1), intType())},
      {"(void)1", cast(ScalarVoid, intLiteral(1))},
      {"vector cast", createCastExpr(context_, types().getVector(ScalarFloat, 2), at(0), at(1),
                                     at(2), intLiteral(1))},
      {"vector sum",
       binary(BinaryAdd, intLiteral(1), intLiteral(2), types().getVector(ScalarInt, 2))},
      {"swizzle", createSwizzleExpr(context_, intLiteral(1), x, at(0), at(0), 0)},
      {"string", createStringLiteralExpr(context_, at(0), "s")},
      {"bit_cast", createNamedCastExpr(context_, intType(), true, {}, at(0), floatLiteral(1.0))},
      {"real condition", createConditionalExpr(context_, intType(), at(0), at(1), floatLiteral(1.0),
                                               intLiteral(1), intLiteral(2))},
  };
  for (const Case &c : cases) {
    // A new object for each row, so no state from an earlier row can affect the answer.
    ConstantExpressionValue value;
    EXPECT_FALSE(value.evaluate(c.expr)) << c.what;
    EXPECT_TRUE(value.isNotConstant()) << c.what;
  }
  // A real shift is a shape the analyser never builds.
  EXPECT_EQ(fatalCodeOf([&] {
              (void)evaluateConstantExpression(
                  binary(BinaryShiftLeft, floatLiteral(1.0), floatLiteral(1.0), floatType()));
            }),
            FatalInternal);
}

TEST_F(ConstantEvaluatorTest, OnlyTheTakenBranchIsEvaluated) {
  // The untaken branch would be an internal error if it were evaluated.
  ExprNode *poison = binary(BinaryShiftLeft, floatLiteral(1.0), floatLiteral(1.0), floatType());
  // The condition is 1, so the second operand must be chosen and the third left alone.
  ExprNode *taken = createConditionalExpr(context_, intType(), at(0), at(1), intLiteral(1),
                                          intLiteral(7), poison);
  EXPECT_EQ(integerOf(evaluateConstantExpression(taken)), (Integer{32, true, 7}));
  ExprNode *otherWay = createConditionalExpr(context_, floatType(), at(0), at(1), intLiteral(0),
                                             poison, intLiteral(3));
  // The chosen operand is the int 3, but the conditional has type float, so the result has to
  // arrive as a real.
  EvaluatedConstant value = evaluateConstantExpression(otherWay);
  ASSERT_TRUE(value.isReal());
  EXPECT_EQ(value.real().toDouble(), 3.0);
}

TEST_F(ConstantEvaluatorTest, ConstVariablesAreConstantWhenLocalOrStatic) {
  TranslationUnitDecl *unit = createTranslationUnitDecl(context_);
  FunctionDecl *f = createFunctionDecl(context_, id("f"), at(0), floatType(),
                                       makeStorageClass(StorageNone), nullptr, false, false, {}, {},
                                       {}, &unit->context(), createDiagnosticOverrides());
  const AstType *constInt = scalar(ScalarInt, QualifierConst);
  // Declares a variable in the given context and returns a reference to it. A null initializer
  // leaves the variable without one.
  auto declare = [&](DeclContext &where, StorageClass storage, const AstType *type,
                     ExprNode *init) {
    VarDecl *decl = createVarDecl(context_, id("n"), at(0), type, makeStorageClass(storage),
                                  makeDirection(DirectionNone), nullptr, &where);
    if (init)
      decl->setInitializer(init, at(0));
    return createDeclRefExpr(context_, decl, at(0));
  };
  // One object serves all the evaluations below; each call replaces the earlier result, so a value
  // must be read before the next call.
  ConstantExpressionValue value;
  EXPECT_TRUE(value.evaluate(declare(f->context(), StorageNone, constInt, intLiteral(4))));
  EXPECT_EQ(value.asFixedInt().value(), 4u);
  EXPECT_TRUE(value.evaluate(declare(unit->context(), StorageStatic, constInt, intLiteral(4))));
  // A const variable at file level without static is not constant, although the same declaration
  // inside a function is. The next two rows remove the const and then the initializer, and either
  // is enough to lose constancy.
  EXPECT_FALSE(value.evaluate(declare(unit->context(), StorageNone, constInt, intLiteral(4))));
  EXPECT_FALSE(value.evaluate(declare(f->context(), StorageNone, intType(), intLiteral(4))));
  EXPECT_FALSE(value.evaluate(declare(f->context(), StorageNone, constInt, nullptr)));
  // The initializer is converted to the variable's type.
  EXPECT_TRUE(value.evaluate(declare(f->context(), StorageNone, constInt, floatLiteral(2.9))));
  EXPECT_FALSE(value.isReal());
  // 2.9 is cut to 2 because the variable is an int, and the result is an integer even though the
  // initializer was real.
  EXPECT_EQ(value.asFixedInt().value(), 2u);
  // A const long sizes arrays like an int.
  EXPECT_TRUE(value.evaluate(
      declare(f->context(), StorageNone, scalar(ScalarLong, QualifierConst), intLiteral(4))));
  EXPECT_EQ(value.asFixedInt().signExtended(), 4);
}

TEST_F(ConstantEvaluatorTest, CallersReadEitherForm) {
  ConstantExpressionValue value;
  ASSERT_TRUE(value.evaluate(floatLiteral(-3.75)));
  EXPECT_TRUE(value.isReal());
  // Conversion to an integer cuts toward zero, so -3.75 gives -3 and not -4. The stored real stays
  // unchanged, as the next check shows.
  EXPECT_EQ(value.asFixedInt().signExtended(), -3);
  EXPECT_EQ(value.asConstantValue().toDouble(), -3.75);
  ASSERT_TRUE(value.evaluate(intLiteral(-8)));
  // An integer read as a real comes back in double format, which holds every 32-bit integer
  // exactly.
  EXPECT_EQ(value.asConstantValue().kind(), FloatKindDouble);
  EXPECT_EQ(value.asConstantValue().toDouble(), -8.0);
  // A truth value counts as an integer, so asking for its real part must be fatal.
  EvaluatedConstant integer = EvaluatedConstant::fromTruth(true);
  EXPECT_EQ(fatalCodeOf([&] { (void)integer.real(); }), FatalInternal);
}

} // namespace
} // namespace shadelint::asttest
