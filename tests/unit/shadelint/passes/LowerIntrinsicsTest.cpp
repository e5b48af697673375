/*
 * Runs the intrinsic lowering on one hand-built block and checks what takes the intrinsics' place:
 * memory loads and stores become ordinary ones through a converted pointer, minimum and maximum
 * become a single binary instruction, and some others stay as they are. The tests append
 * instructions to the shared block, lower it, and then find the results through neighbouring
 * instructions or users, since a lowered intrinsic is replaced.
 */
#include "IrTestSupport.h"
#include "TestSupport.h"

#include "passes/lower/LowerIntrinsicsPass.h"
#include "target/IntrinsicRecord.h"

#include <gtest/gtest.h>

#include <string>

using namespace shadelint;
using namespace shadelint::irtest;

namespace {

class LowerIntrinsicsTest : public IrFixture {
protected:
  void SetUp() override {
    IrFixture::SetUp();
    body = newBlock("body");
  }

  IntrinsicInstruction *intrinsic(uint32_t index, const Type *type, OperandList operands) {
    return IRBuilder::atEnd(body).intrinsic(index, type, operands, SourceLocation{});
  }
  // Keeps a value alive after the pass, as a store into a slot.
  StoreInstruction *use(Value *value) {
    // The slot is made after the value, so a use adds INSTA ST at the end of the opcode list.
    InstaInstruction *storage = slot(body, value->type());
    return IRBuilder::atEnd(body).store(value, storage, SourceLocation{});
  }
  // Also true when the pass finds nothing to do, so a test that expects a change must look at the
  // block itself.
  bool lower() { return LowerIntrinsicsPass().runOnBlock(*body) != PassResult::Failed; }
  void verifyAll() {
    for (Instruction *instruction : body->instructions())
      instruction->verify();
  }
  std::string opcodes() {
    std::string text;
    for (Instruction *instruction : body->instructions()) {
      StringOutputStream stream;
      instruction->printOpcode(stream);
      text += (text.empty() ? "" : " ") + std::string(stream.text(), stream.length());
    }
    return text;
  }

  BasicBlock *body = nullptr;
};

TEST_F(LowerIntrinsicsTest, MemoryLoadBecomesALoadThroughAWritablePointer) {
  Instruction *address = valueOf(body, vec(ElementUint32, 1));
  IntrinsicInstruction *load = intrinsic(IntrinsicMemLoad + 23, fp32(4), {address});
  ASSERT_STREQ(load->record().name(), "__mem_load_float4");
  StoreInstruction *user = use(load);

  EXPECT_TRUE(lower());
  EXPECT_EQ(opcodes(), "INSTA LD CONV LD INSTA ST");
  // The conversion stands where the intrinsic stood, right behind the address, and turns the
  // uint32 into a pointer to fp32(4), the type being loaded.
  auto *conv = dynCast<ConvertInstruction>(address->next());
  ASSERT_NE(conv, nullptr);
  EXPECT_EQ(conv->operand(0), address);
  EXPECT_EQ(conv->type(), getPointerType(fp32(4), AddressSpaceWritable, 1));
  auto *loaded = dynCast<LoadInstruction>(conv->next());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->pointer(), conv);
  EXPECT_EQ(loaded->type(), fp32(4));
  EXPECT_EQ(user->storedValue(), loaded);
  verifyAll();
}

TEST_F(LowerIntrinsicsTest, MemoryStoreBecomesAStoreOfTheValue) {
  const Type *half2 = vec(ElementFp16, 2);
  Instruction *address = valueOf(body, vec(ElementUint32, 1));
  Instruction *value = valueOf(body, half2);
  // The intrinsic takes the address first and the value second, while the builder's store takes
  // the value and then the pointer; a mix-up would show in the operand checks below.
  IntrinsicInstruction *store = intrinsic(IntrinsicMemStore + 25, getVoidType(), {address, value});
  ASSERT_STREQ(store->record().name(), "__mem_store");

  EXPECT_TRUE(lower());
  EXPECT_EQ(opcodes(), "INSTA LD INSTA LD CONV ST");
  auto *conv = dynCast<ConvertInstruction>(value->next());
  ASSERT_NE(conv, nullptr);
  EXPECT_EQ(conv->operand(0), address);
  EXPECT_EQ(conv->type(), getPointerType(half2, AddressSpaceWritable, 1));
  auto *stored = dynCast<StoreInstruction>(conv->next());
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->storedValue(), value);
  EXPECT_EQ(stored->pointer(), conv);
  // Like the void intrinsic before it, the store yields no value that anything could use.
  EXPECT_EQ(stored->firstUse(), nullptr);
  verifyAll();
}

TEST_F(LowerIntrinsicsTest, MinAndMaxBecomeOneBinaryOfTheIntrinsicsType) {
  const Type *half3 = vec(ElementFp16, 3);
  struct Case {
    uint32_t index;
    Opcode opcode;
  } cases[] = {{IntrinsicMin, OpMin},
               {IntrinsicMin + 7, OpMin},
               {IntrinsicMax + 4, OpMax},
               {IntrinsicMax + 7, OpMax}};
  // All cases share one block and each round lowers it again, so the binaries of earlier rounds
  // must come through the later ones.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    Value *a = valueOf(body, half3);
    Value *b = valueOf(body, half3);
    StoreInstruction *user = use(intrinsic(c.index, half3, {a, b}));
    EXPECT_TRUE(lower());
    // Reached through the store, because the intrinsic built above has been replaced by now.
    auto *binary = dynCast<BinaryInstruction>(user->storedValue());
    ASSERT_NE(binary, nullptr);
    EXPECT_EQ(binary->opcode(), c.opcode);
    EXPECT_EQ(binary->type(), half3);
    EXPECT_EQ(binary->operand(0), a);
    EXPECT_EQ(binary->operand(1), b);
  }
  for (Instruction *instruction : body->instructions())
    EXPECT_FALSE(instruction->isIntrinsic()) << opcodes();
  verifyAll();
}

TEST_F(LowerIntrinsicsTest, OtherIntrinsicsStay) {
  const Type *byte = vec(ElementUint8, 1);
  Value *x = valueOf(body, byte);
  IntrinsicInstruction *kept[] = {
      intrinsic(IntrinsicFastBlend, byte, {x, x, x}),
      intrinsic(IntrinsicBackfaceControl, vec(ElementUint16, 1), {}),
      intrinsic(IntrinsicU8ToFloatScale, fp32(1), {x}),
      intrinsic(IntrinsicS16ToHalfScale + 3, vec(ElementFp16, 4), {}),
  };
  std::string before = opcodes();
  // A true result would not rule out a change; the equal opcode text and the parents checked below
  // show that these very instructions stayed.
  EXPECT_TRUE(lower());
  EXPECT_EQ(opcodes(), before);
  for (IntrinsicInstruction *instruction : kept)
    EXPECT_EQ(instruction->parent(), body);
}

} // namespace
