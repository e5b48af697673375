#include "IrInterpreter.h"
#include "IrTestSupport.h"

#include "ir/GraphCheck.h"
#include "ir/IRBuilder.h"

#include <gtest/gtest.h>

namespace shadelint::irtest {
namespace {

class IrInterpreterTest : public IrFixture {};

// SSA form, as passes leave it: r = v > 0 ? v : 0 - v through a PHI.
TEST_F(IrInterpreterTest, APhiTakesTheValueOfTheEdgeItWasEnteredBy) {
  Argument *v = Argument::create(function, ptr(fp32(1), AddressSpaceLocal), "v", ArgumentIn,
                                 SourceLocation{});
  Argument *r = Argument::create(function, ptr(fp32(1), AddressSpaceLocal), "r", ArgumentOut,
                                 SourceLocation{});
  BasicBlock *start = newBlock("start");
  BasicBlock *positive = newBlock("positive");
  BasicBlock *negative = newBlock("negative");
  BasicBlock *join = newBlock("join");
  addEdge(function->entryBlock(), start);
  addEdge(start, positive);
  addEdge(start, negative);
  addEdge(positive, join);
  addEdge(negative, join);
  addEdge(join, function->exitBlock());

  LoadInstruction *x = IRBuilder::atEnd(start).load(fp32(1), nullptr, SourceLocation{});
  x->setOperandValue(0, v);
  CompareInstruction *test =
      IRBuilder::atEnd(start).compare(CondGt, nullptr, nullptr, SourceLocation{});
  test->setOperandValue(0, x);
  test->setOperandValue(1, floats({0}));
  IRBuilder::atEnd(start).condBranch(nullptr, SourceLocation{})->setOperandValue(0, test);
  IRBuilder::atEnd(positive).branch(SourceLocation{});
  BinaryInstruction *negated =
      IRBuilder::atEnd(negative).binary(OpSub, fp32(1), nullptr, nullptr, SourceLocation{});
  negated->setOperandValue(0, floats({0}));
  negated->setOperandValue(1, x);
  IRBuilder::atEnd(negative).branch(SourceLocation{});
  PhiInstruction *phi = IRBuilder::atEnd(join).phi(fp32(1), {}, SourceLocation{});
  phi->setOperandValue(0, x);
  phi->setOperandValue(1, negated);
  StoreInstruction *store = IRBuilder::atEnd(join).store(nullptr, nullptr, SourceLocation{});
  store->setOperandValue(0, phi);
  store->setOperandValue(1, r);
  IRBuilder::atEnd(join).ret(nullptr, SourceLocation{});
  const char *problem = checkFunctionGraph(function);
  ASSERT_EQ(problem, nullptr) << problem;

  for (double input : {3.0, -2.0}) {
    IrInterpreter interpreter;
    EXPECT_EQ(interpreter.run(*function, {{"v", {input}}}), std::vector<double>{std::abs(input)});
  }
}

} // namespace
} // namespace shadelint::irtest
