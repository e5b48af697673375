/*
 * Builds a small control flow graph by hand, runs the killc legalization on it and checks where
 * the compare, the KILLC or a branch to a kill block ends up. SetUp() makes the blocks and loads
 * the two inputs, a test then places its compares, and finish() appends the terminators, so it has
 * to run after the compares and before the pass. The last test interprets the function before and
 * after the pass and checks that the same inputs discard.
 */
#include "IrInterpreter.h"
#include "ManagedCfgFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace shadelint;
using namespace shadelint::passtest;

namespace {

// entry -> pre -> a; a ends in KILLC (to exit when it holds, else rest);
// rest -> exit.
class LegalizeKillcTest : public ManagedCfgFixture {
protected:
  void SetUp() override {
    ManagedCfgFixture::SetUp();
    declare({"pre", "a", "rest"});
    // Edge order fixes the successor index: a gets exit first and rest second, which is why the
    // checks expect "exit rest", with the kill side in front.
    edges({{"entry", "pre"}, {"pre", "a"}, {"a", "exit"}, {"a", "rest"}, {"rest", "exit"}});
    // Both loads sit in pre, which dominates a, so a compare of v and w may be placed in either
    // block.
    v = load(block("pre"), boundVarying(fp32(1), kTexcoord, "v"));
    w = load(block("pre"), boundVarying(fp32(1), kTexcoord, "w"));
  }
  // Ends the blocks once the test has placed its condition.
  void finish(Value *condition) {
    IRBuilder::atEnd(block("pre")).branch({});
    IRBuilder::atEnd(block("a")).condKill(condition, {});
    IRBuilder::atEnd(block("rest")).ret(nullptr, {});
  }
  static std::string successors(const BasicBlock *block) {
    std::string text;
    for (uint32_t i = 0; i < block->successorCount(); ++i)
      text += (i ? " " : "") + nameOf(block->successor(i));
    return text;
  }
  static std::string predecessors(const BasicBlock *block) {
    std::string text;
    for (uint32_t i = 0; i < block->predecessorCount(); ++i)
      text += (i ? " " : "") + nameOf(block->predecessor(i));
    return text;
  }

  // Whether the function discards for those values of v and w.
  bool discards(double vValue, double wValue, bool legalized) {
    irtest::IrInterpreter interpreter;
    interpreter.setKillsLegalized(legalized);
    irtest::IrInterpreter::Outcome outcome =
        interpreter.execute(*function, [&](const Value *variable, uint32_t) {
          return variable->name() == std::string("v") ? vValue : wValue;
        });
    // An unsupported ending would otherwise come back as false and pass for a function that does
    // not discard.
    EXPECT_NE(outcome.ending, irtest::IrInterpreter::Ending::Unsupported) << outcome.reason;
    return outcome.ending == irtest::IrInterpreter::Ending::Discarded;
  }

  Value *v = nullptr;
  Value *w = nullptr;
};

TEST_F(LegalizeKillcTest, SingleUseCompareEndsNegatedRightBeforeTheKillc) {
  struct Case {
    const char *what;
    const char *compareBlock;
    CompareCondition condition;
    CompareCondition negated;
  } cases[] = {
      {"same block, lt", "a", CondLt, CondGe},
      {"same block, ne", "a", CondNe, CondEq},
      {"earlier block, gt", "pre", CondGt, CondLe},
  };
  for (const Case &c : cases) {
    TearDown();
    SetUp();
    auto *test =
        static_cast<CompareInstruction *>(compare(block(c.compareBlock), c.condition, v, w));
    // The add separates the compare from the KILLC, so the pass has to move the compare to make
    // the two adjacent.
    if (std::string(c.compareBlock) == "a")
      binary(block("a"), OpAdd, v, w);
    finish(test);
    ASSERT_TRUE(runPasses({"legalize killc"})) << c.what;
    EXPECT_EQ(test->parent(), block("a")) << c.what;
    EXPECT_EQ(test->next(), block("a")->lastInstruction()) << c.what;
    EXPECT_TRUE(block("a")->lastInstruction()->isCondKill()) << c.what;
    // The target's KILLC kills when its compare fails, so the condition is inverted: v = 0, w = 1
    // satisfied lt and killed; ge fails for them and still kills.
    EXPECT_EQ(test->condition(), c.negated) << c.what;
    EXPECT_EQ(successors(block("a")), "exit rest") << c.what;
  }
}

TEST_F(LegalizeKillcTest, CompareWithASecondUseBranchesToAKillBlock) {
  auto *test = static_cast<CompareInstruction *>(compare(block("pre"), CondLt, v, w));
  auto *other = static_cast<CompareInstruction *>(compare(block("pre"), CondGt, v, w));
  // The combined predicate is a second reader of test. Negating test for the KILLC would change
  // what other computes, so test has to stay as it is and a branch takes the KILLC's place.
  other->setCombinedPredicate(test, CombineOr);
  finish(test);
  ASSERT_TRUE(runPasses({"legalize killc"}));

  Instruction *last = block("a")->lastInstruction();
  ASSERT_TRUE(last->isCondBranch());
  EXPECT_EQ(last->operand(0), test);
  EXPECT_EQ(test->condition(), CondLt);
  EXPECT_EQ(test->parent(), block("pre"));
  EXPECT_EQ(successors(block("a")), "kill rest");
  BasicBlock *kill = block("a")->successor(0);
  EXPECT_EQ(opcodes(kill), "KILL");
  EXPECT_EQ(successors(kill), "exit");
  EXPECT_EQ(predecessors(kill), "a");
  EXPECT_EQ(kill->next(), function->exitBlock());
  EXPECT_EQ(predecessors(function->exitBlock()), "rest kill");
}

TEST_F(LegalizeKillcTest, CombinedCompareMovesNextToTheKillcAndBranches) {
  auto *inner = compare(block("pre"), CondGt, v, floats({0}));
  auto *combined = static_cast<CompareInstruction *>(compare(block("pre"), CondLt, v, w));
  // The KILLC is the sole reader here, but flipping lt to ge would not negate the whole
  // conjunction: the opposite of (v > 0 and v < w) is not (v > 0 and v >= w).
  combined->setCombinedPredicate(inner, CombineAnd);
  finish(combined);
  ASSERT_TRUE(runPasses({"legalize killc"}));
  EXPECT_EQ(combined->parent(), block("a"));
  EXPECT_EQ(combined->condition(), CondLt);
  EXPECT_EQ(opcodes(block("a")), "CMP BRC");
  EXPECT_EQ(opcodes(block("a")->successor(0)), "KILL");
}

// Read as the target reads them (a KILLC right after its compare kills when
// the compare fails), the legalized kills discard for the same inputs.
TEST_F(LegalizeKillcTest, LegalizedKillsDiscardForTheSameInputs) {
  const std::pair<const char *, bool> cases[] = {{"in place", false}, {"kill block", true}};
  // Less, greater and equal. The equal pair tells ge from gt as the negation of lt: with gt, 1 > 1
  // would fail and wrongly kill.
  const std::pair<double, double> inputs[] = {{0, 1}, {1, 0}, {1, 1}};
  for (const auto &[what, secondUse] : cases) {
    SCOPED_TRACE(what);
    TearDown();
    SetUp();
    Value *test = compare(block("pre"), CondLt, v, w);
    if (secondUse)
      static_cast<CompareInstruction *>(compare(block("pre"), CondGt, v, w))
          ->setCombinedPredicate(static_cast<CompareInstruction *>(test), CombineOr);
    finish(test);
    std::vector<bool> before;
    for (const auto &[x, y] : inputs)
      before.push_back(discards(x, y, false));
    EXPECT_EQ(before, (std::vector<bool>{true, false, false}));
    ASSERT_TRUE(runPasses({"legalize killc"}));
    EXPECT_EQ(block("a")->lastInstruction()->isCondKill(), !secondUse);
    for (size_t i = 0; i < before.size(); ++i)
      EXPECT_EQ(discards(inputs[i].first, inputs[i].second, true), before[i]) << i;
  }
}

} // namespace
