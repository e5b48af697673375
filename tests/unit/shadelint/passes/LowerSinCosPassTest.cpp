/*
 * Checks the replacement of SIN and COS by a polynomial series, in a long form of six terms and a
 * short one of four. Accuracy is measured by lowering the function of a constant, folding the
 * resulting arithmetic and comparing it with the C++ library. Other tests look at the coefficients
 * read, the types of the new instructions, and input the pass must leave alone or refuse.
 */
#include "BlockFixture.h"
#include "TestSupport.h"

#include "ir/ConstantFolder.h"
#include "passes/lower/LowerSinCosPass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace shadelint::passtest {
namespace {

constexpr double kPi = 3.14159265358979323846;

class LowerSinCosPassTest : public BlockFixture {
protected:
  // The lowered SIN or COS of the constant, folded in single precision.
  double foldLowered(Opcode opcode, double x, bool shortSeries) {
    // Starts from a fresh body on every call, since the loops below call this many times within
    // one test.
    TearDown();
    SetUp();
    output(at().unary(opcode, fp32(1), floats({x}), SourceLocation{}));
    runPass(createLowerSinCosPass, {shortSeries});
    ConstantFolder folder;
    ConstantLattice folded = folder.evaluate(result->operand(0), true);
    // EXPECT, as gtest's ASSERT macros cannot be used in a function that returns a value; after a
    // failure the slot is read all the same.
    EXPECT_TRUE(folded.isConstant());
    return folded.slots[0].real.toDouble();
  }

  // The values of the float constants the body reads.
  std::set<double> constantsRead() const {
    std::set<double> values;
    for (const Instruction *instruction : body->instructions())
      for (uint32_t i = 0; i < instruction->operandCount(); ++i)
        if (const auto *constant = dynCast<FloatConstant>(instruction->operand(i)))
          values.insert(constant->component(0)->toDouble());
    return values;
  }
};

TEST_F(LowerSinCosPassTest, TheLoweredSeriesFoldsToSineAndCosine) {
  struct Case {
    double x;
    double tolerance; // six terms; four terms get 2e-3
  };
  // Below -pi the reduced angle must still fall in [-pi, pi): sin(-7) was
  // off by about 0.9 with the signed FRC of the reduction.
  const Case cases[] = {{0, 1e-7}, {-7, 2e-5}, {-kPi, 2e-5}, {7, 2e-5}, {100, 2e-5}, {1, 2e-5}};
  for (const Case &c : cases) {
    for (bool shortSeries : {false, true}) {
      SCOPED_TRACE(std::to_string(c.x) + (shortSeries ? " four terms" : " six terms"));
      // At 0 both series must meet the tight 1e-7, as leaving out higher powers of zero loses
      // nothing.
      double tolerance = shortSeries && c.x != 0 ? 2e-3 : c.tolerance;
      EXPECT_NEAR(foldLowered(OpSin, c.x, shortSeries), std::sin(c.x), tolerance);
      EXPECT_NEAR(foldLowered(OpCos, c.x, shortSeries), std::cos(c.x), tolerance);
    }
  }
}

TEST_F(LowerSinCosPassTest, TheSeriesStaysCloseOverTheRange) {
  for (bool shortSeries : {false, true}) {
    double worst = 0;
    // About 280 angles over some sixteen periods, starting at the lower end of the reduced range.
    // Only the worst error is kept, so a bad series fails once and not per angle.
    for (double x = -kPi; x <= 100; x += 0.37) {
      worst = std::max(worst, std::fabs(foldLowered(OpSin, x, shortSeries) - std::sin(x)));
      worst = std::max(worst, std::fabs(foldLowered(OpCos, x, shortSeries) - std::cos(x)));
    }
    EXPECT_LT(worst, shortSeries ? 2e-3 : 2e-5) << (shortSeries ? "four terms" : "six terms");
  }
}

// For c7 that is 1 / (128 * 5040), about 1.55e-6. Four sine terms end at the seventh power and six
// at the eleventh, so c7 is in both forms and c11 in the long one only. c8 is an even power, a
// cosine coefficient: even a lone SIN reads both series. The values are fp32 literals widened to
// double, so the set finds them by exact comparison.
TEST_F(LowerSinCosPassTest, TheFlagChoosesFourOrSixCoefficientsPerSeries) {
  // c7 = 1 / (2^7 7!), c8 and c11 only in the long series.
  const double c7 = double(1.5500992e-06f), c8 = double(9.68812e-08f), c11 = double(1.2232475e-11f);
  for (bool shortSeries : {false, true}) {
    SCOPED_TRACE(shortSeries ? "four terms" : "six terms");
    TearDown();
    SetUp();
    Value *x = input("x", fp32(1));
    output(at().unary(OpSin, fp32(1), x, SourceLocation{}));
    runPass(createLowerSinCosPass, {shortSeries});
    std::set<double> read = constantsRead();
    EXPECT_TRUE(read.count(c7));
    EXPECT_EQ(read.count(c8), shortSeries ? 0u : 1u);
    EXPECT_EQ(read.count(c11), shortSeries ? 0u : 1u);
  }
}

TEST_F(LowerSinCosPassTest, AVectorIsLoweredInItsOwnTypeAndComputesTheSameValues) {
  Value *x = input("x", fp32(4));
  output(at().binary(OpAdd, fp32(4), at().unary(OpSin, fp32(4), x, SourceLocation{}),
                     at().unary(OpCos, fp32(4), x, SourceLocation{}), SourceLocation{}));
  const Components angles = {-7, 0.5, 3, 42};
  Components before = evaluate({{"x", angles}});
  runPass(createLowerSinCosPass, {0});
  for (const Instruction *instruction : body->instructions()) {
    // Loads and stores have a pointer operand and a return has no vector result, so the type rule
    // is for the arithmetic between them.
    if (instruction->isLoad() || instruction->isStore() || instruction->isReturn())
      continue;
    EXPECT_EQ(instruction->type(), fp32(4)) << opcodeName(instruction->opcode());
    for (uint32_t i = 0; i < instruction->operandCount(); ++i)
      EXPECT_EQ(instruction->operand(i)->type(), fp32(4));
  }
  EXPECT_EQ(opcodes().find("SIN"), std::string::npos);
  EXPECT_EQ(opcodes().find("COS"), std::string::npos);
  // The setting 0 chose the six terms, hence the tighter tolerance.
  expectNear(evaluate({{"x", angles}}), before, 2e-5);
}

TEST_F(LowerSinCosPassTest, ABlockWithoutSineOrCosineIsUnchanged) {
  Value *x = input("x", fp32(2));
  output(at().unary(OpRsq, fp32(2), x, SourceLocation{}));
  runPass(createLowerSinCosPass, {1});
  EXPECT_EQ(opcodes(), "LD RSQ ST RET");
}

TEST_F(LowerSinCosPassTest, OnlyAFloatSineOrCosineCanBeLowered) {
  Value *x = input("x", fp32(2));
  Instruction *other = at().unary(OpRsq, fp32(2), x, SourceLocation{});
  output(other);
  LowerSinCosPass pass(false);
  // Calls the lowering directly with an RSQ, bypassing the pass's own choice of instructions; it
  // must end in an internal error instead of returning.
  EXPECT_NE(testutil::internalErrorTextOf([&] { pass.lowerSinCos(other); }), "(returned)");
}

} // namespace
} // namespace shadelint::passtest
