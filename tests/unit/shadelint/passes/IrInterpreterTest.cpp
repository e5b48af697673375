#include "IrInterpreter.h"
#include "IrTestSupport.h"

#include "ir/GraphCheck.h"

#include <gtest/gtest.h>

namespace shadelint::irtest {
namespace {

class IrInterpreterTest : public IrFixture {};

// SSA form, as passes leave it: r = v > 0 ? v : 0 - v through a PHI.
TEST_F(IrInterpreterTest, APhiTakesTheValueOfTheEdgeItWasEnteredBy) {
  Argument *v = Argument::create(function, ptr(fp32(1), 0), "v", ArgumentIn, SourceLocation{});
  Argument *r = Argument::create(function, ptr(fp32(1), 0), "r", ArgumentOut, SourceLocation{});
  BasicBlock *start = newBlock("start");
  BasicBlock *positive = newBlock("positive");
  BasicBlock *negative = newBlock("negative");
  BasicBlock *join = newBlock("join");
  link(function->entryBlock(), start);
  link(start, positive);
  link(start, negative);
  link(positive, join);
  link(negative, join);
  link(join, function->exitBlock());

  LoadInstruction *x = LoadInstruction::create(start, fp32(1), SourceLocation{});
  x->setOperandValue(0, v);
  CompareInstruction *test = CompareInstruction::create(start, CondGt, SourceLocation{});
  test->setOperandValue(0, x);
  test->setOperandValue(1, floats({0}));
  CondBranchInstruction::create(start, SourceLocation{})->setOperandValue(0, test);
  BranchInstruction::create(positive, SourceLocation{});
  BinaryInstruction *negated =
      BinaryInstruction::create(negative, OpSub, fp32(1), SourceLocation{});
  negated->setOperandValue(0, floats({0}));
  negated->setOperandValue(1, x);
  BranchInstruction::create(negative, SourceLocation{});
  PhiInstruction *phi = PhiInstruction::create(join, fp32(1), SourceLocation{});
  phi->setOperandValue(0, x);
  phi->setOperandValue(1, negated);
  StoreInstruction *store = StoreInstruction::create(join, SourceLocation{});
  store->setOperandValue(0, phi);
  store->setOperandValue(1, r);
  ReturnInstruction::create(join, SourceLocation{});
  const char *problem = checkFunctionGraph(function);
  ASSERT_EQ(problem, nullptr) << problem;

  for (double input : {3.0, -2.0}) {
    IrInterpreter interpreter;
    EXPECT_EQ(interpreter.run(*function, {{"v", {input}}}), std::vector<double>{std::abs(input)});
  }
}

} // namespace
} // namespace shadelint::irtest
