/*
 * Checks on small hand-built blocks when a slot that is stored and then loaded disappears. Two
 * tests append instructions to body or use, call runPass and compare the opcodes left, and in one
 * also the operands of a later user; the last test expects a fatal code instead. The blocks live
 * as long as the fixture, so a test that loops over several shapes empties them itself between
 * rounds.
 */
#include "CfgFixture.h"

#include "ir/IRBuilder.h"
#include "passes/PassFactories.h"
#include "passes/optimize/RemoveLoadStoresPass.h"

#include <gtest/gtest.h>

using namespace shadelint;
using namespace shadelint::passtest;
using shadelint::testutil::fatalCodeOf;

namespace {

class RemoveLoadStoresTest : public CfgFixture {
protected:
  void SetUp() override {
    CfgFixture::SetUp();
    body = block("body");
    use = block("use");
  }
  bool runPass() {
    RemoveLoadStoresPass pass;
    bool ok = true;
    // The &= does not short-circuit, so the pass still visits the later blocks after one has
    // failed.
    for (BasicBlock *at : {function->entryBlock(), body, use})
      ok &= pass.runOnBlock(*at) != PassResult::Failed;
    return ok;
  }
  static std::string opcodes(const BasicBlock *at) {
    std::string text;
    for (const Instruction *instruction : at->instructions())
      text += (text.empty() ? "" : " ") + std::string(opcodeName(instruction->opcode()));
    return text;
  }

  BasicBlock *body = nullptr;
  BasicBlock *use = nullptr;
};

// The slot goes when its load comes right after its store, wherever the
// two lie; the load's users then read the stored value.
TEST_F(RemoveLoadStoresTest, StoreThenLoadAtOnceIsRemoved) {
  for (BasicBlock *at : {body, use}) {
    SCOPED_TRACE(nameOf(at));
    Value *value = valueOf(body, fp32(2));
    Instruction *slotted = slot(body, fp32(2));
    IRBuilder::atEnd(at).store(value, slotted, SourceLocation{});
    Instruction *reload = load(at, slotted);
    Instruction *user = binary(at, OpAdd, reload, reload);
    EXPECT_TRUE(runPass());
    EXPECT_EQ(user->operand(0), value);
    EXPECT_EQ(user->operand(1), value);
    // The INSTA and LD left in body are the ones valueOf made; the slot's own INSTA, its ST and
    // its LD are gone.
    EXPECT_EQ(opcodes(body), at == body ? "INSTA LD ADD" : "INSTA LD");
    EXPECT_EQ(opcodes(use), at == use ? "ADD" : "");
    // use is emptied first because its instructions read values made in body. The next round
    // compares whole opcode lists, so nothing may stay behind.
    for (BasicBlock *clear : {use, body})
      clear->eraseIf([](Instruction *) { return true; });
  }
}

// Every shape the rule does not cover is left exactly as it was.
TEST_F(RemoveLoadStoresTest, OtherShapesStay) {
  enum Shape { ReadTwice, InstructionBetween, LoadFirst };
  const char *names[] = {"read twice", "an instruction between", "load before store"};
  for (Shape shape : {ReadTwice, InstructionBetween, LoadFirst}) {
    SCOPED_TRACE(names[shape]);
    Instruction *stored = valueOf(body, fp32(1));
    Instruction *slotted = slot(body, fp32(1));
    if (shape == LoadFirst)
      load(body, slotted);
    IRBuilder::atEnd(body).store(stored, slotted, SourceLocation{});
    if (shape == InstructionBetween)
      binary(body, OpAdd, stored, stored);
    // LoadFirst has already put its only load ahead of the store, so there nothing reads the slot
    // afterwards.
    if (shape != LoadFirst)
      load(body, slotted);
    if (shape == ReadTwice)
      load(body, slotted);
    std::string before = opcodes(body);
    EXPECT_TRUE(runPass());
    EXPECT_EQ(opcodes(body), before);
    body->eraseIf([](Instruction *) { return true; });
  }
}

TEST_F(RemoveLoadStoresTest, SlotThatIsNoPointerIsInternalError) {
  // The type passed is fp32(1) itself, not a pointer to it.
  IRBuilder::atEnd(body).insta(fp32(1), SourceLocation{});
  EXPECT_EQ(fatalCodeOf([&] { (void)runPass(); }), 1);
}

} // namespace
