/*
 * Checks how values and their uses hold together: use lists, replacement, erasing, ids,
 * instruction lists and indexing into types. Each operand slot is a Use linked into the list of
 * the value it reads, so an operand change must update both sides, and the tests look at both. The
 * fixture supplies one block with two loaded values, x and y, and add() appends instructions that
 * read them. Rule violations are checked through their fatal code or the text of the internal
 * error.
 */
#include "ir/Value.h"
#include "ir/Annotation.h"

#include "IrTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace shadelint;
using shadelint::irtest::IrFixture;
using shadelint::irtest::printed;
using shadelint::testutil::fatalCodeOf;
using shadelint::testutil::internalErrorTextOf;

namespace {

class ValueTest : public IrFixture {
protected:
  void SetUp() override {
    IrFixture::SetUp();
    body = newBlock("body");
    x = valueOf(body, fp32(4));
    y = valueOf(body, fp32(4));
  }
  BinaryInstruction *add(Value *a, Value *b) {
    return IRBuilder::atEnd(body).binary(OpAdd, fp32(4), a, b, SourceLocation{});
  }
  // Walks the list from its head, so the newest use comes first. An instruction that reads the
  // value in two slots appears twice.
  static std::vector<Instruction *> users(const Value *value) {
    std::vector<Instruction *> result;
    for (Use *use = value->firstUse(); use; use = use->next())
      result.push_back(use->user());
    return result;
  }

  BasicBlock *body = nullptr;
  // x and y are load instructions held as plain values, which is what makes the casts to
  // Instruction in the tests valid.
  Value *x = nullptr;
  Value *y = nullptr;
};

TEST_F(ValueTest, UsesJoinAtTheHeadAndCountUsers) {
  BinaryInstruction *twice = add(x, x);
  EXPECT_EQ(x->useCount(), 2u);
  // Two uses by the same instruction still mean a single user.
  EXPECT_FALSE(x->hasMultipleUsers());
  BinaryInstruction *other = add(y, x);
  EXPECT_EQ(x->useCount(), 3u);
  EXPECT_TRUE(x->hasMultipleUsers());
  EXPECT_EQ(users(x), (std::vector<Instruction *>{other, twice, twice}));
  EXPECT_EQ(y->useCount(), 1u);

  // Moving one slot unlinks it from the old list only.
  other->setOperandValue(1, y);
  EXPECT_EQ(x->useCount(), 2u);
  EXPECT_EQ(users(y), (std::vector<Instruction *>{other, other}));
  // Emptying a slot leaves it in place with a null operand, and only that one use leaves y's list.
  other->operandUse(0).clear();
  EXPECT_EQ(other->operand(0), nullptr);
  EXPECT_EQ(y->useCount(), 1u);
}

TEST_F(ValueTest, ReplaceAllUsesMovesEveryUseAndMayEmptyTheSlots) {
  BinaryInstruction *first = add(x, y);
  BinaryInstruction *second = add(y, x);
  // x is read by one slot of each add and y by the other. After the move y has all four uses.
  x->replaceAllUsesWith(y);
  EXPECT_EQ(x->useCount(), 0u);
  EXPECT_EQ(first->operand(0), y);
  EXPECT_EQ(second->operand(1), y);
  EXPECT_EQ(y->useCount(), 4u);

  y->replaceAllUsesWith(nullptr);
  EXPECT_EQ(y->useCount(), 0u);
  EXPECT_EQ(printed(first), "%" + std::to_string(first->id()) + " 4/fp32 ADD INVALID, INVALID");
  // Replacing a value by itself is refused, even here where x has no uses left to move.
  EXPECT_EQ(fatalCodeOf([&] { x->replaceAllUsesWith(x); }), FatalInternal);
}

TEST_F(ValueTest, ErasingAUsedValueIsAnInternalErrorThatNamesIt) {
  auto *neg = IRBuilder::atEnd(body).unary(OpNeg, fp32(4), x, SourceLocation{});
  std::string text =
      internalErrorTextOf([&] { body->eraseInstruction(static_cast<Instruction *>(x)); });
  EXPECT_EQ(text, "IR rule broken: an erased value still has users: " + printed(x) +
                      " in block:" + std::to_string(body->id()) + "\n");
  // Nothing was touched: the user still reads the value.
  EXPECT_EQ(neg->operand(0), x);
  EXPECT_EQ(static_cast<Instruction *>(x)->parent(), body);

  // Once its users let go it may go.
  neg->operandUse(0).clear();
  body->eraseInstruction(static_cast<Instruction *>(x));
  EXPECT_EQ(printed(neg), "%" + std::to_string(neg->id()) + " 4/fp32 NEG INVALID");
}

TEST_F(ValueTest, UnlinkingAUseKeepsTheRestOfTheListInOrder) {
  // Uses leave from the head, the middle and the tail of a list.
  std::vector<BinaryInstruction *> adds;
  // Every add reads x in slot 0 and y in slot 1, so each list starts with four uses, the latest
  // add at the head.
  for (int i = 0; i < 4; ++i)
    adds.push_back(add(x, y));
  EXPECT_EQ(users(x), (std::vector<Instruction *>{adds[3], adds[2], adds[1], adds[0]}));
  // Takes out the head first. Of the remaining adds 2, 1 and 0, the next line removes the middle
  // one and the line after it the tail.
  adds[3]->setOperandValue(0, y);
  adds[1]->setOperandValue(0, y);
  adds[0]->setOperandValue(0, y);
  EXPECT_EQ(users(x), (std::vector<Instruction *>{adds[2]}));
  adds[2]->setOperandValue(0, y);
  EXPECT_EQ(x->firstUse(), nullptr);
  // With no uses left, replacing is a plain no-op, even with null.
  x->replaceAllUsesWith(nullptr);
  // y's list took each slot at its head.
  EXPECT_EQ(users(y).front(), adds[2]);
  // Four uses of its own and four taken over from x.
  EXPECT_EQ(y->useCount(), 8u);
  y->replaceAllUsesWith(x);
  EXPECT_EQ(x->useCount(), 8u);
  EXPECT_EQ(y->firstUse(), nullptr);
}

TEST_F(ValueTest, UsesWithoutAUserAndNullTypesAreInternalErrors) {
  // A Use built on its own belongs to no instruction, so it can be neither set nor cleared.
  Use detached;
  EXPECT_EQ(fatalCodeOf([&] { detached.set(x); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { detached.clear(); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { x->setType(nullptr); }), FatalInternal);
  // The new type is not null here; the constant itself refuses to be retyped.
  EXPECT_EQ(fatalCodeOf([&] { ints({1})->setType(fp32(1)); }), FatalInternal);
}

// Ids are handed out in creation order from 0, so the figures here change as soon as module or
// function creation makes its values in another order.
TEST_F(ValueTest, IdsFollowCreationOrderAndRestartWithEachModule) {
  EXPECT_EQ(module->id(), 0u);
  EXPECT_EQ(module->constantBuffers().first()->id(), 1u);
  // The function, then its exit block, then its entry block.
  EXPECT_EQ(function->id(), 2u);
  EXPECT_EQ(function->exitBlock()->id(), 3u);
  EXPECT_EQ(function->entryBlock()->id(), 4u);
  EXPECT_LT(x->id(), y->id());

  function = nullptr;
  // The module takes its type and id contexts along. body, x and y now dangle and must not be
  // touched in the rest of the test.
  module.reset();
  EXPECT_FALSE(IRTypeContext::isInstalled());
  EXPECT_EQ(fatalCodeOf([&] { ValueIdContext::takeId(); }), FatalInternal);
  // A new module brings fresh contexts, so its own id is 0 again.
  module = Module::create(target.get(), fragmentProfile(), 0, nullptr);
  EXPECT_EQ(module->id(), 0u);
  EXPECT_EQ(module->constantBuffers().first()->id(), 1u);
}

TEST_F(ValueTest, ValueListsLinkInsertAndErase) {
  BasicBlock *block = newBlock();
  Instruction *a = slot(block, fp32(1));
  Instruction *c = slot(block, fp32(1));
  // Inserting before c lands between a and c; the next line inserts before the first instruction
  // and so makes a new head.
  Instruction *b = IRBuilder::before(c).insta(ptr(fp32(1)), SourceLocation{});
  Instruction *first = IRBuilder::before(a).insta(ptr(fp32(1)), SourceLocation{});
  std::vector<Instruction *> order;
  for (Instruction *i : block->instructions())
    order.push_back(i);
  EXPECT_EQ(order, (std::vector<Instruction *>{first, a, b, c}));
  EXPECT_EQ(block->instructionCount(), 4u);

  // Removes from the middle, then the tail, then the head, which leaves b as both first and last.
  for (Instruction *i : {a, c, first})
    block->eraseInstruction(i);
  EXPECT_EQ(block->firstInstruction(), b);
  EXPECT_EQ(block->lastInstruction(), b);
  block->eraseInstruction(b);
  EXPECT_EQ(block->firstInstruction(), nullptr);
  EXPECT_EQ(block->lastInstruction(), nullptr);
  EXPECT_EQ(block->instructionCount(), 0u);
}

TEST_F(ValueTest, AnIndexSelectsAStructMember) {
  const char *names[] = {"a", "b"};
  const Type *members[] = {fp32(4), vec(ElementInt32, 2)};
  const StructType *s = getStructType(2, members, names);
  EXPECT_EQ(s->indexedElementType(ints({1})), members[1]);
  // A fractional constant index is truncated: 1.75 selects member 1.
  EXPECT_EQ(s->indexedElementType(floats({1.75})), members[1]);
  EXPECT_EQ(getArrayType(3, s)->indexedElementType(x), s); // arrays ignore the index
  EXPECT_EQ(ptr(s)->indexedElementType(ints({0})), s);
  // x is no constant, so it cannot tell which member is meant. The array above accepts it because
  // all its elements share one type.
  EXPECT_EQ(fatalCodeOf([&] { s->indexedElementType(x); }), FatalInternal);
  // Below the first member and, further down, 2 past the last one: both ends of the range are
  // refused. A pointer refuses a negative index too.
  EXPECT_EQ(fatalCodeOf([&] { s->indexedElementType(ints({-1})); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { ptr(s)->indexedElementType(floats({-1.0})); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { s->indexedElementType(ints({2})); }), FatalInternal);
}

} // namespace
