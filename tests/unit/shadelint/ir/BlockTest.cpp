/*
 * Builds small block graphs by hand and checks that edges, splits and merges leave both ends of
 * each edge and the instruction lists in agreement. The fixture supplies a function with an entry
 * and an exit block; tests hang blocks between them, change the graph, then compare pointers,
 * counts and order. checkFunctionGraph returns null for a sound graph and a text for a broken one,
 * so expectSound runs before and after a change to tell a bad setup from a bad operation. Misuse
 * is expected to end in FatalInternal, which fatalCodeOf reports as a value. The last tests cover
 * argument rules, printed texts and the scope that swaps diagnostic overrides.
 */
#include "ir/Annotation.h"
#include "ir/GraphCheck.h"
#include "support/ThreadSlots.h"

#include "IrTestSupport.h"
#include "RecordingConsumer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace shadelint;
using shadelint::irtest::instructionsOf;
using shadelint::irtest::IrFixture;
using shadelint::irtest::printed;
using shadelint::testutil::fatalCodeOf;

namespace {

// Copies the block range into a vector so that a test can compare the whole order, and not just
// neighbours, in one expectation.
std::vector<BasicBlock *> blocksOf(const Function *function) {
  std::vector<BasicBlock *> blocks;
  for (BasicBlock *block : function->blocks())
    blocks.push_back(block);
  return blocks;
}

class BlockTest : public IrFixture {
protected:
  // entry -> body -> exit, body ending in RET.
  BasicBlock *withBody() {
    // Only the block and its two edges are made here. The caller appends the RET, and must do so
    // before expectSound, because the checker reports a block without a terminator.
    BasicBlock *body = newBlock("body");
    addEdge(function->entryBlock(), body);
    addEdge(body, function->exitBlock());
    return body;
  }
  void expectSound() {
    const char *problem = checkFunctionGraph(function);
    // The streamed part is evaluated only after the comparison has failed, so problem is a real
    // string by then and a sound function is not printed.
    EXPECT_EQ(problem, nullptr) << problem << "\n" << printed(function);
  }
};

TEST_F(BlockTest, BlocksStandBetweenEntryAndExitInCreationOrder) {
  BasicBlock *entry = function->entryBlock();
  BasicBlock *exit = function->exitBlock();
  EXPECT_STREQ(entry->name(), "entry");
  EXPECT_STREQ(exit->name(), "exit");
  EXPECT_EQ(blocksOf(function), (std::vector<BasicBlock *>{entry, exit}));
  BasicBlock *a = newBlock();
  BasicBlock *b = newBlock();
  // New blocks are put in front of exit and not at the end of the list, so exit stays last however
  // many are added.
  EXPECT_EQ(blocksOf(function), (std::vector<BasicBlock *>{entry, a, b, exit}));
  EXPECT_EQ(a->parent(), function);
  EXPECT_TRUE(a->isMergeable());
}

// The edge functions keep both ends; these are the rules of each end.
TEST_F(BlockTest, EdgeOperationsRefuseMisuse) {
  BasicBlock *a = newBlock();
  BasicBlock *b = newBlock();
  BasicBlock *c = newBlock();
  // Both calls return 0 although c becomes the second successor of a. The number fits the edge's
  // place among the target's predecessors, and each target had none before.
  EXPECT_EQ(addEdge(a, b), 0u);
  EXPECT_EQ(addEdge(a, c), 0u);
  EXPECT_EQ(fatalCodeOf([&] { addEdge(a, b); }), FatalInternal); // a third successor
  EXPECT_EQ(fatalCodeOf([&] { addEdge(b, nullptr); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { addEdge(nullptr, b); }), FatalInternal);
  // The counts below also show that the refused third edge left nothing behind: had it been
  // recorded, a would still have two successors here and b one predecessor.
  removeEdge(a, b);
  EXPECT_EQ(a->successorCount(), 1u);
  EXPECT_EQ(a->successor(0), c); // the second moved up
  EXPECT_EQ(b->predecessorCount(), 0u);
  // Removing and redirecting both need an existing edge, and a -> b has just gone. The next call
  // but one does name an existing edge, a -> c, and is refused for its null target alone.
  EXPECT_EQ(fatalCodeOf([&] { removeEdge(a, b); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { redirectEdge(a, b, c); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { redirectEdge(a, c, nullptr); }), FatalInternal);
  // The edge stays in its place in a's successor list and only its target changes, so c has to
  // lose its predecessor in the same step.
  redirectEdge(a, c, b);
  EXPECT_EQ(a->successor(0), b);
  EXPECT_EQ(c->predecessorCount(), 0u);
  removeEdge(a, b);
  EXPECT_EQ(a->successorCount(), 0u);

  addEdge(a, c);
  addEdge(b, c);
  addEdge(a, c); // duplicates are kept
  // The predecessors of c are now a, b, a. A lookup gives the first match, so a is found at 0 and
  // not at 2.
  EXPECT_EQ(c->predecessorIndex(b), 1u);
  EXPECT_EQ(c->predecessorIndex(a), 0u);
  // Removing index 0 of a, b, a leaves b, a. The order of the remaining entries is kept; the last
  // entry is not swapped into the gap.
  removeEdge(a, c); // the first occurrence
  EXPECT_EQ(c->predecessor(0), b);
  EXPECT_EQ(c->predecessor(1), a);
  EXPECT_EQ(a->successorCount(), 1u);
  // The edge a -> c becomes c -> c and keeps its position 1 among c's predecessors. A block may
  // therefore be its own predecessor.
  moveEdgeSource(a, c, c);
  EXPECT_EQ(c->predecessor(1), c);
  EXPECT_EQ(a->successorCount(), 0u);
  // With no edge from a left, a lookup is fatal and does not return some "not found" index. The
  // same goes for removing or moving a missing edge, and for index 2 of a list of two.
  EXPECT_EQ(fatalCodeOf([&] { c->predecessorIndex(a); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { removeEdge(a, c); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { moveEdgeSource(a, b, c); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { c->predecessor(2); }), FatalInternal);
  removeEdge(b, c);
  // A self edge is held twice by the same block, once as successor and once as predecessor, so one
  // removal has to empty both lists.
  removeEdge(c, c);
  EXPECT_EQ(c->predecessorCount(), 0u);
  EXPECT_EQ(c->successorCount(), 0u);
}

TEST_F(BlockTest, SplitAfterMovesTheTailAndTheSuccessors) {
  BasicBlock *body = withBody();
  std::vector<Instruction *> made;
  // Four slots and a RET make five instructions. Splitting after made[1] leaves two of them in
  // body, and the other two go to the tail together with the RET.
  for (int i = 0; i < 4; ++i)
    made.push_back(slot(body, fp32(1)));
  ReturnInstruction *ret = IRBuilder::atEnd(body).ret(nullptr, SourceLocation{});
  expectSound();

  BasicBlock *tail = body->splitAfter(made[1]);
  // Two kept slots plus the branch that the split adds to lead into the tail, since the old
  // terminator has moved away.
  ASSERT_EQ(body->instructionCount(), 3u);
  EXPECT_TRUE(body->lastInstruction()->isBranch());
  EXPECT_EQ(instructionsOf(tail), (std::vector<Instruction *>{made[2], made[3], ret}));
  EXPECT_EQ(made[2]->parent(), tail);
  EXPECT_EQ(body->successorCount(), 1u);
  EXPECT_EQ(body->successor(0), tail);
  EXPECT_EQ(tail->predecessor(0), body);
  // The exit block's entry for body has to be rewritten to the tail, which now holds the RET.
  // Leaving it would make the two ends of the edge disagree.
  EXPECT_EQ(function->exitBlock()->predecessor(0), tail);
  EXPECT_EQ(tail->next(), function->exitBlock());
  expectSound();
  // ret is the last instruction of the tail, so nothing would be left to move into a new block,
  // and the split is refused.
  EXPECT_EQ(fatalCodeOf([&] { tail->splitAfter(ret); }), FatalInternal);
}

TEST_F(BlockTest, MergeSuccessorTakesInstructionsPhisAndSuccessors) {
  BasicBlock *body = withBody();
  Value *early = valueOf(function->entryBlock(), fp32(2)); // defined above both blocks
  Instruction *first = slot(body, fp32(1));
  IRBuilder::atEnd(body).ret(nullptr, SourceLocation{});
  BasicBlock *tail = body->splitAfter(first);
  // The tail already ends in its RET at this point. The graph below is sound only if the PHI lands
  // ahead of it: behind the RET, user would be inserted before its own operand, which the checker
  // reports.
  PhiInstruction *phi = IRBuilder::atEnd(tail).phi(fp32(2), {early}, SourceLocation{});
  auto *user =
      IRBuilder::before(tail->lastInstruction()).unary(OpNeg, fp32(2), phi, SourceLocation{});
  expectSound();

  body->mergeSuccessor(tail);
  EXPECT_EQ(tail->instructionCount(), 0u);
  EXPECT_EQ(tail->successorCount(), 0u);
  EXPECT_EQ(body->successor(0), function->exitBlock());
  EXPECT_EQ(function->exitBlock()->predecessor(0), body);
  // The PHI is looked up through user and not compared with phi. What matters is that user reads a
  // PHI in body, whether or not it is the same object.
  PhiInstruction *moved = dynCast<PhiInstruction>(user->operand(0));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->parent(), body);
  // One input for the one edge entry -> body. It was valid for the edge body -> tail too, because
  // early is defined in entry, above both blocks.
  EXPECT_EQ(moved->operandCount(), 1u);
  EXPECT_EQ(moved->operand(0), early);
  // The PHI has to go in front of the slot that was already in body, since PHIs stand at the start
  // of a block.
  EXPECT_EQ(body->firstInstruction(), moved);
  EXPECT_EQ(user->parent(), body);

  // The emptied block stays, without edges, until its owner removes it.
  EXPECT_EQ(tail->predecessorCount(), 0u);
  // An empty block has no terminator, so the function passes the checker again only after the
  // block has been erased.
  function->eraseBlock(tail);
  expectSound();
  // The exit block is body's only successor by now, yet it may not be merged away.
  EXPECT_EQ(fatalCodeOf([&] { body->mergeSuccessor(function->exitBlock()); }), FatalInternal);
}

// A one-input PHI of the merged block that reads a value of this block is
// that value: a PHI at this block's start could not read it.
TEST_F(BlockTest, MergeSuccessorReplacesAPhiOfThisBlocksValueByTheValue) {
  BasicBlock *body = withBody();
  Value *early = valueOf(function->entryBlock(), fp32(1));
  Instruction *local = valueOf(body, fp32(1));
  IRBuilder::atEnd(body).ret(nullptr, SourceLocation{});
  BasicBlock *tail = body->splitAfter(local);
  PhiInstruction *ofLocal = IRBuilder::atEnd(tail).phi(fp32(1), {local}, SourceLocation{});
  PhiInstruction *ofEarly = IRBuilder::atEnd(tail).phi(fp32(1), {early}, SourceLocation{});
  auto *user = IRBuilder::before(tail->lastInstruction())
                   .binary(OpAdd, fp32(1), ofLocal, ofEarly, SourceLocation{});
  // Both PHIs are valid before the merge: the only edge into the tail comes from body, and at the
  // end of body both local and early are defined.
  expectSound();

  body->mergeSuccessor(tail);
  function->eraseBlock(tail);
  expectSound();
  EXPECT_EQ(user->operand(0), local);
  // A value from above still comes through a PHI of this block.
  auto *moved = dynCast<PhiInstruction>(user->operand(1));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->parent(), body);
  EXPECT_EQ(moved->operand(0), early);
  // Only user may still read local. A higher count would mean that the dropped PHI had kept its
  // use.
  EXPECT_EQ(local->useCount(), 1u);
}

// Whichever part is shorter is the one moved; the split block keeps its
// identity and the head, the new block gets the tail, and each list keeps
// taking new instructions afterwards.
TEST_F(BlockTest, SplitAfterAnyPositionKeepsOrderAndOwners) {
  // With seven slots and a RET there are eight instructions. Position 0 keeps one and moves seven,
  // 3 divides them four and four, and 6 leaves only the RET for the tail, so either side gets to
  // be the shorter one.
  for (uint32_t at : {0u, 1u, 3u, 5u, 6u}) {
    SCOPED_TRACE(at);
    BasicBlock *body = withBody();
    uint32_t id = body->id();
    std::vector<Instruction *> made;
    for (int i = 0; i < 7; ++i)
      made.push_back(slot(body, fp32(1)));
    ReturnInstruction *ret = IRBuilder::atEnd(body).ret(nullptr, SourceLocation{});

    BasicBlock *tail = body->splitAfter(made[at]);
    EXPECT_EQ(body->id(), id);
    EXPECT_STREQ(body->name(), "body");
    // For position 1 the head is made[0] and made[1], and the rest is the other five slots and the
    // RET. The body then counts three, because of its new branch.
    std::vector<Instruction *> head(made.begin(), made.begin() + at + 1);
    std::vector<Instruction *> rest(made.begin() + at + 1, made.end());
    rest.push_back(ret);
    std::vector<Instruction *> bodyNow = instructionsOf(body);
    // This has to stop the test on failure, as back() and pop_back() below need a list that is not
    // empty.
    ASSERT_EQ(bodyNow.size(), head.size() + 1);
    EXPECT_TRUE(bodyNow.back()->isBranch());
    bodyNow.pop_back();
    EXPECT_EQ(bodyNow, head);
    EXPECT_EQ(instructionsOf(tail), rest);
    EXPECT_EQ(body->instructionCount(), head.size() + 1);
    EXPECT_EQ(tail->instructionCount(), rest.size());
    for (Instruction *instruction : head)
      EXPECT_EQ(instruction->parent(), body);
    for (Instruction *instruction : rest)
      EXPECT_EQ(instruction->parent(), tail);
    EXPECT_EQ(body->successor(0), tail);
    EXPECT_EQ(tail->successor(0), function->exitBlock());
    // One instruction is inserted before the end of each block, because links or owners left wrong
    // by the move might show only when the lists are next changed.
    Instruction *early =
        IRBuilder::before(body->lastInstruction()).insta(ptr(fp32(1)), SourceLocation{});
    Instruction *late =
        IRBuilder::before(ret).unary(OpNeg, fp32(1), floats({1.0}), SourceLocation{});
    EXPECT_EQ(early->parent(), body);
    EXPECT_EQ(late->parent(), tail);
    EXPECT_EQ(late->next(), ret);
    expectSound();

    // withBody builds in the fixture's function, so each round needs a new one. Reusing it would
    // give entry a third successor in the third round, which addEdge refuses.
    function = Function::create(module.get(), "next", FunctionEntry, nullptr, SourceLocation{});
  }
}

// The shorter block's instructions move whichever way round, and the
// surviving block keeps its id, its name and the whole list in order.
TEST_F(BlockTest, MergeSuccessorOfEitherSizeKeepsOrderAndOwners) {
  // Counting the terminators, the splits give 2 and 7, 7 and 2, and 4 and 4 instructions: body
  // shorter, tail shorter, and a tie.
  for (auto [before, after] : {std::pair{1, 6}, std::pair{6, 1}, std::pair{3, 3}}) {
    SCOPED_TRACE(std::to_string(before) + " " + std::to_string(after));
    BasicBlock *body = withBody();
    uint32_t id = body->id();
    std::vector<Instruction *> made;
    for (int i = 0; i < before; ++i)
      made.push_back(slot(body, fp32(1)));
    for (int i = 0; i < after; ++i)
      made.push_back(slot(body, fp32(1)));
    made.push_back(IRBuilder::atEnd(body).ret(nullptr, SourceLocation{}));
    BasicBlock *tail = body->splitAfter(made[before - 1]);

    body->mergeSuccessor(tail);
    EXPECT_EQ(body->id(), id);
    EXPECT_STREQ(body->name(), "body");
    // Merging undoes the split exactly. The branch between the two blocks is gone, and the same
    // instruction objects stand in their first order, with the RET last.
    EXPECT_EQ(instructionsOf(body), made);
    EXPECT_EQ(body->instructionCount(), made.size());
    EXPECT_EQ(tail->instructionCount(), 0u);
    // The emptied block must not keep a pointer to an instruction that body owns now.
    EXPECT_EQ(tail->firstInstruction(), nullptr);
    for (Instruction *instruction : made)
      EXPECT_EQ(instruction->parent(), body);
    Instruction *added =
        IRBuilder::before(made.back()).unary(OpNeg, fp32(1), floats({1.0}), SourceLocation{});
    EXPECT_EQ(added->parent(), body);
    EXPECT_EQ(added->next(), made.back());
    function->eraseBlock(tail);
    expectSound();

    function = Function::create(module.get(), "next", FunctionEntry, nullptr, SourceLocation{});
  }
}

// Most steps break one rule, look for a report and then repair the graph, so that the next report
// cannot come from an earlier problem.
TEST_F(BlockTest, TheCheckerFindsBrokenGraphs) {
  BasicBlock *body = withBody();
  IRBuilder::atEnd(body).ret(nullptr, SourceLocation{});
  expectSound();

  auto *phi = IRBuilder::atEnd(body).phi(fp32(1), {}, SourceLocation{});
  // body has one predecessor, so two inputs are one too many. Erasing the PHI afterwards restores
  // the sound graph.
  phi->setOperandCount(2);
  EXPECT_NE(checkFunctionGraph(function), nullptr); // more inputs than edges
  body->eraseInstruction(phi);

  BasicBlock *stray = newBlock();
  Value *late = valueOf(stray, fp32(1));
  EXPECT_NE(checkFunctionGraph(function), nullptr); // no terminator
  IRBuilder::atEnd(stray).branch(SourceLocation{});
  addEdge(stray, body);
  expectSound(); // unreachable blocks are allowed

  // body can be reached straight from entry, without passing through stray, so late may not have
  // been computed when this instruction runs.
  auto *use =
      IRBuilder::before(body->lastInstruction()).unary(OpNeg, fp32(1), late, SourceLocation{});
  EXPECT_NE(checkFunctionGraph(function), nullptr); // not dominated
  use->setOperandValue(0, valueOf(function->entryBlock(), fp32(1)));
  expectSound();
  // The new instruction stands before use in the same block and reads it. It is created with a
  // null operand first and pointed at use afterwards.
  IRBuilder::before(use).unary(OpNeg, fp32(1), nullptr, SourceLocation{})->setOperandValue(0, use);
  EXPECT_NE(checkFunctionGraph(function), nullptr); // used before its definition

  BasicBlock *other = newBlock();
  // checkFunctionGraph hands its finding back as text, while verifyFunctionGraph turns one into a
  // fatal error.
  EXPECT_EQ(fatalCodeOf([&] { verifyFunctionGraph(function); }), FatalInternal);
  function->eraseBlock(other);
}

TEST_F(BlockTest, ArgumentsAndTheirTexts) {
  const Type *type = ptr(fp32(4));
  Argument *in = Argument::create(function, type, "a", ArgumentIn, SourceLocation{});
  Argument *out = Argument::create(function, type, "b", ArgumentOut, SourceLocation{});
  Argument *both =
      Argument::create(function, type, "c", ArgumentIn | ArgumentOut, SourceLocation{});
  Argument *neither = Argument::create(function, type, "d", 0, SourceLocation{});
  // The direction is padded to the width of "inout", so the texts line up. With no flag set, both
  // the direction and "arg:" are left out, and the type follows the id directly.
  EXPECT_EQ(printed(in), "%" + std::to_string(in->id()) + " in    arg: *4/fp32 - 'a'\n");
  EXPECT_EQ(printed(out), "%" + std::to_string(out->id()) + " out   arg: *4/fp32 - 'b'\n");
  EXPECT_EQ(printed(both), "%" + std::to_string(both->id()) + " inout arg: *4/fp32 - 'c'\n");
  EXPECT_EQ(printed(neither), "%" + std::to_string(neither->id()) + "*4/fp32 - 'd'\n");
  EXPECT_EQ(function->argument(2), both);
  EXPECT_FALSE(function->hasThisArgument());
  EXPECT_EQ(fatalCodeOf([&] { function->argument(4); }), FatalInternal);
  // A this argument has to come from createThis. The other two refusals concern the type: it must
  // be a pointer, and not one into the constant address space.
  EXPECT_EQ(
      fatalCodeOf([&] { Argument::create(function, type, "e", ArgumentThis, SourceLocation{}); }),
      FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] {
              Argument::create(function, ptr(fp32(4), AddressSpaceConstant), "e", 1,
                               SourceLocation{});
            }),
            FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { Argument::create(function, fp32(4), "e", 1, SourceLocation{}); }),
            FatalInternal);

  Argument *self = Argument::createThis(function, type, SourceLocation{});
  EXPECT_STREQ(self->name(), "this");
  EXPECT_EQ(self->flags(), 7u);
  EXPECT_TRUE(function->hasThisArgument());
  // The this argument closes the list: after it neither an ordinary argument nor a second this can
  // be added.
  EXPECT_EQ(fatalCodeOf([&] { Argument::create(function, type, "f", 1, SourceLocation{}); }),
            FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { Argument::createThis(function, type, SourceLocation{}); }),
            FatalInternal);
  // Four ordinary arguments and this. None of the refused calls left an argument behind.
  EXPECT_EQ(function->argumentCount(), 5u);
}

TEST_F(BlockTest, FunctionTextsAndTypes) {
  Function *empty = Function::create(module.get(), "g", FunctionCalled, nullptr, SourceLocation{});
  UnrollHintAnnotation::create(empty->entryBlock())->setHint(UnrollNever);
  addEdge(empty->entryBlock(), empty->exitBlock());
  std::string entry = std::to_string(empty->entryBlock()->id());
  std::string exit = std::to_string(empty->exitBlock()->id());
  // Level 1 indents the whole text by two spaces. The hint is printed behind the block's name, and
  // a block without predecessors or successors still gets both arrow lines.
  EXPECT_EQ(printed(empty, 1), "  func:g\n"
                               "    arguments:\n"
                               "      none\n"
                               "\n"
                               "    body:\n"
                               "      block:" +
                                   entry +
                                   " - entry unroll:never\n"
                                   "        <-- \n"
                                   "        --> block:" +
                                   exit +
                                   "\n"
                                   "\n"
                                   "      block:" +
                                   exit +
                                   " - exit\n"
                                   "        <-- block:" +
                                   entry +
                                   "\n"
                                   "        --> \n"
                                   "\n"
                                   "\n");
  // With the last argument true only the short form is printed, without the body and without a
  // line break.
  EXPECT_EQ(printed(empty, 1, true), "  func:g");
  EXPECT_EQ(printed(empty->exitBlock(), 0, true), "block:" + exit);
  EXPECT_EQ(empty->functionKind(), FunctionCalled);
  empty->setType(getVoidType());
  EXPECT_EQ(fatalCodeOf([&] { empty->setType(fp32(4)); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { empty->setType(nullptr); }), FatalInternal);
}

TEST_F(BlockTest, OverridesScopeInstallsTheFunctionsSet) {
  Language language = LanguageEnglish;
  testsupport::RecordingConsumer consumer;
  DiagnosticEngine engine(&consumer, &language, nullptr, nullptr);
  DiagnosticOverridesRef outer = createDiagnosticOverrides();
  // A set is installed before the scopes so that going back to it can be told from merely
  // resetting the engine to null.
  engine.setOverrides(outer);
  DiagnosticOverridesRef own = createDiagnosticOverrides();
  Function *g = Function::create(module.get(), "g", FunctionCalled, own, SourceLocation{});
  EXPECT_EQ(g->diagnosticOverrides().get(), own.get());
  {
    DiagnosticOverridesScope scope(engine, g);
    EXPECT_EQ(engine.overrides().get(), own.get());
    {
      // A function without a set installs null and does not inherit the one from the enclosing
      // scope. Leaving the inner scope brings back own, not outer, so the scopes have to nest.
      DiagnosticOverridesScope inner(engine, function); // records none
      EXPECT_EQ(engine.overrides().get(), nullptr);
    }
    EXPECT_EQ(engine.overrides().get(), own.get());
  }
  EXPECT_EQ(engine.overrides().get(), outer.get());
  int32_t before = own->refCount();
  // The result is dropped on purpose: reading the set must leave the reference count balanced.
  g->diagnosticOverrides();
  EXPECT_EQ(own->refCount(), before);
}

} // namespace
