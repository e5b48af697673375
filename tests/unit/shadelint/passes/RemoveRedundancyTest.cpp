/*
 * Builds small control-flow graphs, runs the "remove redundancy" pass over them and checks which
 * equal expressions end up sharing one instruction. A test appends instructions block by block and
 * gives the values it watches a user, usually a sink, whose operand shows after the run where the
 * value now comes from. run() builds a pass manager, runs the pass and verifies the graph. The
 * cases cover merging within a block, reuse in dominated blocks, hoisting out of two branch arms,
 * and the limits set by loads, stores and PHIs.
 */
#include "CfgFixture.h"
#include "IrInterpreter.h"

#include "ir/GraphCheck.h"
#include "passes/PassControl.h"
#include "passes/PassManager.h"
#include "passes/PassRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::passtest;

namespace {

class RemoveRedundancyTest : public CfgFixture {
protected:
  void SetUp() override {
    CfgFixture::SetUp();
    input = Argument::create(function, ptr(fp32(4)), "v", ArgumentIn, SourceLocation{});
    output = Argument::create(function, ptr(fp32(4)), "r", ArgumentOut, SourceLocation{});
    sinkStorage =
        Temp::create(module.get(), ptr(fp32(4), AddressSpaceTemp2), "s", SourceLocation{});
  }
  void TearDown() override {
    // The manager has run on the module, so it is released before the fixture takes its own state
    // down.
    manager.reset();
    CfgFixture::TearDown();
  }

  // Analyses are registered before the pass is added, and finalize comes before the run.
  // ASSERT_TRUE in a helper returns only from the helper, so after a failed run the test still
  // goes on to its own checks.
  void run() {
    manager = PassManager::create(PassControlRef(new PassControl), nullptr);
    registerAnalyses(*manager);
    manager->addPass(findPassFactory("remove redundancy")(PassArguments{}));
    manager->finalize();
    ASSERT_TRUE(manager->run(module));
    verifyFunctionGraph(function);
  }

  // A store nothing removes, so that the value keeps a user to redirect.
  StoreInstruction *sink(BasicBlock *at, Value *value) {
    const Type *type = value->type();
    // Types are compared by address, so this relies on fp32(4) giving the same object at each
    // call. Other types get a new Temp, since sinkStorage holds only fp32(4).
    Value *target = type == fp32(4) ? static_cast<Value *>(sinkStorage)
                                    : Temp::create(module.get(), ptr(type, AddressSpaceTemp2), "s",
                                                   SourceLocation{});
    return IRBuilder::atEnd(at).store(value, target, SourceLocation{});
  }
  void jump(BasicBlock *at) { IRBuilder::atEnd(at).branch(SourceLocation{}); }
  void finish(BasicBlock *at, Value *value) {
    IRBuilder::atEnd(at).store(value, output, SourceLocation{});
    IRBuilder::atEnd(at).ret(nullptr, SourceLocation{});
  }
  std::vector<double> interpret(std::vector<double> v) {
    irtest::IrInterpreter interpreter;
    return interpreter.run(*function, {{"v", v}});
  }

  Argument *input = nullptr;
  Argument *output = nullptr;
  Temp *sinkStorage = nullptr;
  Ref<PassManager> manager;
};

// One block holds all the pairs, so a pair must also differ from the other pairs: its first value
// is expected to stay its own even when the second is redirected. Two loads are kept apart
// although no store lies between them.
TEST_F(RemoveRedundancyTest, InOneBlockOnlyEqualValuesMerge) {
  edges({{"entry", "body"}, {"body", "exit"}});
  BasicBlock *body = block("body");
  Value *x = load(body, input);
  Value *y = IRBuilder::atEnd(body).unary(OpNeg, fp32(4), x, SourceLocation{});
  Value *pred = compare(body, CondLt, x, y);

  struct Pair {
    const char *what;
    Instruction *first;
    Instruction *second;
    bool merged;
  };
  auto combined = [&](CombineOperator op, CompareCondition condition = CondEq) {
    auto *cmp = IRBuilder::atEnd(body).compare(condition, x, y, SourceLocation{});
    cmp->setCombinedPredicate(pred, op);
    return cmp;
  };
  // Braced initializers are evaluated left to right, so each first is appended ahead of its second
  // and is the one that survives a merge. CondGe in the merging CMP pair and the constant operand
  // of the repeated SUB keep these from matching an earlier pair.
  std::vector<Pair> pairs = {
      {"ADD in both orders", binary(body, OpAdd, x, y), binary(body, OpAdd, y, x), true},
      {"SUB in both orders", binary(body, OpSub, x, y), binary(body, OpSub, y, x), false},
      {"same SUB twice", binary(body, OpSub, x, floats({1, 1, 1, 1})),
       binary(body, OpSub, x, floats({1, 1, 1, 1})), true},
      {"CMP and-combined, or-combined", combined(CombineAnd), combined(CombineOr), false},
      {"CMP and-combined twice", combined(CombineAnd, CondGe), combined(CombineAnd, CondGe), true},
      {"two loads of one pointer", load(body, input), load(body, input), false},
      {"CONV and reinterpret",
       IRBuilder::atEnd(body).convert(vec(ElementInt32, 4), x, SourceLocation{}),
       IRBuilder::atEnd(body).reinterpret(vec(ElementInt32, 4), x, SourceLocation{}), false},
  };
  // A pred cannot be stored: another CMP combines it instead.
  auto useOf = [&](Instruction *value) -> Use & {
    if (!value->type()->isPred())
      return sink(body, value)->operandUse(0);
    auto *user = IRBuilder::atEnd(body).compare(CondNe, x, y, SourceLocation{});
    user->setCombinedPredicate(value, CombineAnd);
    // Operands 0 and 1 are x and y; the combined predicate comes third.
    return user->operandUse(2);
  };
  // The operand slots are kept, not the values in them, because the pass changes what a slot
  // points to; get() is read after the run.
  std::vector<Use *> firstUses, secondUses;
  for (const Pair &pair : pairs) {
    firstUses.push_back(&useOf(pair.first));
    secondUses.push_back(&useOf(pair.second));
  }
  finish(body, x);

  run();
  for (size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(pairs[i].what);
    EXPECT_EQ(firstUses[i]->get(), pairs[i].first);
    EXPECT_EQ(secondUses[i]->get(), pairs[i].merged ? pairs[i].first : pairs[i].second);
  }
}

TEST_F(RemoveRedundancyTest, ADominatedBlockUsesTheFirstAndASiblingDoesNot) {
  // body -> {left, right} -> join: body dominates all; left does not
  // dominate right.
  declare({"body", "left", "right", "join"});
  edges({{"entry", "body"},
         {"body", "left"},
         {"body", "right"},
         {"left", "join"},
         {"right", "join"},
         {"join", "exit"}});
  // x and y load the same pointer but count as two values, since loads are not merged.
  Value *x = load(block("body"), input);
  Value *y = load(block("body"), input);
  Instruction *first = binary(block("body"), OpMul, x, y);
  branchOn(block("body"), compare(block("body"), CondGt, x, y));
  // The same product as first with its operands swapped. body dominates left, so the use in left
  // is expected to read first.
  Instruction *dominated = binary(block("left"), OpMul, y, x);
  StoreInstruction *use = sink(block("left"), dominated);
  sink(block("left"), binary(block("left"), OpMax, x, y));
  jump(block("left"));
  Instruction *onRight = binary(block("right"), OpMax, x, y);
  StoreInstruction *rightUse = sink(block("right"), onRight);
  jump(block("right"));
  sink(block("join"), first);
  finish(block("join"), y);

  run();
  EXPECT_EQ(use->storedValue(), first);
  // The right arm's MAX is not the left one's: neither dominates the other,
  // and the first body block is never a hoisting target.
  EXPECT_EQ(rightUse->storedValue(), onRight);
}

// pre -> {side ->} branch -> {left, right} -> join: the expression both arms
// compute goes to the end of the branching block, itself a join.
class HoistTest : public RemoveRedundancyTest {
protected:
  // Builds the two arms under one of two tops. With false, pre reaches branch both directly and
  // through side, so branch has two predecessors and is not the first body block. With true,
  // branch follows entry directly and computes x and y itself.
  void build(bool firstBodyBlockBranches) {
    if (!firstBodyBlockBranches)
      declare({"pre", "side"});
    declare({"branch", "left", "right", "join"});
    BasicBlock *top = block(firstBodyBlockBranches ? "branch" : "pre");
    if (firstBodyBlockBranches)
      edges({{"entry", "branch"}});
    else
      edges({{"entry", "pre"}, {"pre", "branch"}, {"pre", "side"}, {"side", "branch"}});
    edges({{"branch", "left"},
           {"branch", "right"},
           {"left", "join"},
           {"right", "join"},
           {"join", "exit"}});
    x = load(top, input);
    y = IRBuilder::atEnd(top).unary(OpAbs, fp32(4), x, SourceLocation{});
    if (!firstBodyBlockBranches) {
      branchOn(top, compare(top, CondLt, x, y));
      jump(block("side"));
    }
    branchOn(block("branch"), compare(block("branch"), CondGt, x, y));
    onLeft = binary(block("left"), OpAdd, x, y);
    leftUse = sink(block("left"), onLeft);
    jump(block("left"));
    // Only right has this MUL, and it comes ahead of the ADD, so the shared expression is not the
    // first one in its arm. The ADD below also swaps its operands compared with left.
    Instruction *other = binary(block("right"), OpMul, x, y);
    onRight = binary(block("right"), OpAdd, y, x);
    rightUse = sink(block("right"), onRight);
    sink(block("right"), other);
    jump(block("right"));
    finish(block("join"), y);
  }

  Value *x = nullptr;
  Value *y = nullptr;
  Instruction *onLeft = nullptr;
  Instruction *onRight = nullptr;
  StoreInstruction *leftUse = nullptr;
  StoreInstruction *rightUse = nullptr;
};

// Both uses move to a new ADD between the CMP and the terminator, and the arms' own ADDs end up
// without users. The function is interpreted on the same input before and after, and the results
// must be equal.
TEST_F(HoistTest, BothArmsShareACloneAtTheBranchingBlocksEnd) {
  build(false);
  std::vector<double> before = interpret({1, -2, 3, -4});
  run();
  auto *clone = dynCast<Instruction>(leftUse->storedValue());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->parent(), block("branch"));
  EXPECT_EQ(clone->opcode(), OpAdd);
  EXPECT_EQ(clone->next(), block("branch")->terminator());
  EXPECT_EQ(rightUse->storedValue(), clone);
  EXPECT_EQ(onLeft->useCount(), 0u);
  EXPECT_EQ(onRight->useCount(), 0u);
  // Only the shared expression moved: the right arm's MUL has no partner.
  EXPECT_EQ(block("branch")->instructionCount(), 3u); // CMP, ADD, BRC
  EXPECT_EQ(interpret({1, -2, 3, -4}), before);
}

// The arms compute the same ADDs as in the test above, but branch is now the block right after
// entry, so each arm keeps its own.
TEST_F(HoistTest, TheFirstBodyBlockIsNoTarget) {
  build(true);
  run();
  EXPECT_EQ(leftUse->storedValue(), onLeft);
  EXPECT_EQ(rightUse->storedValue(), onRight);
}

// All three ADDs take the same loaded value and the same constant. A store to local, the slot that
// value was read from, still ends the reuse, so after is not replaced by before.
TEST_F(RemoveRedundancyTest, AStoreSeparatesEqualExpressionsOverALoad) {
  edges({{"entry", "body"}, {"body", "exit"}});
  BasicBlock *body = block("body");
  InstaInstruction *local = slot(body, fp32(4));
  IRBuilder::atEnd(body).store(floats({1, 2, 3, 4}), local, SourceLocation{});
  Value *loaded = load(body, local);
  Instruction *before = binary(body, OpAdd, loaded, floats({1, 1, 1, 1}));
  StoreInstruction *beforeUse = sink(body, before);
  IRBuilder::atEnd(body).store(before, local, SourceLocation{});
  Instruction *after = binary(body, OpAdd, loaded, floats({1, 1, 1, 1}));
  // This sink is a store too, but into sinkStorage and not local, so it does not keep again from
  // reusing after.
  StoreInstruction *afterUse = sink(body, after);
  // Without a store between them, the third one is the second again.
  Instruction *again = binary(body, OpAdd, loaded, floats({1, 1, 1, 1}));
  StoreInstruction *againUse = sink(body, again);
  finish(body, after);

  run();
  EXPECT_EQ(beforeUse->storedValue(), before);
  EXPECT_EQ(afterUse->storedValue(), after);
  EXPECT_EQ(againUse->storedValue(), after);
}

// Scopes of many numbers: a store drops a good part of a large table, and the
// arms' tables differ in many places, so the hoisted values are exactly the
// ones both arms compute.
TEST_F(RemoveRedundancyTest, LargeScopesKeepExactlyTheSurvivingAndSharedValues) {
  declare({"pre", "side", "branch", "left", "right", "join"});
  edges({{"entry", "pre"},
         {"pre", "branch"},
         {"pre", "side"},
         {"side", "branch"},
         {"branch", "left"},
         {"branch", "right"},
         {"left", "join"},
         {"right", "join"},
         {"join", "exit"}});
  BasicBlock *pre = block("pre");
  Value *x = load(pre, input);
  InstaInstruction *local = slot(pre, fp32(4));
  IRBuilder::atEnd(pre).store(floats({1, 2, 3, 4}), local, SourceLocation{});
  Value *loaded = load(pre, local);
  constexpr int count = 40;
  auto offset = [&](int i) { return floats({double(i), 0, 0, 0}); };
  std::vector<Instruction *> overX, overLoad;
  // Fills the table with 80 expressions, 40 over x and 40 over loaded. The sinks between them
  // write to other storage.
  for (int i = 0; i < count; ++i) {
    overX.push_back(binary(pre, OpAdd, x, offset(i)));
    overLoad.push_back(binary(pre, OpMul, loaded, offset(i)));
    sink(pre, overX.back());
    sink(pre, overLoad.back());
  }
  // Ends the reuse of the 40 products over loaded. The 40 sums over x must survive, although x is
  // a load as well, because it was read through another pointer.
  IRBuilder::atEnd(pre).store(x, local, SourceLocation{});
  std::vector<StoreInstruction *> xAgain(count), loadAgain(count);
  // Asks for everything again in reverse order, with the ADD operands swapped: offset(5) + x must
  // find overX[5], while loaded * offset(5) must not fall back to overLoad[5].
  for (int i = count - 1; i >= 0; --i) {
    xAgain[i] = sink(pre, binary(pre, OpAdd, offset(i), x));
    loadAgain[i] = sink(pre, binary(pre, OpMul, loaded, offset(i)));
  }
  branchOn(pre, compare(pre, CondLt, x, floats({0, 0, 0, 0})));
  jump(block("side"));
  BasicBlock *branch = block("branch");
  branchOn(branch, compare(branch, CondGt, x, floats({1, 1, 1, 1})));
  // The left arm computes every SUB, the right one every third, backwards.
  std::vector<StoreInstruction *> leftUses(count), rightUses(count);
  for (int i = 0; i < count; ++i)
    leftUses[i] = sink(block("left"), binary(block("left"), OpSub, x, offset(i)));
  // Visits 39, 36 and so on down to 0, which makes 14 of the 40 indices. The other entries of
  // rightUses stay null and mark the values that only left computes.
  for (int i = count - 1; i >= 0; i -= 3)
    rightUses[i] = sink(block("right"), binary(block("right"), OpSub, x, offset(i)));
  jump(block("left"));
  jump(block("right"));
  finish(block("join"), x);

  run();
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(xAgain[i]->storedValue(), overX[i]);
    auto *product = dynCast<Instruction>(loadAgain[i]->storedValue());
    ASSERT_NE(product, nullptr);
    EXPECT_NE(product, overLoad[i]);
    EXPECT_EQ(product->opcode(), OpMul);
    auto *difference = dynCast<Instruction>(leftUses[i]->storedValue());
    ASSERT_NE(difference, nullptr);
    if (rightUses[i]) {
      EXPECT_EQ(difference->parent(), branch);
      EXPECT_EQ(rightUses[i]->storedValue(), difference);
    } else {
      EXPECT_EQ(difference->parent(), block("left"));
    }
  }
}

// Both PHIs sit in one block with the same operands and are still kept apart. y is computed in
// left, so it can arrive only over the edge from there; x comes over the one from body.
TEST_F(RemoveRedundancyTest, PhisAreNeverMerged) {
  declare({"body", "left", "join"});
  edges(
      {{"entry", "body"}, {"body", "left"}, {"body", "join"}, {"left", "join"}, {"join", "exit"}});
  Value *x = load(block("body"), input);
  branchOn(block("body"), compare(block("body"), CondGt, x, floats({0, 0, 0, 0})));
  Value *y = IRBuilder::atEnd(block("left")).unary(OpNeg, fp32(4), x, SourceLocation{});
  jump(block("left"));
  PhiInstruction *a = IRBuilder::atEnd(block("join")).phi(fp32(4), {x, y}, SourceLocation{});
  PhiInstruction *b = IRBuilder::atEnd(block("join")).phi(fp32(4), {x, y}, SourceLocation{});
  StoreInstruction *aUse = sink(block("join"), a);
  StoreInstruction *bUse = sink(block("join"), b);
  finish(block("join"), x);

  run();
  EXPECT_EQ(aUse->storedValue(), a);
  EXPECT_EQ(bUse->storedValue(), b);
}

} // namespace
