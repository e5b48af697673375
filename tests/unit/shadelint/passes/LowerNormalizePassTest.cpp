/*
 * Checks that NRM is rewritten as a multiplication by a reciprocal square root. The tests build a
 * small body, run the pass, and compare the stored expression as text and the opcodes in order;
 * some also evaluate the body before and after, so the first evaluation must come ahead of the
 * pass.
 */
#include "BlockFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace shadelint::passtest {
namespace {

class LowerNormalizePassTest : public BlockFixture {
protected:
  Instruction *nrm(Value *x) { return at().unary(OpNrm, x->type(), x, SourceLocation{}); }
};

TEST_F(LowerNormalizePassTest, AVectorBecomesItselfTimesTheReciprocalSquareRootOfItsLength) {
  struct Case {
    uint32_t count;
    bool negated;
    const char *shape;
    Components input;
  };
  // For {1, -2, 2} the dot product is 9, RSQ gives 1/3 and the result is {1/3, -2/3, 2/3}. RSQ
  // yields one component, which SHUF repeats to the vector's width; a single component needs
  // neither DOT nor SHUF.
  const Case cases[] = {
      {3, false, "MUL(x, SHUF(RSQ(DOT3(x, x))).xxx)", {1, -2, 2}},
      {2, false, "MUL(x, SHUF(RSQ(DOT2(x, x))).xx)", {3, 4}},
      {4, false, "MUL(x, SHUF(RSQ(DOT4(x, x))).xxxx)", {1, 2, 3, -4}},
      // The length of -x is that of x, but the product keeps the sign.
      {3, true, "MUL(NEG(x), SHUF(RSQ(DOT3(x, x))).xxx)", {1, -2, 2}},
      // A single component is divided by its own magnitude: -3 gives -1,
      // not a constant 1.
      {1, false, "MUL(x, RSQ(MUL(x, x)))", {-3}},
      {1, true, "MUL(NEG(x), RSQ(MUL(x, x)))", {0.5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + (c.negated ? " negated" : ""));
    TearDown();
    SetUp();
    Value *x = input("x", fp32(c.count));
    if (c.negated)
      x = at().unary(OpNeg, x->type(), x, SourceLocation{});
    output(nrm(x));
    Components before = evaluate({{"x", c.input}});
    runPass(createLowerNormalizePass);
    EXPECT_EQ(resultShape(), c.shape);
    expectNear(evaluate({{"x", c.input}}), before, 1e-12);
  }
}

TEST_F(LowerNormalizePassTest, NormalizingTwiceNormalizesOnce) {
  Value *x = input("x", fp32(4));
  output(nrm(nrm(x)));
  runPass(createLowerNormalizePass);
  EXPECT_EQ(resultShape(), "MUL(x, SHUF(RSQ(DOT4(x, x))).xxxx)");
  // The inner NRM had no other user: it is gone rather than lowered.
  EXPECT_EQ(opcodes(), "LD DOT4 RSQ SHUF MUL ST RET");
}

TEST_F(LowerNormalizePassTest, AnInnerNormalizeWithAnotherUserIsLoweredToo) {
  Value *x = input("x", fp32(4));
  Instruction *inner = nrm(x);
  output(at().binary(OpAdd, inner->type(), nrm(inner), inner, SourceLocation{}));
  Components before = evaluate({{"x", {1, 2, 2, 4}}});
  runPass(createLowerNormalizePass);
  // The outer NRM again works from x, as a normalized vector has length one already. For {1, 2, 2,
  // 4} both sides are x / 5.
  EXPECT_EQ(resultShape(), "ADD(MUL(x, SHUF(RSQ(DOT4(x, x))).xxxx), "
                           "MUL(x, SHUF(RSQ(DOT4(x, x))).xxxx))");
  expectNear(evaluate({{"x", {1, 2, 2, 4}}}), before, 1e-12);
}

TEST_F(LowerNormalizePassTest, AFixedPointVectorIsNormalizedInHalfPrecision) {
  Value *x = input("x", vec(ElementFx10, 3));
  output(nrm(x));
  runPass(createLowerNormalizePass);
  // The shape spells out shared operands each time they are read: CONV(x) appears three times
  // here, yet the opcodes below hold a single CONV before the DOT3.
  EXPECT_EQ(resultShape(), "CONV(MUL(CONV(x), SHUF(RSQ(DOT3(CONV(x), CONV(x)))).xxx))");
  auto *back = dynCast<ConvertInstruction>(result->operand(0));
  ASSERT_NE(back, nullptr);
  auto *product = dynCast<Instruction>(back->operand(0));
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(back->type(), vec(ElementFx10, 3));
  EXPECT_EQ(product->type(), vec(ElementFp16, 3));
  EXPECT_EQ(product->operand(0)->type(), vec(ElementFp16, 3));
  EXPECT_EQ(opcodes(), "LD CONV DOT3 RSQ SHUF MUL CONV ST RET");
}

// With no reader the NRM is dropped, not expanded into instructions nobody needs.
TEST_F(LowerNormalizePassTest, AnUnusedNormalizeLeavesNothing) {
  Value *x = input("x", fp32(3));
  nrm(x);
  output(x);
  runPass(createLowerNormalizePass);
  EXPECT_EQ(opcodes(), "LD ST RET");
}

} // namespace
} // namespace shadelint::passtest
