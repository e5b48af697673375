#include "CfgFixture.h"

#include "ir/GraphCheck.h"
#include "ir/Module.h"
#include "passes/PassControl.h"
#include "passes/PassManager.h"
#include "passes/PassRegistry.h"

#include <gtest/gtest.h>

namespace shadelint::passtest {

namespace {

// Loops built by hand around a preheader "pre", left to "after", which
// returns.
class LoopInvariantCodeMotionTest : public CfgFixture {
protected:
  void TearDown() override {
    manager.reset();
    CfgFixture::TearDown();
  }

  void run() {
    IRBuilder::atEnd(block("after")).ret(nullptr, SourceLocation{});
    manager = PassManager::create(PassControlRef(new PassControl), nullptr);
    registerAnalyses(*manager);
    manager->addPass(findPassFactory("loop invariant code motion")(PassArguments{}));
    manager->finalize();
    ASSERT_TRUE(manager->run(module));
    const Value *culprit = nullptr;
    const char *problem = checkFunctionGraph(function, &culprit);
    ASSERT_EQ(problem, nullptr) << problem << ": " << (culprit ? irtest::printed(culprit) : "");
  }
  void jump(const char *from) { IRBuilder::atEnd(block(from)).branch(SourceLocation{}); }
  // Ends the block with a BRC on a value read in the preheader.
  void test(const char *at) {
    Value *condition = compare(block(at), CondLt, x, y);
    branchOn(block(at), condition);
  }
  StoreInstruction *store(const char *at, Value *value) {
    return IRBuilder::atEnd(block(at)).store(value, place, SourceLocation{});
  }

  Value *x = nullptr;
  Value *y = nullptr;
  Value *place = nullptr;
  Ref<PassManager> manager;
};

// A store is hoisted only when it runs on every way through a loop that runs
// at least once and is the loop's only write to its place; else the place
// would end with another value.
TEST_F(LoopInvariantCodeMotionTest, StoresMoveOnlyWhenTheyAlwaysRunAndWriteAlone) {
  enum Shape { DoWhile, Conditional, TwoStores, ZeroTrips };
  struct Case {
    const char *name;
    Shape shape;
    bool hoisted;
  };
  const Case cases[] = {
      {"do-while", DoWhile, true},
      {"under a condition", Conditional, false},
      {"followed by another store to the place", TwoStores, false},
      {"in a loop that may run zero times", ZeroTrips, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    declare({"pre", "head"});
    BasicBlock *pre = block("pre");
    x = valueOf(pre, fp32(1));
    y = valueOf(pre, fp32(1));
    place = slot(pre, fp32(1));
    StoreInstruction *moving = nullptr;
    StoreInstruction *other = nullptr;
    switch (c.shape) {
    case DoWhile:
    case TwoStores:
      edges({{"entry", "pre"},
             {"pre", "head"},
             {"head", "head"},
             {"head", "after"},
             {"after", "exit"}});
      moving = store("head", x);
      if (c.shape == TwoStores)
        other = store("head", y);
      test("head");
      break;
    case Conditional:
      edges({{"entry", "pre"},
             {"pre", "head"},
             {"head", "then"},
             {"head", "latch"},
             {"then", "latch"},
             {"latch", "head"},
             {"latch", "after"},
             {"after", "exit"}});
      test("head");
      moving = store("then", x);
      jump("then");
      test("latch");
      break;
    case ZeroTrips:
      edges({{"entry", "pre"},
             {"pre", "head"},
             {"head", "latch"},
             {"head", "after"},
             {"latch", "head"},
             {"after", "exit"}});
      test("head");
      moving = store("latch", x);
      jump("latch");
      break;
    }
    jump("pre");
    run();
    EXPECT_EQ(moving->parent() == pre, c.hoisted);
    if (other) {
      EXPECT_NE(other->parent(), pre);
    }
    // A fresh module for the next case.
    TearDown();
    SetUp();
  }
}

// An instruction of the loop that nobody reads never sinks: the exit block
// may also be reached around the loop, where its operands do not reach. One
// with a user after a loop that alone reaches the exit does sink.
TEST_F(LoopInvariantCodeMotionTest, OnlyInstructionsWithUsersSink) {
  struct Case {
    const char *name;
    bool aroundTheLoop;
    bool used;
    bool sunk;
  };
  const Case cases[] = {
      {"unused, exit also reached around the loop", true, false, false},
      {"used after the loop", false, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    declare({"pre", "head", "after"});
    BasicBlock *pre = block("pre");
    BasicBlock *head = block("head");
    x = valueOf(pre, fp32(1));
    y = valueOf(pre, fp32(1));
    if (c.aroundTheLoop)
      edges({{"entry", "pre"},
             {"pre", "head"},
             {"pre", "after"},
             {"head", "head"},
             {"head", "after"},
             {"after", "exit"}});
    else
      edges({{"entry", "pre"},
             {"pre", "head"},
             {"head", "head"},
             {"head", "after"},
             {"after", "exit"}});
    PhiInstruction *counter = IRBuilder::atEnd(head).phi(fp32(1), {x, x}, SourceLocation{});
    Instruction *next = binary(head, OpAdd, counter, y);
    counter->setOperandValue(1, next);
    Instruction *product = binary(head, OpMul, next, next);
    test("head");
    if (c.aroundTheLoop)
      test("pre");
    else
      jump("pre");
    if (c.used)
      IRBuilder::atEnd(block("after"))
          .store(product, slot(block("after"), fp32(1)), SourceLocation{});
    run();
    EXPECT_EQ(product->parent() == block("after"), c.sunk);
    if (c.sunk) {
      EXPECT_EQ(block("after")->firstInstruction(), product);
    }
    // A fresh module for the next case.
    TearDown();
    SetUp();
  }
}

} // namespace

} // namespace shadelint::passtest
