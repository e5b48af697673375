/*
 * Builds small control-flow graphs by hand, runs the CFG simplification on them and checks which
 * blocks remain, in which order, and in many cases what the function still computes. Edges matter
 * as much as instructions, since a branch is made without naming a target: a block's first
 * successor is where a condition that holds goes, and a join's PHI inputs follow the order of its
 * predecessors. The interpreter is fed one scalar and hands back the results to compare. Loops
 * that build several graphs tear the fixture down and set it up again before each one.
 */
#include "CfgFixture.h"
#include "IrInterpreter.h"

#include "ir/Annotation.h"
#include "ir/GraphCheck.h"
#include "passes/PassFactories.h"
#include "passes/optimize/SimplifyCfgPass.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::passtest;

namespace {

class SimplifyCfgTest : public CfgFixture {
protected:
  void SetUp() override {
    CfgFixture::SetUp();
    input = Argument::create(function, ptr(fp32(1)), "v", ArgumentIn, SourceLocation{});
    result = Argument::create(function, ptr(fp32(1)), "r", ArgumentOut, SourceLocation{});
  }

  void simplify() {
    PassRef pass = createSimplifyCfgPass(PassArguments{});
    ASSERT_NE(static_cast<SimplifyCfgPass &>(*pass).runOnFunction(*function), PassResult::Failed);
    verifyFunctionGraph(function);
  }

  std::string blockNames() { return names(function->blocks()); }

  // Appends the store and then the return, so value must be available in this block and the block
  // must not have a terminator yet.
  void finish(BasicBlock *at, Value *value) {
    IRBuilder::atEnd(at).store(value, result, SourceLocation{});
    IRBuilder::atEnd(at).ret(nullptr, SourceLocation{});
  }
  void jump(BasicBlock *at) { IRBuilder::atEnd(at).branch(SourceLocation{}); }

  std::vector<double> interpret(double v) {
    irtest::IrInterpreter interpreter;
    return interpreter.run(*function, {{"v", {v}}});
  }
  // The results for a positive and a negative input.
  std::vector<std::vector<double>> results() { return {interpret(3), interpret(-2)}; }

  Argument *input = nullptr;
  Argument *result = nullptr;
};

TEST_F(SimplifyCfgTest, UnreachableBlocksGoInOneSweepAndTheExitStays) {
  // "a" loops forever, so nothing reaches the exit; d1 -> d2 -> a and the
  // self-loop d3 are reached from nowhere.
  declare({"a", "d1", "d2", "d3"});
  // The order fixes a's predecessors as entry, a, d2, and with them the PHI operands 0, 1 and 2
  // set below.
  edges({{"entry", "a"}, {"a", "a"}, {"d1", "d2"}, {"d2", "a"}, {"d3", "d3"}});
  PhiInstruction *phi = IRBuilder::atEnd(block("a")).phi(fp32(1), {}, SourceLocation{});
  Instruction *next = binary(block("a"), OpAdd, phi, floats({1}));
  phi->setOperandValue(0, floats({0}));
  phi->setOperandValue(1, next);
  // Defined in an unreachable block but read by a live PHI: if d2's input outlived d1, the PHI
  // would read a value from a deleted block.
  Instruction *dead = binary(block("d1"), OpAdd, floats({5}), floats({6}));
  phi->setOperandValue(2, dead);
  for (const char *name : {"a", "d1", "d2", "d3"})
    jump(block(name));

  simplify();
  EXPECT_EQ(blockNames(), "entry a exit");
  EXPECT_EQ(
      names(std::vector<BasicBlock *>{block("a")->predecessor(0), block("a")->predecessor(1)}),
      "entry a");
  // The PHI is rebuilt without d2's input.
  auto *rebuilt = dynCast<PhiInstruction>(block("a")->firstInstruction());
  ASSERT_NE(rebuilt, nullptr);
  ASSERT_EQ(rebuilt->operandCount(), 2u);
  EXPECT_EQ(rebuilt->operand(1), next);
}

TEST_F(SimplifyCfgTest, MergesIntoAPredecessorOtherThanTheEntryUnlessUnmergeable) {
  for (bool mergeable : {true, false}) {
    SCOPED_TRACE(mergeable);
    TearDown();
    SetUp();
    // b is the sole successor of a and has no other predecessor, so it can move into a. The block
    // a is in the same position under entry, yet it stays separate.
    edges({{"entry", "a"}, {"a", "b"}, {"b", "exit"}});
    block("b")->setMergeable(mergeable);
    Instruction *sum = binary(block("a"), OpAdd, load(block("a"), input), floats({1}));
    jump(block("a"));
    finish(block("b"), sum);
    simplify();
    EXPECT_EQ(blockNames(), mergeable ? "entry a exit" : "entry a b exit");
    EXPECT_EQ(interpret(2), std::vector<double>{3});
  }
}

// a: BRC (k1 < k2) -> t, j; t -> j; j: r = PHI(a: 1, t: 2).
TEST_F(SimplifyCfgTest, ConstantBranchKeepsTheTakenEdgeAndItsPhiInput) {
  struct Case {
    CompareCondition condition;
    double expected;
  };
  // 1 < 2 holds and goes through t, giving 2; 1 > 2 fails and goes straight to j, giving 1.
  for (const Case &c : {Case{CondLt, 2}, Case{CondGt, 1}}) {
    SCOPED_TRACE(c.expected);
    TearDown();
    SetUp();
    // a's edge to t comes first, so a true condition goes to t. j's predecessors are a, then t,
    // which pairs the PHI's 1 with the direct edge.
    edges({{"entry", "a"}, {"a", "t"}, {"a", "j"}, {"t", "j"}, {"j", "exit"}});
    branchOn(block("a"), compare(block("a"), c.condition, floats({1}), floats({2})));
    jump(block("t"));
    PhiInstruction *phi =
        IRBuilder::atEnd(block("j")).phi(fp32(1), {floats({1}), floats({2})}, SourceLocation{});
    finish(block("j"), phi);
    simplify();
    EXPECT_EQ(blockNames(), "entry a exit");
    // With a single way left to j, its code is merged into a, so a now ends in j's return.
    EXPECT_TRUE(block("a")->lastInstruction()->isReturn());
    EXPECT_EQ(interpret(0), std::vector<double>{c.expected});
  }
}

TEST_F(SimplifyCfgTest, ConstantKillcBecomesKillOrBranch) {
  for (bool holds : {true, false}) {
    SCOPED_TRACE(holds);
    TearDown();
    SetUp();
    // The first edge of a conditional kill leads to the exit, taken when the condition holds, and
    // the second to the block that continues.
    edges({{"entry", "a"}, {"a", "exit"}, {"a", "b"}, {"b", "exit"}});
    Instruction *test = compare(block("a"), holds ? CondLt : CondGt, floats({1}), floats({2}));
    IRBuilder::atEnd(block("a")).condKill(test, SourceLocation{});
    finish(block("b"), floats({7}));
    simplify();
    EXPECT_EQ(blockNames(), "entry a exit");
    Instruction *last = block("a")->lastInstruction();
    // With 1 < 2 the kill is certain and b is unreachable; with 1 > 2 it is impossible, a branches
    // to b and b is merged into it, return included.
    EXPECT_EQ(holds ? last->isKill() : last->isReturn(), true) << irtest::printed(last);
  }
}

// a: BRC c -> s0, s1, one of them a block that only kills.
TEST_F(SimplifyCfgTest, AKillOnlyOnTheTakenPathFoldsIntoAKillc) {
  for (bool killTaken : {true, false}) {
    SCOPED_TRACE(killTaken);
    TearDown();
    SetUp();
    const char *taken = killTaken ? "k" : "c";
    const char *other = killTaken ? "c" : "k";
    // Fixes the block order as a, k, c for both variants, although the edges name k and c in a
    // different order.
    declare({"a", "k", "c"});
    edges({{"entry", "a"}, {"a", taken}, {"a", other}, {"k", "exit"}, {"c", "exit"}});
    Instruction *test = compare(block("a"), CondGt, load(block("a"), input), floats({0}));
    branchOn(block("a"), test);
    IRBuilder::atEnd(block("k")).kill(SourceLocation{});
    finish(block("c"), floats({1}));
    simplify();
    if (killTaken) {
      EXPECT_EQ(blockNames(), "entry a c exit");
      ASSERT_TRUE(block("a")->lastInstruction()->isCondKill());
      EXPECT_EQ(block("a")->lastInstruction()->operand(0), test);
      EXPECT_EQ(
          names(std::vector<BasicBlock *>{block("a")->successor(0), block("a")->successor(1)}),
          "exit c");
    } else {
      // Here the kill happens when the condition fails, so a KILLC would need the opposite
      // condition; the branch stays.
      EXPECT_EQ(blockNames(), "entry a k c exit");
      EXPECT_TRUE(block("a")->lastInstruction()->isCondBranch());
    }
  }
}

// a: x = v; BRC (x > 0) -> true path, false path; the paths go through side
// blocks holding only a BR or straight to the join j, where
// p = PHI(true: x, false: 0 - x) and q = PHI(true: 10, false: 20); r = p + q.
struct Shape {
  const char *name;
  // A path with its flag set has its own block, t or f; otherwise a has a direct edge to the join.
  // At least one must be set: with two direct edges the join could not tell the paths apart by
  // predecessor.
  bool trueSide;
  bool falseSide;
  // The join lists the false path's edge first.
  bool falseEdgeFirst;
  // Adds a two-component PHI that nothing reads; its presence alone keeps the branch.
  bool vectorPhi;
  bool hintNever;
  bool combinedPredicate;
  bool converted;
};

void PrintTo(const Shape &shape, std::ostream *out) { *out << shape.name; }

class IfConversionTest : public SimplifyCfgTest, public testing::WithParamInterface<Shape> {
protected:
  void build(const Shape &shape) {
    declare({"a"});
    if (shape.trueSide)
      block("t");
    if (shape.falseSide)
      block("f");
    BasicBlock *a = block("a"), *j = block("j");
    // The block whose edge enters the join on each path, which is a itself when the path has no
    // block.
    BasicBlock *trueFrom = shape.trueSide ? block("t") : a;
    BasicBlock *falseFrom = shape.falseSide ? block("f") : a;
    edges({{"entry", "a"}});
    // The join's edges are added in the order the shape asks for; a's two
    // edges go in together, true first, where a's turn comes.
    bool aLinked = false;
    // Adding both of a's edges at once keeps the true edge as its first successor whatever order
    // the join asks for. Example: with the true side alone and the false edge first, a comes
    // first, giving a -> t and a -> j, then t -> j, so j's predecessors are a, t. Without that
    // flag they are t, a.
    auto linkA = [&] {
      if (!aLinked) {
        addEdge(a, shape.trueSide ? block("t") : j);
        addEdge(a, shape.falseSide ? block("f") : j);
      }
      aLinked = true;
    };
    for (BasicBlock *from :
         shape.falseEdgeFirst ? std::array{falseFrom, trueFrom} : std::array{trueFrom, falseFrom}) {
      if (from == a)
        linkA();
      else
        addEdge(from, j);
    }
    // In a diamond a is not a direct predecessor of j, so the loop has not linked it; in the other
    // shapes this call does nothing.
    linkA();
    addEdge(j, function->exitBlock());

    Value *x = load(a, input);
    Value *negated = binary(a, OpSub, floats({0}), x);
    // x < 100 holds for both inputs used, 3 and -2, so joining it to the test leaves the results
    // as they are.
    Instruction *bound = shape.combinedPredicate ? compare(a, CondLt, x, floats({100})) : nullptr;
    auto *test = static_cast<CompareInstruction *>(compare(a, CondGt, x, floats({0})));
    if (bound)
      test->setCombinedPredicate(bound, CombineAnd);
    branchOn(a, test);
    if (shape.hintNever)
      BranchHintAnnotation::create(a->lastInstruction())->setHint(BranchNever);
    for (BasicBlock *side : {trueFrom, falseFrom})
      if (side != a)
        jump(side);

    // Looks up the operand positions by predecessor, so an input stays with its path when the
    // join's edges change places.
    auto phi = [&](const Type *type, Value *ifTrue, Value *ifFalse) {
      PhiInstruction *made = IRBuilder::atEnd(j).phi(type, {}, SourceLocation{});
      made->setOperandValue(j->predecessorIndex(trueFrom), ifTrue);
      made->setOperandValue(j->predecessorIndex(falseFrom), ifFalse);
      return made;
    };
    Value *p = phi(fp32(1), x, negated);
    Value *q = phi(fp32(1), floats({10}), floats({20}));
    if (shape.vectorPhi)
      phi(fp32(2), floats({1, 2}), floats({3, 4}));
    finish(j, binary(j, OpAdd, p, q));
  }
};

TEST_P(IfConversionTest, TurnsJoinPhisIntoCmovsThatKeepTheResult) {
  const Shape &shape = GetParam();
  build(shape);
  const std::string before = blockNames();
  // 3 gives 3 + 10 = 13 and -2 gives 2 + 20 = 22. CMOVs with their arms swapped would give -3 + 20
  // = 17 for 3, so the same check after the pass catches that.
  ASSERT_EQ(results(), (std::vector<std::vector<double>>{{13}, {22}}));

  simplify();
  uint32_t moves = 0, phis = 0;
  for (BasicBlock *block : function->blocks())
    for (Instruction *instruction : block->instructions()) {
      moves += instruction->isCondMove();
      phis += instruction->isPhi();
    }
  if (shape.converted) {
    EXPECT_EQ(blockNames(), "entry a exit");
    EXPECT_EQ(moves, 2u);
    EXPECT_EQ(phis, 0u);
  } else {
    EXPECT_EQ(blockNames(), before);
    EXPECT_EQ(moves, 0u);
    EXPECT_TRUE(block("a")->lastInstruction()->isCondBranch());
  }
  EXPECT_EQ(results(), (std::vector<std::vector<double>>{{13}, {22}}));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, IfConversionTest,
    testing::Values(
        Shape{"diamond", true, true, false, false, false, false, true},
        Shape{"diamondFalseEdgeFirst", true, true, true, false, false, false, true},
        Shape{"trueSideOnly", true, false, false, false, false, false, true},
        Shape{"trueSideOnlyFalseEdgeFirst", true, false, true, false, false, false, true},
        Shape{"falseSideOnly", false, true, false, false, false, false, true},
        Shape{"falseSideOnlyFalseEdgeFirst", false, true, true, false, false, false, true},
        Shape{"vectorPhi", true, true, false, true, false, false, false},
        Shape{"hintNever", true, true, false, false, true, false, false},
        Shape{"combinedPredicate", true, true, false, false, false, true, false}),
    [](const testing::TestParamInfo<Shape> &info) { return std::string(info.param.name); });

// Without PHIs the branch goes whatever the hint or predicate says, but a
// side block that writes memory keeps it.
TEST_F(SimplifyCfgTest, ABranchWhosePathsMeetWithoutPhisGoesUnlessAPathHasSideEffects) {
  struct Case {
    const char *name;
    bool hintNever;
    bool combined;
    bool store;
    const char *blocks;
  };
  const Case cases[] = {
      {"plain", false, false, false, "entry a exit"},
      {"hintNever", true, false, false, "entry a exit"},
      {"combined", false, true, false, "entry a exit"},
      {"store", false, false, true, "entry a l r j exit"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    declare({"a", "l", "r", "j"});
    edges({{"entry", "a"}, {"a", "l"}, {"a", "r"}, {"l", "j"}, {"r", "j"}, {"j", "exit"}});
    Value *x = load(block("a"), input);
    Instruction *bound = c.combined ? compare(block("a"), CondLt, x, floats({9})) : nullptr;
    auto *test = static_cast<CompareInstruction *>(compare(block("a"), CondGt, x, floats({0})));
    if (bound)
      test->setCombinedPredicate(bound, CombineOr);
    branchOn(block("a"), test);
    if (c.hintNever)
      BranchHintAnnotation::create(block("a")->lastInstruction())->setHint(BranchNever);
    // Nothing reads this sum, so it does not hold the branch in place; the expected blocks for the
    // first three cases show l gone with it.
    binary(block("l"), OpAdd, x, floats({1}));
    if (c.store)
      IRBuilder::atEnd(block("r")).store(floats({5}), result, SourceLocation{});
    jump(block("l"));
    jump(block("r"));
    IRBuilder::atEnd(block("j")).ret(nullptr, SourceLocation{});
    simplify();
    EXPECT_EQ(blockNames(), c.blocks);
  }
}

// A side block that another block enters too is no arm of the branch: taking
// its edge to the join away would leave it ending in a branch to nowhere (a
// do-while whose body always breaks has this shape once its unreachable
// condition block is looked at before the next sweep deletes it).
TEST_F(SimplifyCfgTest, ASideBlockEnteredFromElsewhereKeepsTheBranch) {
  declare({"p", "b", "s", "j"});
  // s is entered from p and from b, while b can also skip it and go straight to j.
  edges(
      {{"entry", "p"}, {"p", "s"}, {"p", "b"}, {"b", "s"}, {"b", "j"}, {"s", "j"}, {"j", "exit"}});
  Value *x = load(block("p"), input);
  branchOn(block("p"), compare(block("p"), CondGt, x, floats({0})));
  // -2 is not below -5, so it goes from b to j and gives -4; 3 goes from p through s and gives 6.
  branchOn(block("b"), compare(block("b"), CondLt, x, floats({-5})));
  binary(block("s"), OpAdd, x, floats({1}));
  jump(block("s"));
  finish(block("j"), binary(block("j"), OpMul, x, floats({2})));
  const std::vector<std::vector<double>> before = results();

  simplify();
  EXPECT_EQ(blockNames(), "entry p b s j exit");
  EXPECT_EQ(block("s")->successorCount(), 1u);
  EXPECT_EQ(results(), before);
}

// Nested if/else whose outer join reads no PHI: each sweep unlocks the
// next (the inner branch becomes CMOVs only after the outer one was looked
// at), so only sweeping until a sweep changes nothing leaves one block.
TEST_F(SimplifyCfgTest, SweepsRepeatUntilNothingChanges) {
  declare({"a", "o1", "i", "i1", "i2", "ij", "o2", "j"});
  edges({{"entry", "a"},
         {"a", "o1"},
         {"a", "o2"},
         {"o1", "i"},
         {"i", "i1"},
         {"i", "i2"},
         {"i1", "ij"},
         {"i2", "ij"},
         {"ij", "j"},
         {"o2", "j"},
         {"j", "exit"}});
  Value *x = load(block("a"), input);
  branchOn(block("a"), compare(block("a"), CondGt, x, floats({0})));
  jump(block("o1"));
  branchOn(block("i"), compare(block("i"), CondGt, x, floats({2})));
  jump(block("i1"));
  jump(block("i2"));
  PhiInstruction *inner =
      IRBuilder::atEnd(block("ij")).phi(fp32(1), {floats({1}), floats({2})}, SourceLocation{});
  // Gives the PHI a reader in its own block, so that it is not unused, while j reads x alone.
  binary(block("ij"), OpAdd, inner, x);
  jump(block("ij"));
  jump(block("o2"));
  finish(block("j"), binary(block("j"), OpAdd, x, floats({1})));

  simplify();
  EXPECT_EQ(blockNames(), "entry a exit");
  EXPECT_EQ(interpret(3), std::vector<double>{4});
}

} // namespace
