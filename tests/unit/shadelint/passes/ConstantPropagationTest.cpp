/*
 * Feeds the constant propagation pass small integer and float computations and checks which
 * instructions fold, which stay and what the stores end up holding. Values are kept alive by
 * stores, whose stored operand is then compared with the expected constant. That comparison is by
 * pointer, so it relies on equal constants of one module being the same object. The opcode listing
 * of a block shows whether folded instructions were really erased.
 */
#include "IrTestSupport.h"

#include "passes/optimize/ConstantPropagationPass.h"

#include <gtest/gtest.h>

#include <string>

using namespace shadelint;
using namespace shadelint::irtest;

namespace {

class ConstantPropagationTest : public IrFixture {
protected:
  // Either operand may be null, to be filled in later with setOperandValue, but not both: the type
  // is taken from whichever is present.
  Instruction *binary(InsertPoint where, Opcode opcode, Value *a, Value *b) {
    const Type *type = a ? a->type() : b->type();
    return IRBuilder(where).binary(opcode, type, a, b, SourceLocation{});
  }
  Instruction *binary(BasicBlock *block, Opcode opcode, Value *a, Value *b) {
    return binary(InsertPoint::atEnd(block), opcode, a, b);
  }
  // Keeps a value alive: a store into a slot of the body.
  StoreInstruction *use(BasicBlock *block, Value *value) {
    // The slot's INSTA goes into the same block, so each use adds "INSTA ST" to the opcode
    // listing.
    InstaInstruction *storage = slot(block, value->type());
    return IRBuilder::atEnd(block).store(value, storage, SourceLocation{});
  }
  // True means only that the pass did not fail; it says nothing about whether anything changed.
  bool propagate() {
    return ConstantPropagationPass().runOnFunction(*function) != PassResult::Failed;
  }
  static std::string opcodes(const BasicBlock *block) {
    std::string text;
    for (Instruction *instruction : block->instructions()) {
      StringOutputStream stream;
      instruction->printOpcode(stream);
      text += (text.empty() ? "" : " ") + std::string(stream.text(), stream.length());
    }
    return text;
  }
};

// a = 2 + 3, b = a * 4, c = b - 1 collapses to 19 whichever way the ids run
// along the chain.
TEST_F(ConstantPropagationTest, AChainCollapsesInAnyIdOrder) {
  // Both rounds share one function, so the second run also meets the first round's body, already
  // folded.
  for (bool idsDescend : {false, true}) {
    SCOPED_TRACE(idsDescend);
    BasicBlock *body = newBlock("body");
    Instruction *a = nullptr;
    Instruction *b = nullptr;
    Instruction *c = nullptr;
    if (idsDescend) {
      // Built back to front: c is created first and gets the lowest id, though it ends up last in
      // the block. The null operands are linked once their producers exist.
      c = binary(body, OpSub, nullptr, ints({1}));
      b = binary(InsertPoint::beforeInstruction(c), OpMul, nullptr, ints({4}));
      a = binary(InsertPoint::beforeInstruction(b), OpAdd, ints({2}), ints({3}));
      c->setOperandValue(0, b);
      b->setOperandValue(0, a);
      ASSERT_GT(a->id(), c->id());
    } else {
      a = binary(body, OpAdd, ints({2}), ints({3}));
      b = binary(body, OpMul, a, ints({4}));
      c = binary(body, OpSub, b, ints({1}));
    }
    StoreInstruction *store = use(body, c);

    EXPECT_TRUE(propagate());
    // 2 + 3 is 5, 5 * 4 is 20, and 20 - 1 is 19.
    EXPECT_EQ(store->storedValue(), ints({19}));
    EXPECT_EQ(opcodes(body), "INSTA ST");
  }
}

TEST_F(ConstantPropagationTest, SharedOperandsFoldOnceAndEveryUserIsVisitedAgain) {
  BasicBlock *body = newBlock("body");
  Value *unknown = valueOf(body, fp32(1));
  Instruction *shared = binary(body, OpAdd, floats({1.0}), floats({1.0}));
  // One user holding the folded value twice: both operands must become 2.0 before the product can
  // fold to 4.0.
  StoreInstruction *square = use(body, binary(body, OpMul, shared, shared));
  StoreInstruction *partial = use(body, binary(body, OpAdd, shared, unknown));
  // Folds but has no uses: it still goes.
  binary(body, OpSub, floats({5.0}), floats({1.0}));

  EXPECT_TRUE(propagate());
  EXPECT_EQ(square->storedValue(), floats({4.0}));
  Instruction *kept = dynCast<Instruction>(partial->storedValue());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->operand(0), floats({2.0}));
  EXPECT_EQ(kept->operand(1), unknown);
  // The first INSTA and LD belong to the unknown value. The shared ADD, the MUL and the unused SUB
  // are gone; the ADD that remains is the one reading the unknown value.
  EXPECT_EQ(opcodes(body), "INSTA LD INSTA ST ADD INSTA ST");
  for (Instruction *instruction : body->instructions())
    instruction->verify();
}

// The first and last blocks are not walked: what they hold folds only when
// an operand of it folds first.
TEST_F(ConstantPropagationTest, EntryAndExitFoldOnlyThroughAFoldedOperand) {
  BasicBlock *entry = function->entryBlock();
  BasicBlock *exit = function->exitBlock();
  Instruction *inEntry = binary(entry, OpAdd, ints({1}), ints({1}));
  BasicBlock *body = newBlock("body");
  Instruction *folded = binary(body, OpAdd, ints({2}), ints({3}));
  InstaInstruction *storage = slot(body, folded->type());
  // The MUL sits in the exit block but reads an instruction of the body: once that folds to 5, its
  // user is visited and becomes 10.
  StoreInstruction *throughOperand = IRBuilder::atEnd(exit).store(
      binary(exit, OpMul, folded, ints({2})), storage, SourceLocation{});
  Instruction *inExit = binary(exit, OpAdd, ints({3}), ints({3}));
  IRBuilder::atEnd(exit).store(inExit, storage, SourceLocation{});

  EXPECT_TRUE(propagate());
  EXPECT_EQ(throughOperand->storedValue(), ints({10}));
  EXPECT_EQ(inEntry->parent(), entry);
  EXPECT_EQ(inExit->parent(), exit);
  // The MUL was erased from the exit block, while 3 + 3 has only constant operands, so no folding
  // operand ever leads the pass to it.
  EXPECT_EQ(opcodes(exit), "ST ADD ST");
}

// With only the entry and exit blocks there is nothing to walk: the pass still succeeds, and the
// printed function must match exactly although both instructions could fold.
TEST_F(ConstantPropagationTest, AFunctionWithoutABodyIsLeftAsItIs) {
  BasicBlock *entry = function->entryBlock();
  BasicBlock *exit = function->exitBlock();
  binary(entry, OpAdd, ints({1}), ints({2}));
  binary(exit, OpMul, ints({3}), ints({4}));
  std::string before = printed(function);
  EXPECT_TRUE(propagate());
  EXPECT_EQ(printed(function), before);
}

} // namespace
