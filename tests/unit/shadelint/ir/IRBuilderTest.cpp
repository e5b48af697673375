/*
 * Exercises IRBuilder by building small blocks and comparing what results with expected text. The
 * fixture supplies one block hanging off the function's entry, and each test appends operands to
 * it before making builders at chosen points. Placement is checked through the sequence of
 * mnemonics in a block, operands through the printed form of single instructions, and refused
 * requests through the fatal code they raise. The last test needs no block and queries the opcode
 * table that supplies those mnemonics.
 */
#include "ir/IRBuilder.h"
#include "ir/Opcode.h"

#include "IrTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shadelint {
namespace {

using namespace irtest;
using namespace testutil;

class IRBuilderTest : public IrFixture {
protected:
  void SetUp() override {
    // The base setup has to run first, since the next lines already use the function and add a
    // block to it.
    IrFixture::SetUp();
    body = newBlock("body");
    addEdge(function->entryBlock(), body);
  }
  // The block's opcodes in order, e.g. "INSTA LD NEG".
  std::string shape(const BasicBlock *block) {
    std::string text;
    for (const Instruction *instruction : block->instructions())
      text += std::string(text.empty() ? "" : " ") + opcodeName(instruction->opcode());
    return text;
  }
  BasicBlock *body = nullptr;
};

TEST_F(IRBuilderTest, PlacesInstructionsInCreationOrderAtEachKindOfPoint) {
  Value *x = valueOf(body, fp32(4)); // INSTA, LD
  // valueOf appended two instructions, so the last one is the LD and the one before it is the
  // INSTA that the later insertion points refer to.
  Instruction *load = body->lastInstruction();
  Instruction *slot = load->previous();
  const SourceLocation at{};

  IRBuilder end = IRBuilder::atEnd(body);
  end.unary(OpNeg, fp32(4), x, at);
  end.unary(OpAbs, fp32(4), x, at);
  EXPECT_EQ(shape(body), "INSTA LD NEG ABS");

  // The point stays in front of the LD while the builder is reused, so the second instruction
  // lands behind the first: ADD SUB LD, not SUB ADD LD.
  IRBuilder before = IRBuilder::before(load);
  before.binary(OpAdd, fp32(4), x, x, at);
  before.binary(OpSub, fp32(4), x, x, at);
  EXPECT_EQ(shape(body), "INSTA ADD SUB LD NEG ABS");

  // After an instruction, and after the last one (the block's end).
  IRBuilder afterSlot = IRBuilder::after(slot);
  // Here the point has to move past each new instruction. If it stayed right behind the INSTA, the
  // result would read DIV MUL.
  afterSlot.binary(OpMul, fp32(4), x, x, at);
  afterSlot.binary(OpDiv, fp32(4), x, x, at);
  IRBuilder afterLast = IRBuilder::after(body->lastInstruction());
  afterLast.binary(OpMin, fp32(4), x, x, at);
  afterLast.binary(OpMax, fp32(4), x, x, at);
  EXPECT_EQ(shape(body), "INSTA MUL DIV ADD SUB LD NEG ABS MIN MAX");

  EXPECT_EQ(fatalCodeOf([] { IRBuilder::before(nullptr); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([] { IRBuilder::after(nullptr); }), FatalInternal);
}

TEST_F(IRBuilderTest, CreatesInstructionsWithTheirOperands) {
  Value *a = valueOf(body, fp32(4));
  Value *b = valueOf(body, fp32(4));
  Value *i = valueOf(body, vec(ElementInt32, 1));
  IRBuilder end = IRBuilder::atEnd(body);
  const SourceLocation at{};

  auto *cmp = end.compare(CondLt, a, b, at);
  auto *cmov = end.condMove(fp32(4), CondGe, a, b, a, b, at);
  auto *insert = end.insertCoeff(fp32(4), a, b, i, at);
  auto *conv = end.reinterpret(vec(ElementInt32, 4), a, at);
  auto *shuffle = end.shuffle(fp32(2), {a, b}, at);
  // Result component 1 is taken from operand 1, component 3, which is b's w. Component 0 keeps
  // reading a's x, hence the printed masks ".x-" and ".-w".
  shuffle->setSelection(1, {1, 3});
  auto *splat = end.splat(fp32(4), {b, 2}, at);
  Value *storage = slot(body, fp32(4));
  auto *store = end.store(a, storage, at);
  // Expected texts take their value numbers from id(), so they don't depend on how many values
  // were created earlier.
  EXPECT_EQ(printed(cmp), id(cmp) + " pred CMP.lt " + id(a) + ", " + id(b));
  EXPECT_EQ(printed(cmov),
            id(cmov) + " 4/fp32 CMOV.ge (" + id(a) + ", " + id(b) + ") " + id(a) + ", " + id(b));
  EXPECT_EQ(printed(insert),
            id(insert) + " 4/fp32 INSCOEFF " + id(a) + ", " + id(b) + ", " + id(i));
  EXPECT_EQ(printed(conv), id(conv) + " 4/int32 CONV_reinterp " + id(a));
  EXPECT_EQ(printed(shuffle), id(shuffle) + " 2/fp32 SHUF " + id(a) + ".x-,  " + id(b) + ".-w");
  EXPECT_EQ(printed(splat), id(splat) + " 4/fp32 SHUF " + id(b) + ".zzzz");
  EXPECT_EQ(printed(store), id(store) + " void ST " + id(a) + ", " + id(storage));
  // A fatal code of 0 means verify() returned without raising an error.
  for (Instruction *instruction :
       std::vector<Instruction *>{cmp, cmov, insert, conv, shuffle, splat, store})
    EXPECT_EQ(fatalCodeOf([&] { instruction->verify(); }), 0) << printed(instruction);

  // A null value leaves its slot empty; more values than slots is refused.
  auto *empty = end.unary(OpNeg, fp32(4), nullptr, at);
  EXPECT_EQ(printed(empty), id(empty) + " 4/fp32 NEG INVALID");
  // Too few is refused as well: SHUF takes one to four operands, so both the empty list and the
  // five values fall outside.
  EXPECT_EQ(fatalCodeOf([&] { end.shuffle(fp32(4), {}, at); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { end.shuffle(fp32(4), {a, a, a, a, a}, at); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { end.call(function, {a}, at); }), FatalInternal);
}

TEST_F(IRBuilderTest, PhisJoinTheLeadingRunAndTerminatorsOnlyAppend) {
  BasicBlock *other = newBlock("other");
  BasicBlock *join = newBlock("join");
  // Both edges are added before any PHI is made, in the order of the values a and b. The PHI built
  // from an empty list shows why: it still gets one slot for each of the two predecessors.
  addEdge(body, join);
  addEdge(other, join);
  Value *a = valueOf(body, fp32(4));
  Value *b = valueOf(other, fp32(4));
  const SourceLocation at{};

  IRBuilder end = IRBuilder::atEnd(join);
  auto *first = end.phi(fp32(4), {a, b}, at);
  end.unary(OpNeg, fp32(4), first, at);
  // Requested after the NEG, yet it must land behind the first PHI and ahead of the NEG.
  auto *second = end.phi(fp32(4), {}, at);
  EXPECT_EQ(shape(join), "PHI PHI NEG");
  EXPECT_EQ(printed(first), id(first) + " 4/fp32 PHI " + id(a) + ", " + id(b));
  EXPECT_EQ(printed(second), id(second) + " 4/fp32 PHI INVALID, INVALID");

  // The compare is an argument, so it is created before the branch and ends up directly in front
  // of it.
  auto *branch = end.condBranch(end.compare(CondEq, first, first, at), at);
  EXPECT_EQ(branch->operand(0), branch->previous());
  // The point before the first PHI has instructions behind it, so a terminator there would end the
  // block too early.
  EXPECT_EQ(fatalCodeOf([&] { IRBuilder::before(first).branch(at); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { IRBuilder::before(first).kill(at); }), FatalInternal);
  // RET of a void function takes no value.
  EXPECT_EQ(fatalCodeOf([&] { IRBuilder::atEnd(other).ret(a, at); }), FatalInternal);
}

TEST_F(IRBuilderTest, OpcodeTableAnswersByNumber) {
  struct Case {
    Opcode opcode;
    const char *mnemonic;
    ValueKind kind;
  } cases[] = {
      {OpAbs, "ABS", ValueUnary},
      {OpNot, "NOT", ValueUnary},
      {OpAdd, "ADD", ValueBinary},
      {OpOr, "OR", ValueBinary},
      {OpInsta, "INSTA", ValueInsta},
      {OpExtrCoeff, "EXTRCOEFF", ValueExtractCoeff},
      {OpKillc, "KILLC", ValueCondKill},
      {OpGetElemPtr, "GETELEMPTR", ValueGetElemPtr},
      {OpTexldg, "TEXLDG", ValueTextureLoad},
      {OpIntrin, "INTRIN", ValueIntrinsic},
  };
  for (const Case &c : cases) {
    EXPECT_STREQ(opcodeName(c.opcode), c.mnemonic);
    EXPECT_EQ(opcodeClass(c.opcode), c.kind) << c.mnemonic;
  }
  EXPECT_EQ(opcodeInfo(OpShuf).fewestOperands, 1u);
  EXPECT_EQ(opcodeInfo(OpShuf).mostOperands, 4u);
  EXPECT_EQ(opcodeInfo(OpCall).mostOperands, kOperandsUnbounded);
  // The two lookups try a number below the table and the count itself, which is one past the last
  // valid index.
  EXPECT_EQ(fatalCodeOf([] { opcodeClass(Opcode(-1)); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([] { opcodeInfo(OpcodeCount); }), FatalInternal);
}

} // namespace
} // namespace shadelint
