/*
 * Tests how the "schedule inter block" pass places values that are used outside the block
 * computing them. An operation that shouldReplicate accepts gets one copy in each other block with
 * an ordinary use of it, while a value that only PHIs read can move toward the blocks their edges
 * come from. One test asks shouldReplicate directly. The others build a graph, call run(), which
 * runs the pass through a pass manager and verifies the graph, and then look at parents and
 * operands.
 */
#include "CfgFixture.h"

#include "ir/GraphCheck.h"
#include "passes/PassControl.h"
#include "passes/PassManager.h"
#include "passes/PassRegistry.h"
#include "passes/optimize/ModifierScheduleInterBlockPass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::passtest;

namespace {

class ScheduleInterBlockTest : public CfgFixture {
protected:
  void SetUp() override {
    CfgFixture::SetUp();
    input = Argument::create(function, ptr(fp32(4)), "v", ArgumentIn, SourceLocation{});
    output = Argument::create(function, ptr(fp32(4)), "r", ArgumentOut, SourceLocation{});
  }
  void TearDown() override {
    // The manager of the last run is released first, ahead of the fixture's own state. Tests that
    // rebuild their graph in a loop go through here between rounds too.
    manager.reset();
    CfgFixture::TearDown();
  }

  void run() {
    manager = PassManager::create(PassControlRef(new PassControl), nullptr);
    registerAnalyses(*manager);
    manager->addPass(findPassFactory("schedule inter block")(PassArguments{}));
    manager->finalize();
    ASSERT_TRUE(manager->run(module));
    verifyFunctionGraph(function);
  }

  void jump(BasicBlock *at) { IRBuilder::atEnd(at).branch(SourceLocation{}); }
  void finish(BasicBlock *at, Value *value) {
    IRBuilder::atEnd(at).store(value, output, SourceLocation{});
    IRBuilder::atEnd(at).ret(nullptr, SourceLocation{});
  }
  // A use that pins a value: a store into storage of its own.
  StoreInstruction *sink(BasicBlock *at, Value *value) {
    // Each call makes new storage, so no two sinks write to the same place.
    Temp *storage =
        Temp::create(module.get(), ptr(value->type(), AddressSpaceTemp2), "s", SourceLocation{});
    return IRBuilder::atEnd(at).store(value, storage, SourceLocation{});
  }
  std::string opcodes(const BasicBlock *at) {
    std::string text;
    for (const Instruction *instruction : at->instructions())
      text += (text.empty() ? "" : " ") + std::string(opcodeName(instruction->opcode()));
    return text;
  }

  Argument *input = nullptr;
  Argument *output = nullptr;
  Ref<PassManager> manager;
};

// Applies the rule to instructions that are only built, with no manager and no scheduling. The
// table accepts NEG for real, integer and fixed values, but SHUF only for real values with a
// single source; ABS, NOT and CMP are refused.
TEST_F(ScheduleInterBlockTest, TheModifierRule) {
  BasicBlock *body = block("body");
  Value *real = load(body, input);
  Value *integer = valueOf(body, vec(ElementInt32, 4));
  Value *fixed = valueOf(body, vec(ElementFx10, 4));
  Value *flag = valueOf(body, vec(ElementBool, 2));
  IRBuilder at = IRBuilder::atEnd(body);
  auto swizzle = [&](Value *value) {
    // Component 1 of the value fills the whole result, so the SHUF has one source and keeps the
    // value's type.
    return at.splat(value->type(), ComponentSource{value, 1}, SourceLocation{});
  };
  const VectorType *two = fp32(2);
  // A selection is {source, component}: this one takes x of source 0 and y of source 1. Both
  // sources are the same value, yet the SHUF still counts as having two.
  ShuffleInstruction *pair = at.shuffle(two, {real, real}, SourceLocation{});
  pair->setSelection(0, {0, 0});
  pair->setSelection(1, {1, 1});
  Value *scalar = at.shuffle(fp32(1), {real}, SourceLocation{});
  struct Case {
    const char *what;
    Instruction *instruction;
    bool replicated;
  };
  std::vector<Case> cases = {
      {"real NEG", at.unary(OpNeg, fp32(4), real, SourceLocation{}), true},
      {"real one-source SHUF", swizzle(real), true},
      {"real scalar SHUF", dynCast<Instruction>(scalar), true},
      {"real two-source SHUF", pair, false},
      {"real ABS", at.unary(OpAbs, fp32(4), real, SourceLocation{}), false},
      {"integer NEG", at.unary(OpNeg, integer->type(), integer, SourceLocation{}), true},
      {"integer SHUF", swizzle(integer), false},
      {"fixed SHUF", swizzle(fixed), false},
      {"fixed NEG", at.unary(OpNeg, fixed->type(), fixed, SourceLocation{}), true},
      {"bool NOT", at.unary(OpNot, flag->type(), flag, SourceLocation{}), false},
      {"CMP", dynCast<Instruction>(compare(body, CondLt, real, real)), false},
  };
  ModifierScheduleInterBlockPass pass;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pass.shouldReplicate(c.instruction), c.replicated);
  }
}

// yx has three kinds of use: in its own block, in b1 and b2, and on the edges of a PHI. Only those
// in b1 and b2 are redirected, in each block to a copy of its own.
TEST_F(ScheduleInterBlockTest, ASwizzleGetsOneCopyInEachUsingBlock) {
  declare({"a", "b1", "b2", "join"});
  edges(
      {{"entry", "a"}, {"a", "b1"}, {"a", "b2"}, {"b1", "join"}, {"b2", "join"}, {"join", "exit"}});
  Value *v = load(block("a"), input);
  ShuffleInstruction *yx = IRBuilder::atEnd(block("a")).shuffle(fp32(2), {v}, SourceLocation{});
  yx->setSelection(0, {0, 1});
  yx->setSelection(1, {0, 0});
  StoreInstruction *home = sink(block("a"), yx);
  branchOn(block("a"), compare(block("a"), CondGt, v, v));
  StoreInstruction *first = sink(block("b1"), binary(block("b1"), OpAdd, yx, yx));
  StoreInstruction *second = sink(block("b1"), yx);
  jump(block("b1"));
  StoreInstruction *third = sink(block("b2"), yx);
  jump(block("b2"));
  PhiInstruction *phi = IRBuilder::atEnd(block("join")).phi(fp32(2), {yx, yx}, SourceLocation{});
  sink(block("join"), phi);
  finish(block("join"), v);

  run();
  auto *sum = dynCast<Instruction>(first->storedValue());
  ASSERT_NE(sum, nullptr);
  Value *copy1 = sum->operand(0);
  EXPECT_NE(copy1, yx);
  // The copy opens b1, ahead of the ADD, and serves all three uses there: both ADD operands and
  // the second store.
  EXPECT_EQ(copy1, block("b1")->firstInstruction());
  EXPECT_EQ(sum->operand(1), copy1);
  EXPECT_EQ(second->storedValue(), copy1);
  auto *copy2 = dynCast<Instruction>(third->storedValue());
  ASSERT_NE(copy2, nullptr);
  EXPECT_EQ(copy2->parent(), block("b2"));
  EXPECT_EQ(opcodes(block("b2")), "SHUF ST BR");
  // Its own block's use and the PHI's keep the original.
  EXPECT_EQ(home->storedValue(), yx);
  EXPECT_EQ(phi->operand(0), yx);
  EXPECT_EQ(phi->operand(1), yx);
}

// a -> {p, q} -> j, with an ADD in a that the PHI of j takes from p.
class SinkTest : public ScheduleInterBlockTest {
protected:
  // add and loaded are used alike, each by one PHI operand on the edge from p, so a different
  // outcome comes from the operation itself. pStart gives p an instruction against which the new
  // position of add can be checked.
  void build() {
    declare({"a", "p", "q", "j"});
    edges({{"entry", "a"}, {"a", "p"}, {"a", "q"}, {"p", "j"}, {"q", "j"}, {"j", "exit"}});
    v = load(block("a"), input);
    add = binary(block("a"), OpAdd, v, v);
    loaded = load(block("a"), input);
    branchOn(block("a"), compare(block("a"), CondGt, v, v));
    pStart = binary(block("p"), OpMul, v, v);
    sink(block("p"), pStart);
    jump(block("p"));
    jump(block("q"));
    phi = IRBuilder::atEnd(block("j")).phi(fp32(4), {add, v}, SourceLocation{});
    loadPhi = IRBuilder::atEnd(block("j")).phi(fp32(4), {loaded, v}, SourceLocation{});
    sink(block("j"), loadPhi);
    finish(block("j"), phi);
  }

  Value *v = nullptr;
  Instruction *add = nullptr;
  Instruction *loaded = nullptr;
  Instruction *pStart = nullptr;
  PhiInstruction *phi = nullptr;
  PhiInstruction *loadPhi = nullptr;
};

// The instruction itself moves instead of being copied: add now has p as its parent and sits ahead
// of the MUL.
TEST_F(SinkTest, AValueOnlyAPhiEdgeTakesMovesToTheEdgesSource) {
  build();
  run();
  EXPECT_EQ(add->parent(), block("p"));
  EXPECT_EQ(block("p")->firstInstruction(), add);
  EXPECT_EQ(add->next(), pStart);
  // A load never moves.
  EXPECT_EQ(loaded->parent(), block("a"));
}

TEST_F(SinkTest, AnOrdinaryUseKeepsItInPlace) {
  build();
  Temp *storage =
      Temp::create(module.get(), ptr(fp32(4), AddressSpaceTemp2), "s", SourceLocation{});
  // q already ends in its branch, so the store goes in front of that, where sink would append
  // behind it. The PHI still takes the ADD from p, but this one use in q is enough to keep it in
  // a.
  IRBuilder::before(block("q")->terminator()).store(add, storage, SourceLocation{});
  run();
  EXPECT_EQ(add->parent(), block("a"));
}

TEST_F(ScheduleInterBlockTest, PhiEdgesFromSeveralBlocksMoveItOnlyUpAChain) {
  // a -> p1; p1 -> {p2, j}; p2 -> j; a -> {p1, q}; q -> j2; j -> j2.
  // p1 dominates p2; q and p1 are unrelated.
  for (bool chain : {true, false}) {
    SCOPED_TRACE(chain ? "p1 dominates p2" : "unrelated edges");
    // gtest has already called SetUp and will call TearDown at the end, so tearing down first
    // gives each round a fresh function and keeps the calls paired.
    TearDown();
    SetUp();
    declare({"a", "p1", "p2", "q", "j", "j2"});
    edges({{"entry", "a"},
           {"a", "p1"},
           {"a", "q"},
           {"p1", "p2"},
           {"p1", "j"},
           {"p2", "j"},
           {"j", "j2"},
           {"q", "j2"},
           {"j2", "exit"}});
    Value *v = load(block("a"), input);
    Instruction *add = binary(block("a"), OpAdd, v, v);
    branchOn(block("a"), compare(block("a"), CondGt, v, v));
    sink(block("p1"), binary(block("p1"), OpMul, v, v));
    branchOn(block("p1"), compare(block("p1"), CondLt, v, v));
    jump(block("p2"));
    // j's predecessors: p1, p2; j2's: j, q. The chain takes the ADD on
    // the edges from p1 and p2, the other case on those from p2 and q.
    IRBuilder atJ = IRBuilder::atEnd(block("j"));
    // With chain, the ADD must be available at the end of p1 and of p2, and a place in p1 serves
    // both. Otherwise this PHI is just {v, v}, and the PHI in j2 takes the ADD over the edge from
    // q.
    PhiInstruction *fromP1 = atJ.phi(fp32(4), {chain ? add : v, v}, SourceLocation{});
    PhiInstruction *fromP2 = atJ.phi(fp32(4), {v, add}, SourceLocation{});
    // fromP2 has no other user, while fromP1 is read by the PHI in j2.
    sink(block("j"), fromP2);
    jump(block("j"));
    jump(block("q"));
    PhiInstruction *atJ2 =
        IRBuilder::atEnd(block("j2")).phi(fp32(4), {fromP1, chain ? v : add}, SourceLocation{});
    finish(block("j2"), atJ2);

    run();
    // With edges from p1 and p2 it goes to p1; with edges from p2 and q,
    // neither dominating the other, it stays.
    EXPECT_EQ(add->parent(), block(chain ? "p1" : "a"));
  }
}

} // namespace
