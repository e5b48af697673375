#include "CfgFixture.h"
#include "IrInterpreter.h"

#include "ir/GraphCheck.h"
#include "ir/IRBuilder.h"
#include "passes/PassControl.h"
#include "passes/PassFactories.h"
#include "passes/PassManager.h"
#include "passes/PassRegistry.h"

#include <gtest/gtest.h>

#include <string>

using namespace shadelint;
using namespace shadelint::passtest;

namespace {

// Whole functions built by hand, run through the manager (which checks the
// graph after the pass) and by the interpreter before and after.
class DeleteDeadLoopsTest : public CfgFixture {
protected:
  void SetUp() override {
    CfgFixture::SetUp();
    result = Argument::create(function, ptr(fp32(1)), "r", ArgumentOut, SourceLocation{});
    v = Argument::create(function, ptr(fp32(1)), "v", ArgumentIn, SourceLocation{});
  }

  // A counter in `head` from 0 in steps of `step` while below `bound`; the
  // test's BRC stays in the loop through the head's first successor. The
  // head's edges must exist.
  PhiInstruction *countWhileBelow(const char *head, const char *from, const char *latch,
                                  Value *bound, Value *step = nullptr) {
    BasicBlock *h = block(head);
    auto *counter = IRBuilder::atEnd(h).phi(int1(), {}, SourceLocation{});
    branchOn(h, compare(h, CondLt, counter, bound));
    Instruction *next = binary(block(latch), OpAdd, counter, step ? step : ints({1}));
    counter->setOperandValue(h->predecessorIndex(block(from)), ints({0}));
    counter->setOperandValue(h->predecessorIndex(block(latch)), next);
    return counter;
  }
  // A float sum in `head` of v, once per round through `latch`.
  PhiInstruction *sumOfV(const char *head, const char *from, const char *latch, Value *x) {
    BasicBlock *h = block(head);
    auto *sum = IRBuilder::atEnd(h).phi(fp32(1), {}, SourceLocation{});
    Instruction *next = binary(block(latch), OpAdd, sum, x);
    sum->setOperandValue(h->predecessorIndex(block(from)), floats({0}));
    sum->setOperandValue(h->predecessorIndex(block(latch)), next);
    return sum;
  }
  void jump(const char *from) { IRBuilder::atEnd(block(from)).branch(SourceLocation{}); }
  void storeAndReturn(const char *at, Value *value) {
    IRBuilder::atEnd(block(at)).store(value, result, SourceLocation{});
    IRBuilder::atEnd(block(at)).ret(nullptr, SourceLocation{});
  }
  const Type *int1() { return vec(ElementInt32, 1); }

  void deleteDeadLoops() {
    PassManagerRef manager = PassManager::create(PassControlRef(new PassControl), nullptr);
    registerAnalyses(*manager);
    manager->setVerifyEachPass(true);
    manager->addPass(findPassFactory("delete dead loops")(PassArguments{}));
    manager->finalize();
    ASSERT_TRUE(manager->run(module));
    const Value *culprit = nullptr;
    const char *problem = checkFunctionGraph(function, &culprit);
    ASSERT_EQ(problem, nullptr) << problem << ": " << (culprit ? irtest::printed(culprit) : "");
  }
  std::string blockNames() { return names(function->blocks()); }
  double run(double input) {
    irtest::IrInterpreter interpreter;
    auto out = interpreter.run(*function, {{"v", {input}}});
    return out.empty() ? -1 : out[0];
  }

  Argument *result = nullptr;
  Argument *v = nullptr;
};

// entry -> pre -> h; h counts to 16 and goes on to l or leaves to x; l adds
// v to a sum and branches back; x stores v (or the sum) and returns.
struct LoopCase {
  const char *name;
  const char *variant;
  bool deleted;
};

class DeadLoopCaseTest : public DeleteDeadLoopsTest,
                         public ::testing::WithParamInterface<LoopCase> {};

TEST_P(DeadLoopCaseTest, OnlyInvisibleWorkWithAKnownCountGoes) {
  const std::string variant = GetParam().variant;
  declare({"pre", "h", "l", "x"});
  edges({{"entry", "pre"}, {"pre", "h"}, {"h", "l"}, {"h", "x"}, {"x", "exit"}});
  // A KILLC leads to the exit block through its first successor.
  if (variant == "kill")
    edges({{"l", "exit"}});
  edges({{"l", "h"}});
  if (variant == "two exits")
    edges({{"l", "x"}});

  Value *x = load(block("pre"), v);
  Value *scratch = slot(block("pre"), fp32(1));
  Function *callee = nullptr;
  if (variant == "call") {
    callee = Function::create(module.get(), "f", FunctionCalled, nullptr, SourceLocation{});
    BasicBlock *body = BasicBlock::create(callee, "body", SourceLocation{});
    addEdge(callee->entryBlock(), body);
    IRBuilder::atEnd(body).ret(nullptr, SourceLocation{});
    addEdge(body, callee->exitBlock());
  }
  Value *bound = ints({16});
  if (variant == "no trip count")
    bound = load(block("pre"), uniformInput(int1()));
  jump("pre");
  Value *step = variant == "never leaves" ? ints({0}) : nullptr;
  countWhileBelow("h", "pre", "l", bound, step);
  PhiInstruction *sum = sumOfV("h", "pre", "l", x);
  IRBuilder at = IRBuilder::atEnd(block("l"));
  if (variant == "store")
    at.store(sum, scratch, SourceLocation{});
  else if (variant == "call")
    at.call(callee, {}, SourceLocation{});
  else if (variant == "probe")
    at.instrument(InstrumentEntry, 1, nullptr, SourceLocation{});
  else if (variant == "memory intrinsic")
    at.intrinsic(66, getVoidType(), {ints({0}, 32, false), ints({1}, 8, false)}, SourceLocation{});
  if (variant == "two exits" || variant == "kill") {
    Value *early = compare(block("l"), CondGt, sum, floats({100}));
    if (variant == "kill")
      IRBuilder::atEnd(block("l")).condKill(early, SourceLocation{});
    else
      branchOn(block("l"), early);
  } else {
    jump("l");
  }
  storeAndReturn("x", variant == "result read" ? static_cast<Value *>(sum) : x);

  bool runnable = variant == "dead" || variant == "result read" || variant == "store";
  double before = runnable ? run(2) : 0;
  if (runnable) {
    ASSERT_NE(before, -1) << "the interpreter did not reach the store";
  }
  deleteDeadLoops();
  if (GetParam().deleted) {
    EXPECT_EQ(blockNames(), "entry pre x exit");
    EXPECT_EQ(block("pre")->successor(0), block("x"));
    EXPECT_EQ(block("x")->predecessor(0), block("pre"));
  } else {
    EXPECT_EQ(blockNames(), "entry pre h l x exit");
  }
  if (runnable) {
    EXPECT_EQ(run(2), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Loops, DeadLoopCaseTest,
    ::testing::Values(LoopCase{"NothingReadAfterIt", "dead", true},
                      LoopCase{"ResultReadAfterIt", "result read", false},
                      LoopCase{"Store", "store", false}, LoopCase{"Call", "call", false},
                      LoopCase{"InstrumentProbe", "probe", false},
                      LoopCase{"MemoryWritingIntrinsic", "memory intrinsic", false},
                      LoopCase{"ConditionalKill", "kill", false},
                      LoopCase{"TwoExits", "two exits", false},
                      LoopCase{"UniformBound", "no trip count", false},
                      // The count reaches the analysis's limit: no count.
                      LoopCase{"NeverLeaves", "never leaves", false}),
    [](const auto &info) { return std::string(info.param.name); });

// entry -> pre -> h1 -> ip -> h2 <-> l2; h2 -> l1 -> h1; h1 -> x. The outer
// loop stores, so it stays; the inner one is dead and goes, its entering
// block then branching to the outer latch.
TEST_F(DeleteDeadLoopsTest, AnInnerLoopOfAKeptLoopIsTried) {
  declare({"pre", "h1", "ip", "h2", "l2", "l1", "x"});
  edges({{"entry", "pre"},
         {"pre", "h1"},
         {"h1", "ip"},
         {"h1", "x"},
         {"ip", "h2"},
         {"h2", "l2"},
         {"h2", "l1"},
         {"l2", "h2"},
         {"l1", "h1"},
         {"x", "exit"}});
  Value *x = load(block("pre"), v);
  Value *scratch = slot(block("pre"), fp32(1));
  jump("pre");
  countWhileBelow("h1", "pre", "l1", ints({4}));
  PhiInstruction *outerSum = sumOfV("h1", "pre", "l1", x);
  jump("ip");
  countWhileBelow("h2", "ip", "l2", ints({16}));
  sumOfV("h2", "ip", "l2", x);
  jump("l2");
  IRBuilder::atEnd(block("l1")).store(outerSum, scratch, SourceLocation{});
  jump("l1");
  storeAndReturn("x", outerSum);

  double before = run(3);
  ASSERT_NE(before, -1) << "the interpreter did not reach the store";
  deleteDeadLoops();
  EXPECT_EQ(blockNames(), "entry pre h1 ip l1 x exit");
  EXPECT_EQ(block("ip")->successor(0), block("l1"));
  EXPECT_EQ(run(3), before);
}

// The inner loop's body breaks out of both loops. The outer loop's own
// border lists miss that edge (it leaves from an inner block), so deleting
// the outer loop would leave x with a deleted predecessor: both stay.
TEST_F(DeleteDeadLoopsTest, ABreakOutOfBothLoopsKeepsTheOuterLoop) {
  declare({"pre", "h1", "ip", "h2", "l2", "l1", "x"});
  edges({{"entry", "pre"},
         {"pre", "h1"},
         {"h1", "ip"},
         {"h1", "x"},
         {"ip", "h2"},
         {"h2", "l2"},
         {"h2", "l1"},
         {"l2", "h2"},
         {"l2", "x"},
         {"l1", "h1"},
         {"x", "exit"}});
  Value *x = load(block("pre"), v);
  jump("pre");
  countWhileBelow("h1", "pre", "l1", ints({4}));
  jump("ip");
  countWhileBelow("h2", "ip", "l2", ints({16}));
  PhiInstruction *innerSum = sumOfV("h2", "ip", "l2", x);
  branchOn(block("l2"), compare(block("l2"), CondGt, innerSum, floats({100})));
  jump("l1");
  storeAndReturn("x", x);

  double before = run(3);
  ASSERT_NE(before, -1) << "the interpreter did not reach the store";
  deleteDeadLoops();
  EXPECT_EQ(blockNames(), "entry pre h1 ip h2 l2 l1 x exit");
  EXPECT_EQ(run(3), before);
}

} // namespace
