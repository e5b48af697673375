#include "ir/BasicBlock.h"
#include "ir/GraphCheck.h"
#include "ir/IRBuilder.h"
// One end of an edge alone, which only the IR library may edit: the graph
// check's cases break edges that way on purpose.
#define SHADELINT_IR_INTERNAL
#include "ir/BlockEdgeEnds.h"

#include "IrTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace shadelint;
using shadelint::irtest::instructionsOf;
using shadelint::irtest::IrFixture;
using shadelint::irtest::operandsOf;
using shadelint::irtest::predecessorsOf;
using shadelint::irtest::printed;
using shadelint::irtest::successorsOf;
using shadelint::testutil::fatalCodeOf;
using shadelint::testutil::internalErrorTextOf;

namespace {

class BlockEditingTest : public IrFixture {
protected:
  BinaryInstruction *add(BasicBlock *block, Value *a, Value *b) {
    auto *sum = IRBuilder::atEnd(block).binary(OpAdd, fp32(1), nullptr, nullptr, SourceLocation{});
    sum->setOperandValue(0, a);
    sum->setOperandValue(1, b);
    return sum;
  }
  // entry -> a, b, c -> join -> exit; a and b end in BR, c in BRC to join
  // and exit; join starts with two PHIs reading one value per predecessor.
  void diamondOfThree() {
    BasicBlock *entry = function->entryBlock();
    a = newBlock("a");
    b = newBlock("b");
    c = newBlock("c");
    join = newBlock("join");
    Value *x = valueOf(entry, fp32(1));
    Value *condition = IRBuilder::atEnd(entry).compare(CondLt, nullptr, nullptr, SourceLocation{});
    static_cast<Instruction *>(condition)->setOperandValue(0, x);
    static_cast<Instruction *>(condition)->setOperandValue(1, x);
    BasicBlock *fork = newBlock("fork");
    addEdge(entry, fork);
    BasicBlock *fork2 = newBlock("fork2");
    IRBuilder::atEnd(fork).condBranch(nullptr, SourceLocation{})->setOperandValue(0, condition);
    addEdge(fork, a);
    addEdge(fork, fork2);
    IRBuilder::atEnd(fork2).condBranch(nullptr, SourceLocation{})->setOperandValue(0, condition);
    addEdge(fork2, b);
    addEdge(fork2, c);
    for (BasicBlock *arm : {a, b, c})
      inputs.push_back(add(arm, x, x));
    IRBuilder::atEnd(a).branch(SourceLocation{});
    IRBuilder::atEnd(b).branch(SourceLocation{});
    IRBuilder::atEnd(c).condBranch(nullptr, SourceLocation{})->setOperandValue(0, condition);
    addEdge(a, join);
    addEdge(b, join);
    addEdge(c, join);
    addEdge(c, function->exitBlock());
    for (int i = 0; i < 3; ++i)
      early.push_back(valueOf(entry, fp32(1)));
    first = IRBuilder::atEnd(join).phi(fp32(1), {}, SourceLocation{});
    second = IRBuilder::atEnd(join).phi(fp32(1), {}, SourceLocation{});
    for (uint32_t i = 0; i < 3; ++i) {
      first->setOperandValue(i, inputs[i]);
      second->setOperandValue(i, early[2 - i]);
    }
    IRBuilder::atEnd(join).ret(nullptr, SourceLocation{});
    addEdge(join, function->exitBlock());
    expectSound();
  }
  void expectSound() {
    const char *problem = checkFunctionGraph(function);
    EXPECT_EQ(problem, nullptr) << problem << "\n" << printed(function);
  }

  BasicBlock *a = nullptr, *b = nullptr, *c = nullptr, *join = nullptr;
  std::vector<Value *> inputs; // one per arm, read by `first`
  std::vector<Value *> early;  // made in the entry block, read backwards by `second`
  PhiInstruction *first = nullptr;
  PhiInstruction *second = nullptr;
};

TEST_F(BlockEditingTest, AnErasingWalkMayEraseTheInstructionItHolds) {
  BasicBlock *body = newBlock();
  std::vector<Instruction *> made;
  for (int i = 0; i < 6; ++i)
    made.push_back(slot(body, fp32(1)));
  // A plain walk would step from freed memory here (the sanitizer sees it).
  int seen = 0;
  for (Instruction *instruction : body->instructions().erasable())
    if (seen++ % 2 == 0)
      body->eraseInstruction(instruction);
  EXPECT_EQ(seen, 6);
  EXPECT_EQ(instructionsOf(body), (std::vector<Instruction *>{made[1], made[3], made[5]}));

  // Moving the held instruction elsewhere is as safe.
  BasicBlock *other = newBlock();
  for (Instruction *instruction : body->instructions().erasable())
    other->insertInstruction(nullptr, body->removeInstruction(instruction));
  EXPECT_EQ(body->instructionCount(), 0u);
  EXPECT_EQ(instructionsOf(other), (std::vector<Instruction *>{made[1], made[3], made[5]}));
}

// A plain walk stops at its next step once a member left its list, before
// it could step from one that went: erasing or moving the held instruction,
// or erasing a block from a walk of the function's blocks.
TEST_F(BlockEditingTest, APlainWalkThatLosesAMemberIsAnInternalError) {
  BasicBlock *body = newBlock();
  BasicBlock *other = newBlock();
  for (int i = 0; i < 3; ++i)
    slot(body, fp32(1));
  const std::vector<std::pair<const char *, std::function<void()>>> walks = {
      {"erase",
       [&] {
         for (Instruction *instruction : body->instructions())
           body->eraseInstruction(instruction);
       }},
      {"move",
       [&] {
         for (Instruction *instruction : body->instructions())
           other->insertInstruction(nullptr, body->removeInstruction(instruction));
       }},
      {"erase block",
       [&] {
         for (BasicBlock *block : function->blocks())
           if (block == other)
             function->eraseBlock(block);
       }},
  };
  for (const auto &[name, walk] : walks) {
    SCOPED_TRACE(name);
    uint32_t before = body->instructionCount();
    std::string text = internalErrorTextOf(walk);
    EXPECT_NE(text.find("a member left a list during a plain walk of it"), std::string::npos)
        << text;
    // The first step only: the walk stopped before the next one.
    if (std::string(name) != "erase block") {
      EXPECT_EQ(body->instructionCount(), before - 1);
    }
  }
}

// The order numbers must follow every edit made after a question.
TEST_F(BlockEditingTest, OrderInsideABlockFollowsEveryEdit) {
  BasicBlock *body = newBlock();
  std::vector<Instruction *> made;
  for (int i = 0; i < 4; ++i)
    made.push_back(slot(body, fp32(1)));
  auto inOrder = [&](const std::vector<Instruction *> &expected) {
    for (size_t i = 0; i < expected.size(); ++i)
      for (size_t j = 0; j < expected.size(); ++j)
        EXPECT_EQ(body->comesBefore(expected[i], expected[j]), i < j) << i << " " << j;
  };
  inOrder(made);

  Instruction *appended = slot(body, fp32(1));
  Instruction *inserted = IRBuilder::before(made[1]).insta(ptr(fp32(1)), SourceLocation{});
  inOrder({made[0], inserted, made[1], made[2], made[3], appended});

  body->eraseInstruction(made[2]);
  Instruction *moved = body->removeInstruction(made[0]);
  body->insertInstruction(appended, moved);
  inOrder({inserted, made[1], made[3], moved, appended});

  BasicBlock *other = newBlock();
  Instruction *elsewhere = slot(other, fp32(1));
  EXPECT_EQ(fatalCodeOf([&] { body->comesBefore(made[1], elsewhere); }), 1);
}

TEST_F(BlockEditingTest, EraseIfTakesInstructionsThatReadEachOther) {
  BasicBlock *body = newBlock();
  Value *x = valueOf(body, fp32(1));
  BinaryInstruction *chain = add(body, x, x);
  BinaryInstruction *next = add(body, chain, chain);
  BinaryInstruction *kept = add(body, x, x);
  BinaryInstruction *last = add(body, next, kept);
  // Erased in list order, each still read by the next, which goes too.
  Instruction *picked[] = {chain, next, last};
  auto isPicked = [&](Instruction *i) { return std::find(picked, picked + 3, i) != picked + 3; };
  EXPECT_EQ(body->eraseIf(isPicked), 3u);
  EXPECT_EQ(body->lastInstruction(), kept);
  EXPECT_EQ(kept->useCount(), 0u);
  EXPECT_EQ(x->useCount(), 2u);

  // One that a survivor reads is refused, by name.
  BinaryInstruction *reader = add(body, kept, x);
  std::string text =
      internalErrorTextOf([&] { body->eraseIf([&](Instruction *i) { return i == kept; }); });
  EXPECT_NE(text.find("an erased value still has users: " + printed(kept)), std::string::npos)
      << text;
  EXPECT_EQ(reader->operand(0), kept);
}

TEST_F(BlockEditingTest, APhiThatOnlyReadsItselfMayBeErased) {
  BasicBlock *loop = newBlock("loop");
  addEdge(function->entryBlock(), loop);
  addEdge(loop, loop);
  auto *phi = IRBuilder::atEnd(loop).phi(fp32(1), {}, SourceLocation{});
  phi->setOperandValue(0, floats({1.0}));
  phi->setOperandValue(1, phi);
  loop->eraseInstruction(phi);
  EXPECT_EQ(loop->instructionCount(), 0u);
}

TEST_F(BlockEditingTest, RemovingAnEdgeDropsExactlyItsPhiOperand) {
  diamondOfThree();
  uint32_t firstId = first->id();
  removeEdge(b, join);
  // The same PHIs, one operand fewer each, the others in order.
  EXPECT_EQ(first->id(), firstId);
  EXPECT_EQ(instructionsOf(join).front(), first);
  EXPECT_EQ(operandsOf(first), (std::vector<Value *>{inputs[0], inputs[2]}));
  EXPECT_EQ(operandsOf(second), (std::vector<Value *>{early[2], early[0]}));
  EXPECT_EQ(predecessorsOf(join), (std::vector<BasicBlock *>{a, c}));
  EXPECT_EQ(b->successorCount(), 0u);
  EXPECT_EQ(inputs[1]->useCount(), 0u);

  // A BRC keeps its other edge; dropping down to one input keeps the PHI.
  removeEdge(c, join);
  EXPECT_EQ(successorsOf(c), (std::vector<BasicBlock *>{function->exitBlock()}));
  EXPECT_EQ(operandsOf(first), (std::vector<Value *>{inputs[0]}));
  EXPECT_EQ(operandsOf(second), (std::vector<Value *>{early[2]}));
  EXPECT_EQ(fatalCodeOf([&] { removeEdge(c, join); }), FatalInternal);
}

TEST_F(BlockEditingTest, AddingAndRedirectingEdgesKeepPhisInStep) {
  diamondOfThree();
  // b's edge now leads to the exit: join's PHIs lose b's input, and b stays
  // a one-successor block.
  redirectEdge(b, join, function->exitBlock());
  EXPECT_EQ(successorsOf(b), (std::vector<BasicBlock *>{function->exitBlock()}));
  EXPECT_EQ(predecessorsOf(join), (std::vector<BasicBlock *>{a, c}));
  EXPECT_EQ(operandsOf(first), (std::vector<Value *>{inputs[0], inputs[2]}));
  EXPECT_EQ(operandsOf(second), (std::vector<Value *>{early[2], early[0]}));

  // c's first successor slot is redirected in place, so the BRC's order holds.
  BasicBlock *detour = newBlock("detour");
  IRBuilder::atEnd(detour).branch(SourceLocation{});
  redirectEdge(c, join, detour);
  EXPECT_EQ(successorsOf(c), (std::vector<BasicBlock *>{detour, function->exitBlock()}));
  EXPECT_EQ(operandsOf(first), (std::vector<Value *>{inputs[0]}));
  // The new edge into join gets an empty slot at the index returned.
  EXPECT_EQ(addEdge(detour, join), 1u);
  EXPECT_EQ(operandsOf(first), (std::vector<Value *>{inputs[0], nullptr}));
  first->setOperandValue(1, inputs[2]);
  second->setOperandValue(1, early[1]);
  expectSound();

  // Moving an edge's source keeps its predecessor index and so its inputs.
  BasicBlock *bypass = newBlock("bypass");
  IRBuilder::atEnd(bypass).branch(SourceLocation{});
  moveEdgeSource(detour, bypass, join);
  addEdge(detour, bypass);
  EXPECT_EQ(predecessorsOf(join), (std::vector<BasicBlock *>{a, bypass}));
  EXPECT_EQ(successorsOf(bypass), (std::vector<BasicBlock *>{join}));
  EXPECT_EQ(operandsOf(first), (std::vector<Value *>{inputs[0], inputs[2]}));
  expectSound();
}

// Splitting an edge and rerouting it back keep the join's predecessor index
// for it, so its PHIs never change; isolating a dead arm drops its inputs.
TEST_F(BlockEditingTest, SplitRerouteAndIsolateKeepPhisInStep) {
  diamondOfThree();
  BasicBlock *middle = newBlock("middle");
  splitEdge(a, join, middle);
  IRBuilder::atEnd(middle).branch(SourceLocation{});
  EXPECT_EQ(successorsOf(a), (std::vector<BasicBlock *>{middle}));
  EXPECT_EQ(predecessorsOf(middle), (std::vector<BasicBlock *>{a}));
  EXPECT_EQ(predecessorsOf(join), (std::vector<BasicBlock *>{middle, b, c}));
  EXPECT_EQ(operandsOf(first), (std::vector<Value *>{inputs[0], inputs[1], inputs[2]}));
  expectSound();
  EXPECT_EQ(fatalCodeOf([&] { splitEdge(b, join, middle); }), FatalInternal); // has edges
  BasicBlock *spare = newBlock();
  EXPECT_EQ(fatalCodeOf([&] { splitEdge(a, join, spare); }), FatalInternal); // no edge
  function->eraseBlock(spare);

  // a's edge through the middle block goes straight to join again, in the
  // middle block's place.
  rerouteEdge(a, middle, middle, join);
  EXPECT_EQ(successorsOf(a), (std::vector<BasicBlock *>{join}));
  EXPECT_EQ(predecessorsOf(join), (std::vector<BasicBlock *>{a, b, c}));
  EXPECT_EQ(middle->predecessorCount() + middle->successorCount(), 0u);
  EXPECT_EQ(operandsOf(second), (std::vector<Value *>{early[2], early[1], early[0]}));
  function->eraseBlock(middle);
  expectSound();
  EXPECT_EQ(fatalCodeOf([&] { rerouteEdge(a, join, b, function->exitBlock()); }),
            FatalInternal); // b does not lead to the exit

  // b's fork now takes c twice; b is dead and goes with its inputs.
  redirectEdge(b->predecessor(0), b, c);
  isolateBlock(b);
  EXPECT_EQ(b->predecessorCount() + b->successorCount(), 0u);
  EXPECT_EQ(predecessorsOf(join), (std::vector<BasicBlock *>{a, c}));
  auto *rebuilt = asPhiInstruction(join->firstInstruction());
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(operandsOf(rebuilt), (std::vector<Value *>{inputs[0], inputs[2]}));
  EXPECT_EQ(inputs[1]->useCount(), 0u);
  function->eraseBlock(b);
  expectSound();
}

TEST_F(BlockEditingTest, TheGraphCheckNamesTheRuleAndTheValue) {
  // Each case breaks the sound diamond, mostly in arm a before its BR, and
  // gives the culprit.
  auto addBefore = [&](Instruction *position, Value *left, Value *right) {
    auto *sum =
        IRBuilder::before(position).binary(OpAdd, fp32(1), nullptr, nullptr, SourceLocation{});
    sum->setOperandValue(0, left);
    sum->setOperandValue(1, right);
    return sum;
  };
  struct Case {
    const char *rule;
    std::function<const Value *()> breakIt;
    // Found by the instruction's own verification, which never returns.
    bool byVerify = false;
  };
  const Case cases[] = {
      {"a PHI follows another instruction",
       [&] {
         auto *phi = IRBuilder::atEnd(a).phi(fp32(1), {}, SourceLocation{});
         a->insertInstruction(a->lastInstruction(), a->removeInstruction(phi));
         return phi;
       }},
      {"an operand is not dominated by its definition",
       [&] {
         auto *later = addBefore(a->lastInstruction(), inputs[0], inputs[0]);
         return addBefore(later, later, later);
       }},
      // Definitions in one arm, uses in another: whichever arm the walk of
      // the dominator tree meets first, one of the two is a later sibling.
      {"an operand is not dominated by its definition",
       [&] { return addBefore(b->lastInstruction(), inputs[0], inputs[0]); }},
      {"an operand is not dominated by its definition",
       [&] { return addBefore(a->lastInstruction(), inputs[2], inputs[2]); }},
      {"an operand that the instruction needs is missing",
       [&] { return addBefore(a->lastInstruction(), inputs[0], nullptr); }, true},
      {"a block does not end in a terminator",
       [&] {
         BasicBlock *stray = newBlock("stray");
         valueOf(stray, fp32(1));
         return stray;
       }},
      // Edges are counted at both ends.
      {"a block lists a predecessor more often than the predecessor lists the block",
       [&] {
         BlockEdgeEnds::addPredecessor(join, a);
         return join;
       }},
      {"a block lists a successor more often than the successor lists the block",
       [&] {
         BlockEdgeEnds::addSuccessor(a, join);
         return a;
       }},
      {"an operand is another function's argument",
       [&] {
         Function *other =
             Function::create(module.get(), "other", FunctionCalled, nullptr, SourceLocation{});
         Argument *foreign =
             Argument::create(other, ptr(fp32(1)), "p", ArgumentIn, SourceLocation{});
         return IRBuilder::before(a->lastInstruction()).load(fp32(1), foreign, SourceLocation{});
       }},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.rule);
    TearDown();
    SetUp();
    inputs.clear();
    early.clear();
    diamondOfThree();
    const Value *culprit = test.breakIt();
    if (!test.byVerify) {
      const Value *found = nullptr;
      const char *rule = checkFunctionGraph(function, &found);
      ASSERT_NE(rule, nullptr);
      EXPECT_STREQ(rule, test.rule);
      EXPECT_EQ(found, culprit);
    }
    std::string text = internalErrorTextOf([&] { verifyFunctionGraph(function); });
    std::string named =
        culprit->isBasicBlock()
            ? printed(culprit, 0, true) + " '" + culprit->name() + "'"
            : printed(culprit) + " in block:" +
                  std::to_string(static_cast<const Instruction *>(culprit)->parent()->id());
    EXPECT_EQ(text, std::string("IR rule broken: ") + test.rule + ": " + named + "\n");
  }
}

// What IR generation leaves for "finalize unparse" to complete passes the
// check: a dead block that reads a live value, and a called function that
// reads an argument of the entry function.
TEST_F(BlockEditingTest, TheFormsThatIrGenerationLeavesPassTheCheck) {
  diamondOfThree();
  BasicBlock *dead = newBlock("dead");
  add(dead, inputs[0], early[0]);
  IRBuilder::atEnd(dead).branch(SourceLocation{});
  addEdge(dead, dead);
  expectSound();

  Argument *input = Argument::create(function, ptr(fp32(1)), "v", ArgumentIn, SourceLocation{});
  Function *helper =
      Function::create(module.get(), "helper", FunctionCalled, nullptr, SourceLocation{});
  BasicBlock *body = BasicBlock::create(helper, "body", SourceLocation{});
  addEdge(helper->entryBlock(), body);
  IRBuilder::atEnd(body).load(fp32(1), input, SourceLocation{});
  IRBuilder::atEnd(body).ret(nullptr, SourceLocation{});
  addEdge(body, helper->exitBlock());
  const char *problem = checkFunctionGraph(helper);
  EXPECT_EQ(problem, nullptr) << problem << "\n" << printed(helper);
}

} // namespace
