#include "BlockFixture.h"
#include "TestSupport.h"

#include "ir/ConstantFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace shadelint::passtest {
namespace {

using testutil::fatalCodeOf;

const std::vector<int32_t> kPipelineSettings = {1, 1, 0, 0};

class LowerDivModPassTest : public BlockFixture {
protected:
  void build(Opcode opcode, const Type *type) {
    Value *x = input("x", type);
    Value *y = input("y", type);
    output(at().binary(opcode, type, x, y, SourceLocation{}));
  }
};

TEST_F(LowerDivModPassTest, FloatDivisionAndModuloBecomeReciprocalForms) {
  struct Case {
    Opcode opcode;
    std::vector<int32_t> settings;
    const char *shape;
  };
  const Case cases[] = {
      {OpDiv, kPipelineSettings, "MUL(x, RCP(y))"},
      {OpMod, kPipelineSettings,
       "CMOV.lt(x, fp32{0.0, 0.0, 0.0, 0.0}, NEG(MUL(FRC(ABS(MUL(x, RCP(y)))), ABS(y))), "
       "MUL(FRC(ABS(MUL(x, RCP(y)))), ABS(y)))"},
      // Without the division lowering the remainder's quotient is a DIV,
      // which stays.
      {OpMod,
       {0, 1, 0, 0},
       "CMOV.lt(x, fp32{0.0, 0.0, 0.0, 0.0}, NEG(MUL(FRC(ABS(DIV(x, y))), ABS(y))), "
       "MUL(FRC(ABS(DIV(x, y))), ABS(y)))"},
      {OpDiv, {0, 1, 0, 0}, "DIV(x, y)"},
      {OpMod, {1, 0, 0, 0}, "MOD(x, y)"},
  };
  // The remainder keeps the dividend's sign whatever the divisor's.
  const Components xs = {-5, 5, 7.5, -7.5};
  const Components ys = {3, -3, 2, -2};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(opcodeName(c.opcode)) + " " + std::to_string(c.settings[0]) +
                 std::to_string(c.settings[1]));
    TearDown();
    SetUp();
    build(c.opcode, fp32(4));
    Components before = evaluate({{"x", xs}, {"y", ys}});
    runPass(createLowerDivModPass, c.settings);
    EXPECT_EQ(resultShape(), c.shape);
    // The reciprocal forms round twice in fp32: an ulp or two apart.
    expectNear(evaluate({{"x", xs}, {"y", ys}}), before, 1e-6);
  }
}

// Fixed point has no reciprocal; "legalize values" divides it in half.
TEST_F(LowerDivModPassTest, FixedPointDivisionAndModuloStay) {
  for (Opcode opcode : {OpDiv, OpMod}) {
    SCOPED_TRACE(opcodeName(opcode));
    TearDown();
    SetUp();
    build(opcode, vec(ElementFx10, 2));
    runPass(createLowerDivModPass, kPipelineSettings);
    EXPECT_EQ(opcodes(), std::string("LD LD ") + opcodeName(opcode) + " ST RET");
  }
}

// "remove dead code" narrows a remainder whose other components go unused
// and leaves its operands, used elsewhere, as wide as they are: the lowered
// form takes their leading components.
TEST_F(LowerDivModPassTest, ARemainderNarrowerThanItsOperandsTakesTheirLeadingComponents) {
  Value *x = input("x", fp32(2));
  Value *y = input("y", fp32(2));
  output(at().binary(OpMod, fp32(1), x, y, SourceLocation{}));
  const std::map<std::string, Components> inputs = {{"x", {-5, 1}}, {"y", {3, 1}}};
  Components before = evaluate(inputs);
  runPass(createLowerDivModPass, kPipelineSettings);
  EXPECT_EQ(resultShape(), "CMOV.lt(SHUF(x).x, fp32{0.0}, NEG(MUL(FRC(ABS(MUL(SHUF(x).x, "
                           "RCP(SHUF(y).x)))), ABS(SHUF(y).x))), MUL(FRC(ABS(MUL(SHUF(x).x, "
                           "RCP(SHUF(y).x)))), ABS(SHUF(y).x)))");
  expectNear(evaluate(inputs), before, 1e-6);
  expectNear(before, {-2}, 1e-6);
}

TEST_F(LowerDivModPassTest, IntegerDivisionAndModuloStayOrAreRefused) {
  struct Case {
    Opcode opcode;
    std::vector<int32_t> settings;
    int fatal;
  };
  const Case cases[] = {
      {OpDiv, kPipelineSettings, 0},        {OpMod, kPipelineSettings, 0},
      {OpDiv, {1, 1, 1, 0}, FatalInternal}, {OpMod, {1, 1, 1, 0}, 0},
      {OpMod, {1, 1, 0, 1}, FatalInternal}, {OpDiv, {1, 1, 0, 1}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(opcodeName(c.opcode)) + " reject " + std::to_string(c.settings[2]) +
                 std::to_string(c.settings[3]));
    TearDown();
    SetUp();
    build(c.opcode, vec(ElementInt32, 2));
    PassRef pass = createLowerDivModPass({nullptr, nullptr, c.settings});
    testing::internal::CaptureStderr();
    EXPECT_EQ(fatalCodeOf([&] { static_cast<BlockPass &>(*pass).runOnBlock(*body); }), c.fatal);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(opcodes(), std::string("LD LD ") + opcodeName(c.opcode) + " ST RET");
  }
}

TEST_F(LowerDivModPassTest, TheLoweredRemainderOfConstantsFoldsWithTheDividendsSign) {
  struct Case {
    double x, y, remainder;
  };
  const Case cases[] = {{-5, 3, -2}, {5, -3, 2}, {5, 3, 2}, {-5, -3, -2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " mod " + std::to_string(c.y));
    TearDown();
    SetUp();
    output(at().binary(OpMod, fp32(1), floats({c.x}), floats({c.y}), SourceLocation{}));
    runPass(createLowerDivModPass, kPipelineSettings);
    ConstantFolder folder;
    ConstantLattice folded = folder.evaluate(result->operand(0), true);
    ASSERT_TRUE(folded.isConstant());
    EXPECT_NEAR(folded.slots[0].real.toDouble(), c.remainder, 1e-6);
  }
}

// Lowered first, 1017 / 13 became 1017 * fp32(1/13), one step off the
// quotient: a quotient or remainder of constants, also of ones that only
// fold, is the correctly rounded one, and nothing is lowered for it.
TEST_F(LowerDivModPassTest, AQuotientOrRemainderOfConstantsIsTheCorrectlyRoundedOne) {
  struct Case {
    const char *name;
    Opcode opcode;
    bool folds; // the dividend is a sum of constants
    double expected;
  };
  const Case cases[] = {
      {"1017 / 13", OpDiv, false, double(1017.0f / 13.0f)},
      {"(1000 + 17) / 13", OpDiv, true, double(1017.0f / 13.0f)},
      {"1017 mod 13.7", OpMod, false, double(float(std::fmod(1017.0, double(13.7f))))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Value *dividend = floats({1017});
    if (c.folds)
      dividend = at().binary(OpAdd, fp32(1), floats({1000}), floats({17}), SourceLocation{});
    Value *divisor = floats({c.opcode == OpDiv ? 13.0 : double(13.7f)});
    output(at().binary(c.opcode, fp32(1), dividend, divisor, SourceLocation{}));
    runPass(createLowerDivModPass, kPipelineSettings);
    const auto *constant = dynCast<FloatConstant>(result->operand(0));
    ASSERT_NE(constant, nullptr) << opcodes();
    EXPECT_EQ(constant->component(0)->toDouble(), c.expected);
    EXPECT_EQ(opcodes().find("RCP"), std::string::npos) << opcodes();
  }
}

} // namespace
} // namespace shadelint::passtest
