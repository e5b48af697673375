/*
 * Runs control-flow transformations and block-order walks on small graphs built by hand. A typical
 * test adds blocks and edges, calls expectSound so that a faulty setup is not blamed on the
 * transformation, applies it, and then checks soundness again together with exact operands and
 * positions. The order of the addEdge calls matters throughout: operand i of a PHI belongs to
 * predecessor i, and a conditional branch tells its targets apart by successor index.
 * BlockOrderTest uses one fixed graph instead and compares the names of the blocks visited.
 */
#include "ir/ControlFlow.h"
#include "ir/BlockOrder.h"
#include "ir/GraphCheck.h"

#include "FakeQueries.h"
#include "IrTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace shadelint;
using shadelint::irtest::FakeDominators;
using shadelint::irtest::IrFixture;
using shadelint::irtest::operandsOf;
using shadelint::irtest::predecessorsOf;
using shadelint::irtest::printed;
using shadelint::testutil::fatalCodeOf;

namespace {

class ControlFlowTest : public IrFixture {
protected:
  // A null result means that the graph is sound. The message is streamed only when the check
  // fails, and problem is non-null then, so a null string never reaches the stream.
  void expectSound() {
    const char *problem = checkFunctionGraph(function);
    EXPECT_EQ(problem, nullptr) << problem << "\n" << printed(function);
  }
  // entry -> head; head branches to the three blocks, which end in RET, BR
  // and KILL (the BR block continues to the RET block).
  void threeWaysOut() {
    // second is created before first, while the edges to the exit are added in the order first,
    // second, third. A result in edge order can therefore not be mistaken for one in creation
    // order.
    head = newBlock("head");
    second = newBlock("second");
    first = newBlock("first");
    third = newBlock("third");
    BasicBlock *exit = function->exitBlock();
    addEdge(function->entryBlock(), head);
    // A conditional branch has two targets, so three ways out take two branches: head goes to
    // split or third, and split goes to first or second.
    BasicBlock *split = newBlock("split");
    addEdge(head, split);
    addEdge(head, third);
    Value *condition = compareInto(head);
    IRBuilder::atEnd(head).condBranch(nullptr, SourceLocation{})->setOperandValue(0, condition);
    addEdge(split, first);
    addEdge(split, second);
    // The condition is computed in head, which dominates split, so it can be used again here.
    IRBuilder::atEnd(split).condBranch(nullptr, SourceLocation{})->setOperandValue(0, condition);
    IRBuilder::atEnd(first).ret(nullptr, SourceLocation{});
    addEdge(first, exit);
    IRBuilder::atEnd(second).branch(SourceLocation{});
    addEdge(second, exit);
    IRBuilder::atEnd(third).kill(SourceLocation{});
    addEdge(third, exit);
    expectSound();
  }
  // Appends a loaded value and a less-than comparison with 0.0, and returns the comparison for use
  // as a condition. Call it before the block gets its terminator, because both instructions go at
  // the end.
  Value *compareInto(BasicBlock *block) {
    Value *x = valueOf(block, fp32(1));
    auto *compare = IRBuilder::atEnd(block).compare(CondLt, x, nullptr, SourceLocation{});
    compare->setOperandValue(1, floats({0.0}));
    return compare;
  }

  // These stay null unless the test calls threeWaysOut.
  BasicBlock *head = nullptr;
  BasicBlock *first = nullptr;
  BasicBlock *second = nullptr;
  BasicBlock *third = nullptr;
};

// With the flag true the kills are gathered as well. first (RET) and second (BR) share one new
// block, the KILL of third moves into another, and the exit goes from three predecessors to two.
TEST_F(ControlFlowTest, PreexitBlocksWithKills) {
  threeWaysOut();
  BlockVector created;
  insertPreexitBlocks(function, created, true);
  expectSound();
  ASSERT_EQ(created.size(), 2u);
  BasicBlock *preexit = created[0];
  BasicBlock *preexitKill = created[1];
  EXPECT_STREQ(preexit->name(), "preexit");
  EXPECT_STREQ(preexitKill->name(), "preexit-kill");
  EXPECT_EQ(predecessorsOf(preexit), (std::vector<BasicBlock *>{first, second}));
  // As often as each block lists the exit among its successors.
  EXPECT_EQ(predecessorsOf(function->exitBlock()),
            (std::vector<BasicBlock *>{preexit, preexitKill}));
  // first ended in a RET, which is only valid with the exit as its successor. Now that it leads to
  // preexit, it has to end in a plain branch.
  EXPECT_TRUE(first->lastInstruction()->isBranch());
  EXPECT_EQ(first->successor(0), preexit);
  EXPECT_TRUE(third->lastInstruction()->isBranch());
  EXPECT_EQ(third->successor(0), preexitKill);
  EXPECT_TRUE(preexitKill->lastInstruction()->isKill());
  EXPECT_TRUE(preexit->lastInstruction()->isBranch());
  // In the block list the new blocks stand directly before the exit, in the order they were
  // created.
  EXPECT_EQ(preexit->next(), preexitKill);
  EXPECT_EQ(preexitKill->next(), function->exitBlock());
}

TEST_F(ControlFlowTest, PreexitBlocksWithoutKills) {
  threeWaysOut();
  BlockVector created;
  // With the flag false, third keeps its KILL and its direct edge to the exit, so one shared block
  // is enough.
  insertPreexitBlocks(function, created, false);
  expectSound();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(predecessorsOf(function->exitBlock()), (std::vector<BasicBlock *>{created[0], third}));
  EXPECT_TRUE(third->lastInstruction()->isKill());
}

// The edges merged into the shared block carry the exit's PHI inputs: one
// value over all of them stays, different ones meet in a PHI there.
TEST_F(ControlFlowTest, PreexitBlocksKeepTheExitsPhiInputs) {
  threeWaysOut();
  // Inserts before the terminator because threeWaysOut has already closed the blocks. Each call
  // loads from storage of its own, so no two results are the same value.
  auto valueIn = [&](BasicBlock *block) {
    InstaInstruction *storage =
        IRBuilder::before(block->lastInstruction()).insta(ptr(fp32(1)), SourceLocation{});
    return IRBuilder::before(block->lastInstruction()).load(fp32(1), storage, SourceLocation{});
  };
  Value *same = valueIn(head);
  Value *fromFirst = valueIn(first);
  Value *fromSecond = valueIn(second);
  Value *fromThird = valueIn(third);
  BasicBlock *exit = function->exitBlock();
  // The operand lists below are written in this order, so it is pinned down before the PHIs are
  // built.
  ASSERT_EQ(predecessorsOf(exit), (std::vector<BasicBlock *>{first, second, third}));
  // same comes from head, which lies on each path to the exit, so it may stand in more than one
  // slot. The values from first, second and third are only available on their own edges.
  PhiInstruction *kept =
      IRBuilder::atEnd(exit).phi(fp32(1), {same, same, fromThird}, SourceLocation{});
  PhiInstruction *joined =
      IRBuilder::atEnd(exit).phi(fp32(1), {fromFirst, fromSecond, fromThird}, SourceLocation{});
  expectSound();
  BlockVector created;
  insertPreexitBlocks(function, created, false);
  expectSound();
  ASSERT_EQ(created.size(), 1u);
  BasicBlock *preexit = created[0];
  EXPECT_EQ(predecessorsOf(exit), (std::vector<BasicBlock *>{preexit, third}));
  // Slots 0 and 1 both held same, so the merged edge carries it directly and no PHI is needed in
  // preexit.
  EXPECT_EQ(operandsOf(kept), (std::vector<Value *>{same, fromThird}));
  // For joined the two merged slots differ, so preexit gets a PHI of fromFirst and fromSecond, and
  // that PHI fills slot 0. It is the first instruction there because kept needed none.
  auto *merged = asPhiInstruction(preexit->firstInstruction());
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(operandsOf(merged), (std::vector<Value *>{fromFirst, fromSecond}));
  EXPECT_EQ(operandsOf(joined), (std::vector<Value *>{merged, fromThird}));
}

TEST_F(ControlFlowTest, ConditionalKillsBecomeBranches) {
  BasicBlock *body = newBlock("body");
  BasicBlock *rest = newBlock("rest");
  BasicBlock *exit = function->exitBlock();
  addEdge(function->entryBlock(), body);
  Value *condition = compareInto(body);
  // The location 3, 4 stands out from the empty ones used elsewhere, so the check below proves
  // that the new branch takes over the position of the kill.
  IRBuilder::atEnd(body).condKill(nullptr, SourceLocation{3, 4})->setOperandValue(0, condition);
  // The exit edge has to be added first: a KILLC requires the exit as successor 0, and the path
  // that goes on is successor 1.
  addEdge(body, exit);
  addEdge(body, rest);
  IRBuilder::atEnd(rest).ret(nullptr, SourceLocation{});
  addEdge(rest, exit);
  expectSound();

  BlockVector created;
  insertPreexitBlocks(function, created, true);
  expectSound();
  ASSERT_EQ(created.size(), 2u);
  Instruction *branch = body->lastInstruction();
  ASSERT_TRUE(branch->isCondBranch());
  EXPECT_EQ(branch->operand(0), condition);
  EXPECT_EQ(branch->position(), (SourceLocation{3, 4}));
  // The kill block comes first in created here, whereas in the three-way test it came second. Look
  // at the name or the terminator and do not assume an index for each kind.
  EXPECT_EQ(body->successor(0), created[0]);
  EXPECT_STREQ(created[0]->name(), "preexit-kill");
  EXPECT_EQ(body->successor(1), rest);
}

TEST_F(ControlFlowTest, RemovingAPredecessorRebuildsPhis) {
  BasicBlock *a = newBlock("a");
  BasicBlock *b = newBlock("b");
  BasicBlock *c = newBlock("c");
  BasicBlock *join = newBlock("join");
  addEdge(function->entryBlock(), a);
  Value *x = valueOf(a, fp32(1));
  Value *y = valueOf(a, fp32(1));
  Value *z = valueOf(a, fp32(1));
  Value *condition = compareInto(a);
  IRBuilder::atEnd(a).condBranch(nullptr, SourceLocation{})->setOperandValue(0, condition);
  addEdge(a, b);
  addEdge(a, c);
  IRBuilder::atEnd(b).branch(SourceLocation{});
  IRBuilder::atEnd(c).branch(SourceLocation{});
  BasicBlock *e = newBlock("e"); // unreachable, but an edge all the same
  IRBuilder::atEnd(e).branch(SourceLocation{});
  // The edge from e is added first, so e owns slot 0 of each PHI, b slot 1 and c slot 2.
  addEdge(e, join);
  addEdge(b, join);
  addEdge(c, join);
  auto *p = IRBuilder::atEnd(join).phi(fp32(1), {}, SourceLocation{});
  auto *q = IRBuilder::atEnd(join).phi(fp32(1), {}, SourceLocation{});
  // p becomes {x, y, z} and q {z, y, x}. The mirrored ends show up a mix-up of slots or of the two
  // PHIs.
  for (auto *phi : {p, q}) {
    phi->setOperandValue(0, phi == p ? x : z);
    phi->setOperandValue(1, y);
    phi->setOperandValue(2, phi == p ? z : x);
  }
  auto *use = IRBuilder::atEnd(join).unary(OpNeg, fp32(1), p, SourceLocation{});
  IRBuilder::atEnd(join).ret(nullptr, SourceLocation{});
  addEdge(join, function->exitBlock());

  expectSound();
  // One of three goes: the PHIs are rebuilt with the rest in order.
  removeEdgeSimplifyingPhis(e, join);
  // The block can be erased now that its only edge is gone.
  function->eraseBlock(e);
  expectSound();
  ASSERT_EQ(join->predecessorCount(), 2u);
  // Without slot 0, p's replacement holds {y, z} and q's holds {y, x}. The rebuild makes new PHIs
  // and redirects their users, so the new one is reached through use and not through p.
  auto *rebuiltP = asPhiInstruction(use->operand(0));
  ASSERT_NE(rebuiltP, nullptr);
  EXPECT_NE(rebuiltP, static_cast<Value *>(p));
  EXPECT_EQ(rebuiltP->operandCount(), 2u);
  EXPECT_EQ(rebuiltP->operand(0), y);
  EXPECT_EQ(rebuiltP->operand(1), z);
  auto *rebuiltQ = asPhiInstruction(rebuiltP->next());
  ASSERT_NE(rebuiltQ, nullptr);
  EXPECT_EQ(rebuiltQ->operand(1), x);
  EXPECT_EQ(join->firstInstruction(), rebuiltP);

  // One of two goes: the PHIs give way to the remaining input.
  removeEdgeSimplifyingPhis(b, join);
  EXPECT_EQ(b->successorCount(), 0u);
  // Dropping the slot of b from {y, z} leaves only z. A PHI with one input adds nothing, so its
  // user reads z directly, and use becomes the first instruction of join.
  EXPECT_EQ(use->operand(0), z);
  EXPECT_EQ(join->firstInstruction(), use);
  // The edge is already gone, and asking to remove an edge that does not exist is fatal.
  EXPECT_EQ(fatalCodeOf([&] { removeEdgeSimplifyingPhis(b, join); }), FatalInternal);
}

TEST_F(ControlFlowTest, APhiLeftWithItselfStaysForDeadCodeRemoval) {
  BasicBlock *pre = newBlock("pre");
  BasicBlock *loop = newBlock("loop");
  addEdge(function->entryBlock(), pre);
  IRBuilder::atEnd(pre).branch(SourceLocation{});
  addEdge(pre, loop);
  addEdge(loop, loop);
  auto *phi = IRBuilder::atEnd(loop).phi(fp32(1), {}, SourceLocation{});
  // Slot 0 belongs to pre. Slot 1 belongs to the edge from loop to itself and carries the PHI's
  // own value round.
  phi->setOperandValue(0, floats({1.0}));
  phi->setOperandValue(1, phi);
  IRBuilder::atEnd(loop).branch(SourceLocation{});

  // Once pre is gone the only input left is the PHI itself. Replacing it by that input would lead
  // nowhere, so the same object stays with one operand.
  removeEdgeSimplifyingPhis(pre, loop);
  EXPECT_EQ(loop->firstInstruction(), phi);
  EXPECT_EQ(phi->operandCount(), 1u);
  EXPECT_EQ(phi->operand(0), phi);
}

TEST_F(ControlFlowTest, MovingAnInstructionUpIntoADominatingBlock) {
  BasicBlock *top = newBlock("top");
  BasicBlock *low = newBlock("low");
  addEdge(function->entryBlock(), top);
  Value *x = valueOf(top, fp32(1));
  Instruction *topEnd = IRBuilder::atEnd(top).branch(SourceLocation{});
  addEdge(top, low);
  auto *add = IRBuilder::atEnd(low).binary(OpAdd, fp32(1), x, x, SourceLocation{});
  auto *user = IRBuilder::atEnd(low).unary(OpNeg, fp32(1), add, SourceLocation{});
  Function *callee = Function::create(module.get(), "f", FunctionCalled, nullptr, SourceLocation{});
  auto *call = IRBuilder::atEnd(low).call(callee, {}, SourceLocation{});
  IRBuilder::atEnd(low).ret(nullptr, SourceLocation{});
  addEdge(low, function->exitBlock());
  expectSound();

  // The answers on dominance come from the pairs inserted here and not from the graph. That lets
  // one and the same request for add fail first and succeed after {top, low} is added.
  Ref<FakeDominators> dominators(new FakeDominators);
  Instruction *point = topEnd;
  EXPECT_FALSE(moveInstructionIntoBlock(call, dominators, point, false));
  EXPECT_FALSE(moveInstructionIntoBlock(add, dominators, point, true)); // top does not dominate low
  dominators->pairs.insert({top, low});
  EXPECT_TRUE(moveInstructionIntoBlock(add, dominators, point, true));
  EXPECT_EQ(add->parent(), low); // a dry run moves nothing
  // add can move because its only operand, x, is already defined in top. It lands directly before
  // point, which keeps the branch last in its block.
  EXPECT_TRUE(moveInstructionIntoBlock(add, dominators, point, false));
  EXPECT_EQ(add->parent(), top);
  EXPECT_EQ(add->next(), topEnd);
  expectSound();

  // A user standing above the insertion point becomes the new point.
  auto *early = IRBuilder::before(topEnd).unary(OpNeg, fp32(1), nullptr, SourceLocation{});
  auto *value = IRBuilder::atEnd(low).binary(OpMul, fp32(1), x, x, SourceLocation{});
  // atEnd put value behind the RET. It is taken out and inserted again at user, so that the RET is
  // the last instruction once more.
  low->removeInstruction(value);
  low->insertInstruction(user, value);
  early->setOperandValue(0, nullptr);
  // earlyUser stands in top and reads a value that is still defined further down in low. The move
  // has to place value above this user, so directly before topEnd would be too late.
  auto *earlyUser = IRBuilder::before(topEnd).unary(OpAbs, fp32(1), value, SourceLocation{});
  point = topEnd;
  // value now has a user in top itself, so the pair {top, top} is supplied along with the earlier
  // one.
  dominators->pairs.insert({top, top});
  EXPECT_TRUE(moveInstructionIntoBlock(value, dominators, point, false));
  // point is an in-out argument: it went in as topEnd and comes back as earlyUser. A caller that
  // goes on inserting has to use the updated point.
  EXPECT_EQ(point, earlyUser);
  EXPECT_EQ(value->next(), earlyUser);
  Instruction *none = nullptr;
  // A null insertion point is fatal even for a dry run.
  EXPECT_EQ(fatalCodeOf([&] { moveInstructionIntoBlock(add, dominators, none, true); }),
            FatalInternal);
}

TEST_F(ControlFlowTest, ConditionalMovesBecomeDiamonds) {
  BasicBlock *body = newBlock("body");
  addEdge(function->entryBlock(), body);
  Value *a = valueOf(body, vec(ElementInt32, 2));
  Value *b = valueOf(body, vec(ElementInt32, 2));
  Value *c = valueOf(body, fp32(2));
  Value *d = valueOf(body, fp32(2));
  auto *cmov = IRBuilder::atEnd(body).condMove(fp32(2), CondLe, nullptr, nullptr, nullptr, nullptr,
                                               SourceLocation{});
  // Slots 0 and 1 are compared and slots 2 and 3 are chosen from, component by component: a <= b ?
  // c : d. The compared type, int32, need not be the moved type, fp32.
  for (uint32_t i = 0; i < 4; ++i)
    cmov->setOperandValue(i, std::vector<Value *>{a, b, c, d}[i]);
  auto *user = IRBuilder::atEnd(body).unary(OpNeg, fp32(2), cmov, SourceLocation{});
  IRBuilder::atEnd(body).ret(nullptr, SourceLocation{});
  addEdge(body, function->exitBlock());
  expectSound();
  uint32_t blocksBefore = function->blockCount();

  convertCondMoveToBranches(cmov);
  expectSound();
  EXPECT_EQ(function->blockCount(), blocksBefore + 6); // two diamonds of three blocks
  // The two scalar results are put together again by a shuffle with one operand per component, and
  // the former user of the move reads that shuffle.
  auto *rebuilt = asShuffle(user->operand(0));
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->operandCount(), 2u);
  for (uint32_t k = 0; k < 2; ++k) {
    auto *phi = asPhiInstruction(rebuilt->operand(k));
    ASSERT_NE(phi, nullptr) << k;
    EXPECT_EQ(phi->operandCount(), 2u);
    // Operand 0 of each PHI comes from the side where the condition holds, so it picks component k
    // out of c. For k = 1 that is the second component.
    auto *taken = asShuffle(phi->operand(0));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->operand(0), c);
    EXPECT_EQ(taken->selection(0).component, k);
  }
  bool sawBranch = false;
  for (Instruction *i : body->instructions())
    sawBranch = sawBranch || i->isCondBranch();
  EXPECT_TRUE(sawBranch);
  // A move whose result is a predicate is refused. It is appended behind the terminator of body,
  // which breaks the block, so this check belongs at the end of the test.
  EXPECT_EQ(fatalCodeOf([&] {
              auto *bad = IRBuilder::atEnd(body).condMove(getPredType(), CondEq, nullptr, nullptr,
                                                          nullptr, nullptr, SourceLocation{});
              convertCondMoveToBranches(bad);
            }),
            FatalInternal);
}

TEST_F(ControlFlowTest, ScalarizingAOneComponentMoveChangesNothing) {
  BasicBlock *body = newBlock("body");
  Value *x = valueOf(body, fp32(1));
  auto *cmov = IRBuilder::atEnd(body).condMove(fp32(1), CondEq, nullptr, nullptr, nullptr, nullptr,
                                               SourceLocation{});
  for (uint32_t i = 0; i < 4; ++i)
    cmov->setOperandValue(i, x);
  InstructionVector scalars;
  // With one component there is nothing to split. The move is returned as it is and is also listed
  // in scalars, so a caller can loop over scalars without a special case.
  EXPECT_EQ(scalarizeCondMove(cmov, scalars), cmov);
  ASSERT_EQ(scalars.size(), 1u);
  EXPECT_EQ(scalars[0], cmov);
}

// A block without a name is shown as "?", because a std::string must not be built from a null
// pointer.
std::vector<std::string> namesOf(const std::vector<BasicBlock *> &blocks) {
  std::vector<std::string> names;
  for (BasicBlock *block : blocks)
    names.push_back(block->name() ? block->name() : "?");
  return names;
}

// entry -> a; a -> b, c; b -> d; c -> d; d -> a, exit; and an unreachable
// block u -> d.
class BlockOrderTest : public IrFixture {
protected:
  // The base SetUp has to run first, since function is used right after it. Successor order
  // follows the addEdge calls, and the expected walks depend on it: b comes before c under a, and
  // a before exit under d.
  void SetUp() override {
    IrFixture::SetUp();
    function->entryBlock()->setName("entry");
    function->exitBlock()->setName("exit");
    BasicBlock *a = newBlock("a");
    BasicBlock *b = newBlock("b");
    BasicBlock *c = newBlock("c");
    BasicBlock *d = newBlock("d");
    BasicBlock *u = newBlock("u");
    addEdge(function->entryBlock(), a);
    addEdge(a, b);
    addEdge(a, c);
    addEdge(b, d);
    addEdge(c, d);
    addEdge(d, a);
    addEdge(d, function->exitBlock());
    addEdge(u, d);
  }
};

// Every unvisited successor is pushed at once, so c (pushed last) is walked
// before b; a depth-first walk would give exit d b c a entry.
TEST_F(BlockOrderTest, PostOrderPushesAllSuccessorsAtOnce) {
  // From a the walk takes c, then d, then exit, so exit, d and c finish first. When b's turn
  // comes, d is already visited and b finishes at once. u is missing because no edge leads to it.
  EXPECT_EQ(namesOf(postOrder(*function)),
            (std::vector<std::string>{"exit", "d", "c", "b", "a", "entry"}));
  EXPECT_EQ(namesOf(reversePostOrder(*function)),
            (std::vector<std::string>{"entry", "a", "b", "c", "d", "exit"}));
}

TEST_F(BlockOrderTest, WalksAnyNeighbourRelationFromAnyRoot) {
  // The walk takes its direction from this callback, which appends the neighbours to out. Their
  // order counts, since the last one appended is walked first.
  auto predecessors = [](BasicBlock *block, std::vector<BasicBlock *> &out) {
    for (uint32_t i = 0; i < block->predecessorCount(); ++i)
      out.push_back(block->predecessor(i));
  };
  // From the exit over predecessors: d's predecessors b, c, u are pushed
  // together and walked from the last.
  EXPECT_EQ(namesOf(postOrderFrom(function->exitBlock(), predecessors)),
            (std::vector<std::string>{"u", "entry", "a", "c", "b", "d", "exit"}));
  // A null root gives an empty order and not an error.
  EXPECT_TRUE(postOrderFrom(nullptr, predecessors).empty());
}

} // namespace
